#pragma once

#include "DruAssert.h"

// Fatal check of a broken invariant inside the socket library, with the expression text the
// crash report names (which may differ from the C++ spelling of the condition).
#define FATAL_CHECK(condition, expressionText, message)                                                \
    do {                                                                                               \
        if (!(condition)) {                                                                            \
            ::Uvra::DruAssert::fail(expressionText, ::Uvra::DruString(message), __PRETTY_FUNCTION__,   \
                                    __FILE__, __LINE__);                                               \
        }                                                                                              \
    } while (0)
