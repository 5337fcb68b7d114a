#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "DruObject.h"

namespace Uvra {

// The printf-style "%@" formatter. Formats are program literals: the text is
// checked when the program is compiled (every '%' has a conversion letter and
// the number of arguments matches the conversions). Arguments are captured by
// type, so a mismatch between a letter and an argument never reads memory it
// should not; "%@" prints a DruObject's toString() or "(null)".
// Letters keep their narrow-printf meaning: "%s" takes narrow text and shows
// each byte as one character (UTF-8 is not decoded: pass a DruString with "%@"),
// "%S" takes UTF-16 text, "%c" a byte, "%C" a UTF-16 unit. Integers are 32-bit
// unless the size is "I64" or "ll"; "%lu" prints the low 32 bits. One
// conversion yields at most 255 characters, except "%s"/"%S" of longer text.
class DruFormat {
public:
    // One captured argument; refers to the caller's value, which must outlive
    // the formatting call (it does for arguments of a call expression).
    struct Arg {
        enum class Kind : uint8_t { Int, Double, Object, Narrow, Wide, Pointer };
        Kind kind = Kind::Int;
        bool isSigned = false;
        union {
            uint64_t bits;
            double real;
            const DruObject* object;
            const char* narrow;
            const char16_t* wide;
            const void* pointer;
        };
        size_t length = npos; // known length of Narrow/Wide text, else npos

        static constexpr size_t npos = static_cast<size_t>(-1);
        Arg() : bits(0) {}
    };

    template <class T>
    static Arg makeArg(const T& value);

    // The conversion letters, in the order the formatter knows them.
    static constexpr std::u16string_view letters = u"@diouxXDOUeEfFgGaACcSspn";

    static constexpr bool isLetter(char16_t c) {
        for (char16_t l : letters) {
            if (l == c) return true;
        }
        return false;
    }
    static constexpr bool takesArgument(char16_t letter) {
        return letter != u'D' && letter != u'O' && letter != u'U' && letter != u'n';
    }
    // Number of arguments the format takes, or -1 when a '%' has no letter.
    static constexpr int argumentCount(const char16_t* format) {
        int count = 0;
        for (const char16_t* p = format; *p; ++p) {
            if (*p != u'%') continue;
            if (p[1] == u'%') { ++p; continue; }
            const char16_t* q = p + 1;
            while (*q && !isLetter(*q)) ++q;
            if (!*q) return -1;
            if (takesArgument(*q)) ++count;
            p = q;
        }
        return count;
    }

    // Appends the formatted text to out. A '%' without a conversion letter
    // writes "Uvra::_dru_wstring_vformat(): Unknown type ..." to stderr and aborts.
    static void append(std::u16string& out, const char16_t* format, const Arg* args, size_t count);
};

// A format text checked at compile time against the argument types Args.
template <class... Args>
class DruFormatText {
public:
    consteval DruFormatText(const char16_t* text) : _text(text) {
        int n = DruFormat::argumentCount(text);
        if (n < 0) formatHasPercentWithoutConversionLetter();
        if (n != static_cast<int>(sizeof...(Args))) formatArgumentCountDiffersFromConversions();
    }
    const char16_t* text() const { return _text; }

private:
    static void formatHasPercentWithoutConversionLetter() {}
    static void formatArgumentCountDiffersFromConversions() {}
    const char16_t* _text;
};

// Argument capture: each C++ type maps to one kind.
template <class T>
DruFormat::Arg DruFormat::makeArg(const T& value) {
    using U = std::remove_cvref_t<T>;
    Arg a;
    if constexpr (std::is_same_v<U, std::nullptr_t>) {
        a.kind = Arg::Kind::Object;
        a.object = nullptr;
    } else if constexpr (std::is_enum_v<U>) {
        a.kind = Arg::Kind::Int;
        a.isSigned = std::is_signed_v<std::underlying_type_t<U>>;
        a.bits = static_cast<uint64_t>(static_cast<std::underlying_type_t<U>>(value));
    } else if constexpr (std::is_integral_v<U>) {
        a.kind = Arg::Kind::Int;
        a.isSigned = std::is_signed_v<U>;
        if constexpr (std::is_signed_v<U>) {
            a.bits = static_cast<uint64_t>(static_cast<int64_t>(value));
        } else {
            a.bits = static_cast<uint64_t>(value);
        }
    } else if constexpr (std::is_floating_point_v<U>) {
        a.kind = Arg::Kind::Double;
        a.real = static_cast<double>(value);
    } else if constexpr (std::is_base_of_v<DruObject, U>) {
        a.kind = Arg::Kind::Object;
        a.object = &value;
    } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
        a.kind = Arg::Kind::Narrow;
        a.narrow = value;
    } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char16_t>) {
        a.kind = Arg::Kind::Wide;
        a.wide = value;
    } else if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (std::is_same_v<P, char>) {
            a.kind = Arg::Kind::Narrow;
            a.narrow = value;
        } else if constexpr (std::is_same_v<P, char16_t>) {
            a.kind = Arg::Kind::Wide;
            a.wide = value;
        } else if constexpr (std::is_base_of_v<DruObject, P>) {
            a.kind = Arg::Kind::Object;
            a.object = value;
        } else {
            a.kind = Arg::Kind::Pointer;
            a.pointer = static_cast<const void*>(value);
        }
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        a.kind = Arg::Kind::Narrow;
        a.narrow = value.data();
        a.length = value.size();
    } else if constexpr (std::is_same_v<U, std::u16string> || std::is_same_v<U, std::u16string_view>) {
        a.kind = Arg::Kind::Wide;
        a.wide = value.data();
        a.length = value.size();
    } else if constexpr (requires { value.get(); } &&
                         std::is_base_of_v<DruObject, std::remove_cv_t<std::remove_pointer_t<decltype(value.get())>>>) {
        // shared_ptr / unique_ptr of an object
        a.kind = Arg::Kind::Object;
        a.object = value.get();
    } else {
        static_assert(sizeof(U) == 0, "DruFormat: unsupported argument type");
    }
    return a;
}

// The formatter proper: clears out and writes the formatted text into it.
void _dru_wstring_vformat(std::u16string& out, const char16_t* format, const DruFormat::Arg* args,
                          size_t count);

} // namespace Uvra
