/*
 * Writes text crash dumps, either on request through writeDump() or from a fatal-signal handler;
 * both end in writeRaw(). Work that a handler must not do, such as finding the path, the time zone
 * offset and loading the unwinder, happens beforehand in the singleton's constructor, and the
 * handler reads the stored results. Handlers are installed once for the process, but the alternate
 * stack belongs to a thread, so each further thread needs its own prepareThread() call.
 */
#include "DruCrashDump.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Uvra {

namespace {

// Set before a deliberate abort, so that the SIGABRT handler skips its dump.
std::atomic<bool> g_deliberateAbort{false};
// Set by the first fatal signal and never cleared; a later one, from a fault in the writer or from
// another thread, goes straight to the default action.
std::atomic<bool> g_inFatalHandler{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGABRT};
constexpr size_t kNameMax = NAME_MAX; // bytes in one file name

// A bounded text builder over a fixed buffer; no allocation.
struct Text {
    // The text stays NUL-terminated and is cut silently once len reaches cap - 1.
    char* buf;
    size_t cap;
    size_t len = 0;
    void add(const char* s) {
        while (s && *s && len + 1 < cap) buf[len++] = *s++;
        buf[len] = '\0';
    }
    void addBytes(const char* s, size_t n) {
        for (size_t i = 0; i < n && len + 1 < cap; ++i) buf[len++] = s[i];
        buf[len] = '\0';
    }
    void addNumber(long long v, int minDigits = 1) {
        char tmp[24];
        int n = 0;
        bool neg = v < 0;
        // Negating in unsigned arithmetic also works for the smallest long long, whose magnitude
        // has no signed form.
        unsigned long long u = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            tmp[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u && n < 22);
        while (n < minDigits && n < 22) tmp[n++] = '0';
        if (neg) add("-");
        while (n > 0) addBytes(&tmp[--n], 1);
    }
};

void writeAll(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        // Gives up on an error; the dump is then simply shorter.
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void writeText(int fd, const char* s) { writeAll(fd, s, std::strlen(s)); }

// Civil date of a day count since 1970-01-01 (Howard Hinnant's algorithm).
void civilFromDays(long long z, int& y, int& m, int& d) {
    // Counts from 0000-03-01, so that a leap day comes last in its year. Day 0 becomes 719468: era
    // 4, year of era 369, day of year 306, month index 10, hence 1 January, and the year 1969 is
    // raised to 1970.
    z += 719468;
    // Rounds the era down for negative day counts too, where plain division would round toward
    // zero.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so they add one.
    y = static_cast<int>(yy + (m <= 2));
}

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGSYS: return "SIGSYS";
    case SIGABRT: return "SIGABRT";
    default: return "SIGNAL";
    }
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
    if (g_inFatalHandler.exchange(true)) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    if (!(sig == SIGABRT && g_deliberateAbort.load())) {
        char reason[96];
        Text r{reason, sizeof reason};
        r.add("fatal signal ");
        r.addNumber(sig);
        r.add(" (");
        r.add(signalName(sig));
        r.add(") at address 0x");
        char hex[17];
        uintptr_t a = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
        // Fills from the right, giving 16 digits with leading zeros and no library formatting.
        for (int i = 15; i >= 0; --i) {
            hex[i] = "0123456789abcdef"[a & 0xF];
            a >>= 4;
        }
        hex[16] = '\0';
        r.add(hex);
        DruCrashDump::instance().writeRaw(signalName(sig), reason, nullptr, sig);
    }
    // The handler was installed with SA_RESETHAND: the default action ends the
    // process once this handler returns (for a fault the instruction repeats).
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

DruCrashDump& DruCrashDump::instance() {
    static DruCrashDump* dump = new DruCrashDump(); // never destroyed: usable until exit
    return *dump;
}

DruCrashDump::DruCrashDump() {
    // readlink() adds no NUL, and a failure leaves an empty path.
    ssize_t n = ::readlink("/proc/self/exe", _basePath, sizeof _basePath - 1);
    _basePath[n > 0 ? n : 0] = '\0';
    refreshTimeZone();
    void* frames[2];
    ::backtrace(frames, 2); // loads the unwinder now, not inside a signal handler
}

void DruCrashDump::setBasePath(const std::string& path) {
    size_t n = std::min(path.size(), sizeof _basePath - 1);
    std::memcpy(_basePath, path.data(), n);
    _basePath[n] = '\0';
}

void DruCrashDump::refreshTimeZone() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Stored for writeRaw(), because localtime_r() is not async-signal-safe. A dump from a handler
    // uses the offset of the latest refresh.
    if (::localtime_r(&now, &local)) _utcOffsetSeconds.store(local.tm_gmtoff);
}

int DruCrashDump::writeDump(const char* what, const DruString* name) {
    DruString clean = name ? *name : DruString();
    for (const char16_t* bad = u"\\/:*?\"<>|"; *bad; ++bad) {
        clean.replaceOccurrences(DruString(std::u16string(1, *bad)), u"_", true);
    }
    refreshTimeZone();
    // The reason line keeps the name as given; the replaced characters matter to the file name
    // alone.
    const std::string reason = name ? name->toUtf8() : std::string();
    writeRaw(clean.toUtf8().c_str(), reason.c_str(), what, 0);
    return 1;
}

