#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// A profile (INI) file read and written with the semantics of the Windows profile
// calls: "[section]" lines, "key=value" lines, section and key names compared
// without regard to ASCII letter case, the first matching section and key win,
// blanks around names and values ignored, one pair of matching quotes around a
// value removed. The file is UTF-8 (a byte-order mark is allowed); a missing
// file reads as empty. Writes replace the whole file atomically and keep its
// mode (a new file is owner-only: it may hold passwords). All access in the
// process is serialised by one lock.
class ProfileFile {
public:
    explicit ProfileFile(const DruString& path);

    // GetPrivateProfileString: the key's value, or `defaultValue` (trailing
    // blanks removed) when the file, section or key is missing; cut to
    // `size` - 1 UTF-16 units (nothing when `size` is 0).
    DruString readString(const DruString& section, const DruString& key,
                         const DruString& defaultValue, uint32_t size) const;
    // GetPrivateProfileInt: `defaultValue` when the key is missing or empty;
    // otherwise the leading integer of the value (blanks skipped, optional sign,
    // "0x" hexadecimal, "0o" octal, "0b" binary, else decimal; digits read up
    // to the first other character, 0 when there are none), modulo 2^32.
    uint32_t readInt(const DruString& section, const DruString& key, int32_t defaultValue) const;
    // WritePrivateProfileString: sets the key's value, adding the key at the end
    // of its section or a new section at the end of the file when missing. Lines
    // it does not change are kept as they are. False when the file could not be
    // written (the old file is then unchanged) or a text holds a line break.
    bool writeString(const DruString& section, const DruString& key, const DruString& value);

    // True when group or others may read the file.
    bool isReadableByOthers() const;
    const DruString& path() const { return _path; }

private:
    DruString _path;
};

} // namespace Uvra
