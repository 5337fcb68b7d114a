#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "DruString.h"

namespace Uvra {

// Formats the texts of the string table: string-table texts used as printf-style formats over
// UTF-16 ("%s", "%S" and "%@" take text, "%d" "%i" "%u" "%x" "%X" integers, with the sizes "I64",
// "ll", "l", "h", flags, width and precision). The format comes from a data file, so it is never
// trusted: arguments are captured by type, a conversion without a matching argument writes
// nothing, an unknown conversion is copied as it stands, and nothing aborts. The result is
// cut to MAX_UNITS code units (event-log texts) or to a limit of the caller's (mail texts)
// without splitting a surrogate pair.
class VekLogText {
public:
    static constexpr size_t MAX_UNITS = 255;

    struct Arg {
        enum Kind : uint8_t { Text, Signed, Unsigned };
        Kind kind = Text;
        std::u16string_view text;
        uint64_t bits = 0;
    };

    template <class... Args>
    static DruString format(const DruString& format, const Args&... args) {
        return formatUpTo(MAX_UNITS, format, args...);
    }
    // The same, cut to `limit` code units.
    template <class... Args>
    static DruString formatUpTo(size_t limit, const DruString& format, const Args&... args) {
        if constexpr (sizeof...(Args) == 0) {
            return formatList(format, nullptr, 0, limit);
        } else {
            const Arg list[] = {makeArg(args)...};
            return formatList(format, list, sizeof...(Args), limit);
        }
    }

    static DruString formatList(const DruString& format, const Arg* args, size_t count, size_t limit = MAX_UNITS);

    template <class T>
    static Arg makeArg(const T& value) {
        using U = std::remove_cvref_t<T>;
        Arg a;
        if constexpr (std::is_same_v<U, DruString>) {
            a.text = value.view();
        } else if constexpr (std::is_same_v<U, std::u16string> || std::is_same_v<U, std::u16string_view>) {
            a.text = value;
        } else if constexpr (std::is_same_v<std::decay_t<U>, const char16_t*> ||
                             std::is_same_v<std::decay_t<U>, char16_t*>) {
            a.text = value ? std::u16string_view(value) : std::u16string_view();
        } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
            if constexpr (std::is_signed_v<U>) {
                a.kind = Arg::Signed;
                a.bits = static_cast<uint64_t>(static_cast<int64_t>(value));
            } else {
                a.kind = Arg::Unsigned;
                a.bits = static_cast<uint64_t>(value);
            }
        } else {
            static_assert(sizeof(U) == 0, "VekLogText: text or integer arguments only");
        }
        return a;
    }
};

}  // namespace Uvra
