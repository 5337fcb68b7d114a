/*
 * Turns a failed assertion into strings and passes them to a replaceable handler. The fail method
 * shortens the signature through functionName, then calls whatever g_handler holds. The default
 * handler, report, prints one line, writes a crash dump and aborts, so it never returns.
 */
#include "DruAssert.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "DruCrashDump.h"

namespace Uvra {

namespace {

// Never null: it starts as report, and setHandler stores report in place of null, so fail calls it
// unchecked.
std::atomic<DruAssertHandler> g_handler{&DruAssert::report};

} // namespace

void DruAssert::report(const DruString& expression, const DruString& message, const DruString& function,
                       const DruString& file, int32_t line) {
    const DruString fileName = DruString::lastPathComponent(file);
    const DruString text =
        DruString::withFormat(u"DRUASSERT(%@, %@) - %@ (%@,%d)", expression, message, function, fileName, line);
    // The debugger-output line: the text and a line feed, cut to 1023 characters.
    DruString line1023 = DruString::withFormat(u"%@\n", text);
    if (line1023.length() > 1023) line1023 = line1023.substring(0, 1023);
    const std::string narrow = line1023.toUtf8();
    std::fwrite(narrow.data(), 1, narrow.size(), stderr);
    std::fflush(stderr);
    // The line is flushed first, so it is already out if writing the dump goes wrong.
    DruCrashDump::instance().writeDump(nullptr, &text);
    DruCrashDump::abortProcess();
}

DruAssertHandler DruAssert::handler() { return g_handler.load(); }

DruAssertHandler DruAssert::setHandler(DruAssertHandler handler) {
    return g_handler.exchange(handler ? handler : &DruAssert::report);
}

void DruAssert::fail(const char* expression, const DruString& message, const char* prettyFunction, const char* file,
                     int32_t line) {
    // A replacement handler may return; execution then continues after the failed check.
    g_handler.load()(DruString(expression), message, functionName(prettyFunction), DruString(file), line);
}

DruString DruAssert::functionName(const char* prettyFunction) {
    const std::string sig = prettyFunction ? prettyFunction : "";
    // The parameter list opens at the first '(' outside template brackets
    // ("operator()" keeps its own pair).
    size_t open = std::string::npos;
    int depth = 0;
    for (size_t i = 0; i < sig.size(); ++i) {
        char c = sig[i];
        if (c == '<') ++depth;
        if (c == '>' && depth > 0) --depth;
        if (c == '(' && depth == 0) {
            if (i >= 8 && sig.compare(i - 8, 8, "operator") == 0 && i + 1 < sig.size() && sig[i + 1] == ')') {
                ++i;
                continue;
            }
            open = i;
            break;
        }
    }
    // Without a parameter list, open is still npos and the whole text is kept.
    std::string head = sig.substr(0, open);
    // Drop the return type: the name starts after the last blank outside brackets.
    depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < head.size(); ++i) {
        char c = head[i];
        if (c == '<') ++depth;
        if (c == '>' && depth > 0) --depth;
        // "void Uvra::A<int, int>::run" splits after "void", since the blank inside the brackets
        // is at depth 1. The blank in "operator bool" belongs to the name and does not split.
        if (c == ' ' && depth == 0 && !(i >= 8 && head.compare(i - 8, 8, "operator") == 0)) start = i + 1;
    }
    return DruString(head.substr(start));
}

} // namespace Uvra
