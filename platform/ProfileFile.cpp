/*
 * A read or write of a value parses the whole file afresh: its bytes become UTF-16 text, and the
 * text becomes a list of lines that each keep their raw form. Lookups walk that list, first for
 * the section and then for the key. A write replaces or inserts a line in the list and joins the
 * raw forms again, which is how untouched lines survive. Nothing is cached between calls, so a
 * write holds the process-wide lock from its read to the replacement of the file; otherwise two
 * writers could lose each other's change.
 */
#include "ProfileFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DruAtomicFile.h"

namespace Uvra {

namespace {

using Text = std::u16string;
using View = std::u16string_view;

// Serialises every profile access of the process, as the system's profile calls do.
std::mutex& profileLock() {
    // Built on first use, so a profile read made from a static initialiser elsewhere still finds a
    // constructed mutex.
    static std::mutex lock;
    return lock;
}

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// The result points into the caller's text and is valid only as long as that text lives.
View trim(View v) {
    while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
    while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
    return v;
}

// Folds only A to Z. Other letters must match exactly, so "Ä" and "ä" are different names.
char16_t foldCase(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool sameName(View a, View b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    }
    return true;
}

// One line of the file as read, and what it means.
struct Line {
    // OTHER covers blank lines, comments and lines without "="; lookups pass over them and they
    // are kept for writing back.
    enum Kind { OTHER, SECTION, ENTRY };
    Kind kind = OTHER;
    Text raw;   // without the line ending
    Text name;  // section name or key
    Text value; // entry value, blanks trimmed
};

struct Contents {
    std::vector<Line> lines;
    bool byteOrderMark = false;
    // One line ending in CR LF is enough to set this, and encode then uses a single ending for the
    // whole file.
    bool crlf = false;
};

Line parseLine(Text raw) {
    Line line;
    line.raw = std::move(raw);
    // The view must be taken from line.raw, because the parameter has just been moved from.
    View v = trim(line.raw);
    if (!v.empty() && v.front() == u'[') {
        v.remove_prefix(1);
        // Without a closing bracket, find gives npos and substr takes the rest, so "[Main" still
        // names the section "Main". Text after the bracket plays no part in the name.
        size_t close = v.find(u']');
        line.kind = Line::SECTION;
        line.name = Text(trim(v.substr(0, close)));
    } else if (size_t eq = v.find(u'='); !v.empty() && v.front() != u';' && eq != View::npos) {
        // The first "=" splits the line: "a = b=c" gives the key "a" and the value "b=c".
        line.kind = Line::ENTRY;
        line.name = Text(trim(v.substr(0, eq)));
        line.value = Text(trim(v.substr(eq + 1)));
    }
    return line;
}

Text decode(const std::string& bytes, bool& byteOrderMark) {
    std::string_view body(bytes);
    byteOrderMark = body.substr(0, 3) == "\xEF\xBB\xBF";
    if (byteOrderMark) body.remove_prefix(3);
    Text text;
    if (DruString::decodeUtf8(text, body.data(), body.size())) return text;
    // Not UTF-8: read each byte as the character of the same number.
    text.assign(body.begin(), body.end());
    // Where char is signed, assign has sign-extended the high bytes: 0xE9 arrives as 0xFFE9, and
    // the inner cast cuts it back to 0x00E9.
    for (char16_t& c : text) c = static_cast<char16_t>(static_cast<unsigned char>(c));
    return text;
}

// The file's bytes; an empty text when it is missing. False when it exists but is
// not a regular file or cannot be read (a write must then not replace it).
bool readBytes(const std::string& path, std::string& bytes) {
    bytes.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file counts as read and empty, which lets a first write create it.
    if (fd < 0) return errno == ENOENT;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char chunk[4096];
    while (ok) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero is the end of the file. A negative count is an error, and false then keeps
            // callers from using the part already read.
            ok = n == 0;
            break;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

// The parsed file; `readable` false as for readBytes.
Contents readContents(const std::string& path, bool* readable = nullptr) {
    Contents contents;
    std::string bytes;
    bool ok = readBytes(path, bytes);
    if (readable != nullptr) *readable = ok;
    if (!ok) return contents;
    Text text = decode(bytes, contents.byteOrderMark);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u'\n', start);
        // A last line without a newline still counts. After a final newline, start equals the size
        // and the loop ends, so no extra empty line appears.
        if (end == Text::npos) end = text.size();
        Text raw = text.substr(start, end - start);
        if (!raw.empty() && raw.back() == u'\r') {
            raw.pop_back();
            contents.crlf = true;
        }
        contents.lines.push_back(parseLine(std::move(raw)));
        start = end + 1;
    }
    return contents;
}

// Index of the first line of the first section named `section`, or npos.
size_t findSection(const Contents& contents, View section) {
    // Only the first of several sections with the same name is used; keys in a later one are not
    // found.
    for (size_t i = 0; i < contents.lines.size(); ++i) {
        const Line& line = contents.lines[i];
        if (line.kind == Line::SECTION && sameName(line.name, section)) return i;
    }
    return Text::npos;
}

// Index of the first entry named `key` in the section starting at `sectionLine`, or npos.
size_t findEntry(const Contents& contents, size_t sectionLine, View key) {
    for (size_t i = sectionLine + 1; i < contents.lines.size(); ++i) {
        const Line& line = contents.lines[i];
        if (line.kind == Line::SECTION) break;
        if (line.kind == Line::ENTRY && sameName(line.name, key)) return i;
    }
    return Text::npos;
}

// The caller must hold profileLock. No value means that the section or key is missing, which
// differs from a key with an empty value.
std::optional<Text> lookUp(const std::string& path, View section, View key) {
    Contents contents = readContents(path);
    size_t s = findSection(contents, section);
    if (s == Text::npos) return std::nullopt;
    size_t e = findEntry(contents, s, key);
    if (e == Text::npos) return std::nullopt;
    Text value = contents.lines[e].value;
    // The size test keeps a lone quote, which would otherwise match itself as first and last
    // character. Blanks inside the quotes survive: "\"a b \"" gives "a b ".
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

int digitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    // Larger than any base in use, so the digit loop in leadingInteger stops at such a character.
    return 99;
}

// For "-0x1F" the sign is noted, the prefix selects base 16, the digits give 31 and the result is
// 2^32 - 31 = 4294967265. "08" stays decimal, because "8" is no base letter, and gives 8.
uint32_t leadingInteger(View v) {
    size_t i = 0;
    while (i < v.size() && v[i] <= u' ') ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) negative = v[i++] == u'-';
    uint32_t base = 10;
    if (i + 1 < v.size() && v[i] == u'0') {
        char16_t p = foldCase(v[i + 1]);
        base = p == u'x' ? 16 : p == u'o' ? 8 : p == u'b' ? 2 : 10;
        if (base != 10) i += 2;
    }
    uint32_t value = 0;
    for (; i < v.size() && digitValue(v[i]) < static_cast<int>(base); ++i) {
        value = value * base + static_cast<uint32_t>(digitValue(v[i]));
    }
    return negative ? 0u - value : value;
}