void DruCrashDump::writeRaw(const char* nameUtf8, const char* reason, const char* what, int signal) {
    // Taken before the file is opened, so concurrent dumps get different numbers and a failed one
    // still uses up its own.
    const int32_t number = _dumpCount.fetch_add(1);

    struct timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long long local = static_cast<long long>(ts.tv_sec) + _utcOffsetSeconds.load();
    long long days = local / 86400;
    long long secs = local % 86400;
    // Division rounds toward zero, so a time before 1970 is moved to the previous day: -1 becomes
    // day -1, second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int year, month, day;
    civilFromDays(days, year, month, day);

    char stamp[40];
    Text st{stamp, sizeof stamp};
    st.add(".");
    st.addNumber(year, 4);
    st.addNumber(month, 2);
    st.addNumber(day, 2);
    st.addNumber(secs / 3600, 2);
    st.addNumber(secs / 60 % 60, 2);
    st.addNumber(secs % 60, 2);
    st.add("_");
    st.addNumber(number);
    st.add(".dmp");

    // Cap the name part so that the last path component fits NAME_MAX bytes;
    // the cut never splits a UTF-8 sequence.
    const char* slash = std::strrchr(_basePath, '/');
    const size_t exeLen = std::strlen(slash ? slash + 1 : _basePath);
    size_t nameLen = std::strlen(nameUtf8);
    const size_t fixed = exeLen + 1 + st.len;
    // With a 6-byte executable name and the 21-byte stamp ".20240305070809_2.dmp", fixed is 28 and
    // 227 of 255 bytes remain for the name.
    size_t room = fixed < kNameMax ? kNameMax - fixed : 0;
    if (nameLen > room) {
        nameLen = room;
        while (nameLen > 0 && (static_cast<unsigned char>(nameUtf8[nameLen]) & 0xC0) == 0x80) --nameLen;
    }

    char path[4096 + NAME_MAX + 8];
    Text p{path, sizeof path};
    p.add(_basePath);
    p.add(".");
    p.addBytes(nameUtf8, nameLen);
    p.add(stamp);

    // Readable by the owner alone, as the file holds a stack trace and the memory map.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;

    char head[256];
    Text h{head, sizeof head};
    h.add("Crash dump ");
    h.addNumber(number);
    h.add("\nTime: ");
    h.addNumber(year, 4);
    h.add("-");
    h.addNumber(month, 2);
    h.add("-");
    h.addNumber(day, 2);
    h.add(" ");
    h.addNumber(secs / 3600, 2);
    h.add(":");
    h.addNumber(secs / 60 % 60, 2);
    h.add(":");
    h.addNumber(secs % 60, 2);
    h.add("\nPid: ");
    h.addNumber(::getpid());
    h.add("\nThread: ");
    h.addNumber(static_cast<long long>(::syscall(SYS_gettid)));
    if (signal) {
        h.add("\nSignal: ");
        h.addNumber(signal);
    }
    h.add("\nReason: ");
    // The reason and exception text go straight to the file, since they could exceed the head
    // buffer.
    writeAll(fd, head, h.len);
    writeText(fd, reason ? reason : "");
    if (what) {
        writeText(fd, "\nException: ");
        writeText(fd, what);
    }
    writeText(fd, "\n\nStack:\n");
    // On this frame rather than the heap, which may be damaged; backtrace_symbols_fd() likewise
    // writes without calling malloc.
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);

    writeText(fd, "\nMemory map:\n");
    int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(maps, chunk, sizeof chunk)) > 0) writeAll(fd, chunk, static_cast<size_t>(n));
        ::close(maps);
    }
    ::close(fd);
}

namespace {
// Alternate signal stack of one thread, so a stack overflow still reaches the dump writer.
// Disabled and freed when the thread ends.
struct AltSignalStack {
    static constexpr size_t kSize = 64 * 1024;
    void* memory = nullptr;
    // The kernel must stop using the block before it is freed. A null memory means this object
    // installed no stack.
    ~AltSignalStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(memory);
    }
};
thread_local AltSignalStack tlsAltStack;
}

void DruCrashDump::prepareThread() {
    stack_t current{};
    // An alternate stack that is already active is left alone, which also makes repeated calls
    // harmless.
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    void* memory = std::malloc(AltSignalStack::kSize);
    if (!memory) return;
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = AltSignalStack::kSize;
    if (::sigaltstack(&ss, nullptr) != 0) { std::free(memory); return; }
    // Ownership passes to the thread-local object only once the kernel has accepted the stack.
    tlsAltStack.memory = memory;
}

void DruCrashDump::installFatalSignalHandlers() {
    instance(); // path, time zone and unwinder ready before any signal
    prepareThread();
    struct sigaction sa{};
    sa.sa_sigaction = &onFatalSignal;
    // Other fatal signals stay unblocked during the handler; g_inFatalHandler deals with them.
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

bool DruCrashDump::forbidSystemCoreDumps() {
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const struct rlimit none{0, 0};
    // The limit is set even when prctl() failed, so one failing step does not skip the other.
    return ::setrlimit(RLIMIT_CORE, &none) == 0 && undumpable;
}

void DruCrashDump::abortProcess() {
    g_deliberateAbort.store(true);
    std::abort();
}

} // namespace Uvra
