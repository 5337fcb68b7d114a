/*
 * Tests the writer of crash dumps: how it names and numbers files, what it puts in them, and how a
 * process ends after a fatal signal. The writer is one object for the whole process, so the
 * fixture points its base path at a folder of its own and puts the old path back afterwards, while
 * the dump count keeps running from test to test. Crashes happen in forked children, which write
 * into the same folder; the parent then reads the files by name and content.
 */
#include "DruCrashDump.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Uvra;
namespace fs = std::filesystem;

namespace {

class CrashDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("drucore-dump-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Has to be read before the next line replaces it, since TearDown restores this value.
        saved = DruCrashDump::instance().basePath();
        DruCrashDump::instance().setBasePath((dir / "svc").string());
    }
    void TearDown() override {
        DruCrashDump::instance().setBasePath(saved);
        fs::remove_all(dir);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> r;
        for (auto& e : fs::directory_iterator(dir)) r.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting lets tests address files by index.
        std::sort(r.begin(), r.end());
        return r;
    }
    std::string content(const std::string& name) const {
        std::ifstream in(dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
    std::string saved;
};

// Accepts prefix, exactly 14 digits, then the number and extension. With prefix "svc.x." and
// number 3, the name must be "svc.x.", 14 digits and "_3.dmp".
bool matchesStamp(const std::string& name, const std::string& prefix, int number) {
    const std::string suffix = "_" + std::to_string(number) + ".dmp";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    const std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return stamp.size() == 14 && stamp.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

TEST_F(CrashDumpTest, NamesAreSanitisedNumberedAndCapped) {
    DruCrashDump& d = DruCrashDump::instance();
    // Earlier tests may already have written dumps, so numbers are compared relative to this
    // start.
    const int32_t first = d.dumpCount();
    // Nine characters here are replaced one for one by underscores in the file name, while the
    // spaces, comma and brackets stay.
    const DruString odd(u"a\\b/c:d*e?f\"g<h>i|j (k, l)");
    EXPECT_EQ(d.writeDump("what", &odd), 1);
    EXPECT_EQ(d.writeDump(nullptr, nullptr), 1);
    DruString longName;
    for (int i = 0; i < 200; ++i) longName.append(u"\u00E9"); // 400 UTF-8 bytes
    d.writeDump(nullptr, &longName);
    EXPECT_EQ(d.dumpCount(), first + 3);

    auto n = names();
    ASSERT_EQ(n.size(), 3u);
    EXPECT_TRUE(std::any_of(n.begin(), n.end(), [&](const std::string& s) {
        return matchesStamp(s, "svc.a_b_c_d_e_f_g_h_i_j (k, l).", first);
    }));
    // A null name leaves nothing between the two dots, yet the dump is still written and numbered.
    EXPECT_TRUE(std::any_of(n.begin(), n.end(), [&](const std::string& s) { return matchesStamp(s, "svc..", first + 1); }));
    auto capped = std::find_if(n.begin(), n.end(), [](const std::string& s) { return s.starts_with("svc.\xC3\xA9"); });
    ASSERT_NE(capped, n.end());
    EXPECT_LE(capped->size(), size_t(NAME_MAX));
    // The repeated character takes two bytes in UTF-8, so a cut that keeps it whole can fall one
    // byte short of the limit.
    EXPECT_GE(capped->size(), size_t(NAME_MAX) - 1); // cut at a character boundary
    EXPECT_TRUE(capped->ends_with("_" + std::to_string(first + 2) + ".dmp"));

    const std::string body = content(*std::find_if(n.begin(), n.end(), [](const std::string& s) {
        return s.starts_with("svc.a_b");
    }));
    // Only the file name is altered; the reason inside keeps the original characters.
    EXPECT_NE(body.find("Reason: a\\b/c:d*e?f\"g<h>i|j (k, l)\nException: what\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Pid: " + std::to_string(::getpid())), std::string::npos);
    EXPECT_NE(body.find("Thread: "), std::string::npos);
}

TEST_F(CrashDumpTest, CountAdvancesWhenTheFileCannotBeCreated) {
    DruCrashDump& d = DruCrashDump::instance();
    // The folder does not exist, so the first dump below has nowhere to go.
    d.setBasePath((dir / "missing-folder" / "svc").string());
    const int32_t before = d.dumpCount();
    const DruString name(u"x");
    d.writeDump(nullptr, &name);
    d.setBasePath((dir / "svc").string());
    d.writeDump(nullptr, &name);
    auto n = names();
    ASSERT_EQ(n.size(), 1u);
    // The failed attempt used up the number before, so the only file carries the next one.
    EXPECT_TRUE(matchesStamp(n[0], "svc.x.", before + 1)) << n[0];
}

TEST_F(CrashDumpTest, FatalSignalWritesDumpAndEndsWithTheSignal) {
    const std::string base = (dir / "svc").string();
    const int32_t number = DruCrashDump::instance().dumpCount(); // the forked child continues the count
    // The child must die by the raised signal itself, so a handler that wrote the dump and then
    // exited normally would fail here.
    EXPECT_EXIT(
        {
            DruCrashDump::instance().setBasePath(base);
            DruCrashDump::installFatalSignalHandlers();
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(
        {
            DruCrashDump::instance().setBasePath(base);
            DruCrashDump::installFatalSignalHandlers();
            std::raise(SIGFPE);
        },
        ::testing::KilledBySignal(SIGFPE), "");
    auto n = names();
    ASSERT_EQ(n.size(), 2u);
    // SIGFPE sorts before SIGSEGV, which fixes the two indexes. Both carry the same number because
    // a child's count never flows back to the parent.
    EXPECT_TRUE(matchesStamp(n[0], "svc.SIGFPE.", number)) << n[0];
    EXPECT_TRUE(matchesStamp(n[1], "svc.SIGSEGV.", number)) << n[1];
    const std::string body = content(n[1]);
    EXPECT_NE(body.find("Signal: 11\nReason: fatal signal 11 (SIGSEGV)"), std::string::npos) << body;
    EXPECT_NE(body.find("Memory map:\n"), std::string::npos);
}

// With the system's core dumps turned off the process is no longer dumpable, yet its own dump
// still holds the stack and the memory map. Run as root, the crashing child first becomes an
// ordinary user, for whom being undumpable closes /proc entries of other processes.
TEST_F(CrashDumpTest, SystemCoreDumpsOffStillLeaveTheOwnDump) {
    const std::string base = (dir / "svc").string();
    const bool root = ::getuid() == 0;
    // The child gives up root below and could not otherwise create its dump in a folder owned by
    // root.
    if (root) fs::permissions(dir, fs::perms::all);
    // The exit codes 2, 3 and 4 tell which preparation failed, and each also fails the
    // expectation, as the child has to end by signal. The group is changed before the user,
    // because setgid needs the privilege that setuid gives away.
    EXPECT_EXIT(
        {
            DruCrashDump::instance().setBasePath(base);
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
            if (!DruCrashDump::forbidSystemCoreDumps()) ::_exit(3);
            struct rlimit core{};
            if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0 || ::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 ||
                core.rlim_max != 0)
                ::_exit(4);
            DruCrashDump::installFatalSignalHandlers();
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    auto n = names();
    ASSERT_EQ(n.size(), 1u);
    const std::string body = content(n[0]);
    EXPECT_NE(body.find("\n\nStack:\n"), std::string::npos) << body;
    // This is the kernel's label for the main thread's stack, so finding it proves that entries
    // were copied and not just the heading.
    EXPECT_NE(body.find("[stack]"), std::string::npos) << "the memory map is read: " << body;
}

TEST_F(CrashDumpTest, DeliberateAbortWritesNoSecondDump) {
    const std::string base = (dir / "svc").string();
    // The handlers are installed on purpose: without them the folder would stay empty whatever
    // abortProcess did.
    EXPECT_EXIT(
        {
            DruCrashDump::instance().setBasePath(base);
            DruCrashDump::installFatalSignalHandlers();
            DruCrashDump::abortProcess();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_TRUE(names().empty());
}

TEST_F(CrashDumpTest, RealFaultIsDumped) {
    const std::string base = (dir / "svc").string();
    // Unlike the raised signals above, this one comes from the processor: the page allows no
    // access, so the write faults. The volatile pointer keeps the compiler from dropping a store
    // whose result is never read.
    EXPECT_EXIT(
        {
            DruCrashDump::instance().setBasePath(base);
            DruCrashDump::installFatalSignalHandlers();
            void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(page) = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    auto n = names();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_TRUE(n[0].starts_with("svc.SIGSEGV.")) << n[0];
}