// Only the raw texts are written. A line whose name or value changes must therefore be rebuilt
// through parseLine, or the change is lost.
std::string encode(const Contents& contents) {
    Text text;
    const View ending = contents.crlf ? View(u"\r\n") : View(u"\n");
    for (const Line& line : contents.lines) {
        text += line.raw;
        text += ending;
    }
    std::string bytes = contents.byteOrderMark ? "\xEF\xBB\xBF" : "";
    std::string body;
    DruString::encodeUtf8(body, text.data(), text.size());
    return bytes + body;
}

// The file's real path when it is a link, so that writing keeps the link.
std::string resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved, such as that of a file not yet created, is used as given.
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

} // namespace

ProfileFile::ProfileFile(const DruString& path) : _path(path) {}

DruString ProfileFile::readString(const DruString& section, const DruString& key,
                                  const DruString& defaultValue, uint32_t size) const {
    std::optional<Text> value;
    {
        std::lock_guard<std::mutex> guard(profileLock());
        value = lookUp(_path.toUtf8(), section.view(), key.view());
    }
    Text result;
    if (value) {
        result = std::move(*value);
    } else {
        // Only trailing blanks go; leading blanks of the default are kept.
        View d = defaultValue.view();
        while (!d.empty() && isBlank(d.back())) d.remove_suffix(1);
        result = Text(d);
    }
    // Must come before the cut: with size 0, size - 1 would wrap to 4294967295 and nothing would
    // be cut. With size 5, "COUNTER" becomes "COUN".
    if (size == 0) return DruString();
    if (result.size() > size - 1) result.resize(size - 1);
    return DruString(std::move(result));
}

