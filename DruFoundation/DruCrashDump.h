#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "DruString.h"

namespace Uvra {

// Process-wide crash-dump writer. A dump is a text file beside the executable
// named "<exe>.<name>.<yyyymmddhhmmss>_<n>.dmp": the reason, the local time,
// pid and thread id, a stack trace and the memory map. n counts the dumps
// attempted in this process from 0, also when no file could be written.
// The writer proper uses only async-signal-safe calls, so fatal-signal
// handlers use it too.
class DruCrashDump {
public:
    static DruCrashDump& instance();

    // Writes one dump. what describes the exception being handled (or null);
    // name is sanitised (\ / : * ? " < > | become '_') and cut so the file
    // name fits the file system. Always returns 1.
    int writeDump(const char* what, const DruString* name);

    // Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS and SIGABRT
    // that write a dump named after the signal and then end the process with
    // that signal. Call once at start; also sets up this thread's signal stack.
    static void installFatalSignalHandlers();
    // Gives the calling thread an alternate signal stack, so a stack overflow
    // still reaches the handler. Threads call it once after they start.
    static void prepareThread();

    // Turns off the system's core dump of this process, which would write all of
    // its memory (keys, passwords) to disk: the process is made non-dumpable, which
    // also keeps other processes of its user from attaching to it or reading its
    // memory, and its core-size limit is set to 0. The dumps of this writer still
    // work: a process may always read its own stack and memory map, and the control
    // socket's peer check reads the peer's credentials, not its /proc entries.
    // False when either step fails. Call once at start, before secrets are loaded.
    static bool forbidSystemCoreDumps();

    // Ends the process after a fatal report; the SIGABRT handler then writes no
    // second dump.
    [[noreturn]] static void abortProcess();

    int32_t dumpCount() const { return _dumpCount.load(); }
    // The path the dump names start with (the executable's path). Tests point
    // it into a temporary folder; not to be changed while dumps may be written.
    void setBasePath(const std::string& path);
    std::string basePath() const { return _basePath; }

    // Writer proper, async-signal-safe. nameUtf8 is already sanitised.
    void writeRaw(const char* nameUtf8, const char* reason, const char* what, int signal);

private:
    DruCrashDump();
    void refreshTimeZone();

    std::atomic<int32_t> _dumpCount{0};
    std::atomic<long> _utcOffsetSeconds{0};
    char _basePath[4096] = {};
};

} // namespace Uvra
