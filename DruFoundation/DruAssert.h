#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// The assertion handler: (expression, message, function, file, line).
using DruAssertHandler = void (*)(const DruString& expression, const DruString& message, const DruString& function,
                                  const DruString& file, int32_t line);

// Fatal assertions for broken invariants. DRUASSERT calls the installed
// handler, which is DruAssert::report unless a test replaced it.
class DruAssert {
public:
    // Writes "DRUASSERT(expr, msg) - function (file,line)" to stderr, writes a
    // crash dump named by that text, and aborts.
    [[noreturn]] static void report(const DruString& expression, const DruString& message,
                                    const DruString& function, const DruString& file, int32_t line);

    static DruAssertHandler handler();
    // Installs a handler (null restores report) and returns the previous one.
    static DruAssertHandler setHandler(DruAssertHandler handler);

    // Called by DRUASSERT when the condition is false. prettyFunction is the
    // compiler's signature text; the handler gets "Uvra::Class::method".
    static void fail(const char* expression, const DruString& message, const char* prettyFunction,
                     const char* file, int32_t line);

    // "Uvra::Class::method" out of a compiler signature text.
    static DruString functionName(const char* prettyFunction);
};

} // namespace Uvra

#define DRUASSERT(condition, message)                                                                  \
    do {                                                                                               \
        if (!(condition)) {                                                                            \
            ::Uvra::DruAssert::fail(#condition, (message), __PRETTY_FUNCTION__, __FILE__, __LINE__); \
        }                                                                                              \
    } while (0)