uint32_t ProfileFile::readInt(const DruString& section, const DruString& key,
                              int32_t defaultValue) const {
    std::optional<Text> value;
    {
        std::lock_guard<std::mutex> guard(profileLock());
        value = lookUp(_path.toUtf8(), section.view(), key.view());
    }
    // A default of -1 comes back as 4294967295. A value that is present but has no digits gives 0,
    // not the default.
    if (!value || value->empty()) return static_cast<uint32_t>(defaultValue);
    return leadingInteger(*value);
}

bool ProfileFile::writeString(const DruString& section, const DruString& key,
                              const DruString& value) {
    for (View part : {section.view(), key.view(), value.view()}) {
        if (part.find_first_of(u"\r\n") != View::npos) return false; // would break the line structure
    }
    std::lock_guard<std::mutex> guard(profileLock());
    const std::string path = resolvedPath(_path.toUtf8());
    bool readable = false;
    Contents contents = readContents(path, &readable);
    if (!readable) return false; // never replace a file whose contents were not read
    // Going through parseLine keeps the raw text and the parsed fields of the new line in step.
    Line entry = parseLine(Text(key.view()) + u"=" + Text(value.view()));

    size_t s = findSection(contents, section.view());
    if (s == Text::npos) {
        // Sets a new section off with a blank line, unless the file is empty or already ends in
        // one.
        if (!contents.lines.empty() && !trim(contents.lines.back().raw).empty()) {
            contents.lines.push_back(Line());
        }
        contents.lines.push_back(parseLine(u"[" + Text(section.view()) + u"]"));
        contents.lines.push_back(std::move(entry));
    } else if (size_t e = findEntry(contents, s, key.view()); e != Text::npos) {
        Line& old = contents.lines[e];
        // Keeps the key as the file spells it but not the spacing: "Port = 80" set to 81 becomes
        // "Port=81".
        old = parseLine(old.name + u"=" + Text(value.view()));
    } else {
        // After the section's last non-blank line.
        size_t at = s + 1;
        // Blank lines before the next section stay below the new key. With the header at 0, an
        // entry at 1, a blank at 2 and the next header at 3, the key goes in at 2.
        for (size_t i = s + 1; i < contents.lines.size(); ++i) {
            if (contents.lines[i].kind == Line::SECTION) break;
            if (!trim(contents.lines[i].raw).empty()) at = i + 1;
        }
        contents.lines.insert(contents.lines.begin() + static_cast<std::ptrdiff_t>(at),
                              std::move(entry));
    }
    std::string bytes = encode(contents);
    return DruAtomicFile::write(path, bytes.data(), bytes.size(), 0600, true);
}

// The mode is that of a link's target. A file that cannot be examined, such as a missing one,
// gives false.
bool ProfileFile::isReadableByOthers() const {
    struct stat st;
    if (::stat(_path.toUtf8().c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

} // namespace Uvra
