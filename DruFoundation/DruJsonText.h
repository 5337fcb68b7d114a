#pragma once

#include "DruString.h"

namespace Uvra {

// Text written into JSON documents that the service builds by hand (printer commands, the
// console's replies).
class DruJsonText {
public:
    // The text as the inside of a JSON string: quote and backslash escaped, control characters
    // and DEL as \uXXXX, surrogate pairs kept, a lone surrogate half replaced by U+FFFD (it is no
    // character, and JSON readers refuse it). No text can change the shape of the document.
    static DruString escape(const DruString& text);
};

} // namespace Uvra
