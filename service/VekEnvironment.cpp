/*
 * Turns ENV.INI into the service's settings and fills the process-wide string table. load checks
 * the file, reads the keys and ends with loadStringTable. The first value it refuses goes through
 * fail, which logs the line, keeps it for problem() and returns false, so the settings read after
 * it keep their initial values. The string table is replaced only once a complete new one has been
 * built. After load, dbServer picks the database address and saveBatteryInterval writes one key
 * back to the file.
 */
#include "VekEnvironment.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "DruDecimal.h"
#include "DruFile.h"
#include "JodJsonParser.h"
#include "VekShippedStrings.h"
#include "VekStringTable.h"

namespace Uvra {

namespace {

constexpr uint32_t DB_TEXT_UNITS = 64;
constexpr uint32_t PATH_UNITS = 256;
constexpr uint32_t LANGUAGE_UNITS = 32;
// The string table is a local file, but still read into memory whole.
constexpr int64_t MAX_STRING_TABLE_BYTES = 64 * 1024 * 1024;

constexpr uint32_t NUMBER_UNITS = 64;

// Keeps the low 16 bits and falls back when they are zero: 65546 gives 10, while both 0 and 65536
// give the fallback.
uint16_t nonZeroOr(uint32_t value, uint16_t fallback) {
    uint16_t low = static_cast<uint16_t>(value & 0xFFFF);
    return low != 0 ? low : fallback;
}

// "ENV.INI [SECTION] KEY=value", the way an administrator finds the line again.
std::string settingText(const char16_t* section, const char16_t* key, const DruString& value) {
    return "ENV.INI [" + DruString(section).toUtf8() + "] " + DruString(key).toUtf8() + "=" + value.toUtf8();
}

// The whole file, or false with the system's reason when it cannot be opened or read.
bool readWholeFile(const DruString& path, std::vector<char>& bytes, std::string& why) {
    DruFile file;
    // Cleared first, so that an error left by an earlier call is not reported as the reason for
    // this one.
    errno = 0;
    if (!file.open(path, false)) {
        why = errno != 0 ? std::strerror(errno) : "it cannot be opened";
        return false;
    }
    // The length is the offset of the file's end; the second seek goes back so that reading starts
    // at the first byte. An empty file passes with no bytes and is left for the parser to judge.
    bool ok = file.seek(0, DruFile::FROM_END);
    int64_t length = ok ? file.tell() : -1;
    ok = ok && length >= 0 && file.seek(0, DruFile::FROM_START);
    if (!ok) why = "it cannot be read (is it a folder?)";
    if (ok && length > MAX_STRING_TABLE_BYTES) {
        why = "it is larger than 64 MiB";
        ok = false;
    }
    if (ok) bytes.assign(static_cast<size_t>(length), '\0');
    size_t done = 0;
    while (ok && done < bytes.size()) {
        // A read may return fewer bytes than asked for, so the loop continues from what is done.
        // The size cap keeps the remaining count within an int32_t.
        int32_t n = file.read(bytes.data() + done, static_cast<int32_t>(bytes.size() - done));
        if (n <= 0) break; // a file that shrank meanwhile keeps what was read
        done += static_cast<size_t>(n);
    }
    file.close();
    // Cuts off the zero bytes that were never overwritten when the reads ended early.
    if (ok) bytes.resize(done);
    return ok;
}

} // namespace

VekEnvironment::VekEnvironment() : VekEnvironment(DruString(u"./ENV.INI")) {}

VekEnvironment::VekEnvironment(const DruString& profilePath) : _profile(profilePath) {}

VekEnvironment::~VekEnvironment() = default;

void VekEnvironment::report(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

bool VekEnvironment::fail(const std::string& text) {
    report(text.c_str());
    _problem = text;
    return false;
}

bool VekEnvironment::load() {
    const std::string path = _profile.path().toUtf8();
    if (!DruFile::exists(_profile.path())) {
        return fail("ENV.INI not found: " + path + " (the settings file in the service's folder)");
    }
    {
        // Opened and closed only as a test: the readString calls below return just text, so an
        // unreadable file has to be caught here, where the system's reason is at hand.
        DruFile file;
        errno = 0;
        if (!file.open(_profile.path(), false)) {
            return fail("ENV.INI cannot be read: " + path + ": " + std::strerror(errno));
        }
        file.close();
    }
    if (_profile.isReadableByOthers()) {
        report("warning: ENV.INI holds the database password and is readable by other users; "
               "restrict it to its owner (chmod 600)");
    }
    // A missing database key becomes an empty text and does not fail the load; hasDatabaseName
    // tells callers whether a database was named.
    const DruString none;
    _dbHost = _profile.readString(u"DB", u"IP", none, DB_TEXT_UNITS);
    _dbUser = _profile.readString(u"DB", u"ID", none, DB_TEXT_UNITS);
    _dbPassword = _profile.readString(u"DB", u"PWD", none, DB_TEXT_UNITS);
    _dbName = _profile.readString(u"DB", u"DBNAME", none, DB_TEXT_UNITS);
    _dbSocket = _profile.readString(u"DB", u"SOCKET", none, PATH_UNITS);
    if (!readPort(u"BACK_END", DEFAULT_BACK_END_PORT, _backEndPort)) return false;
    if (!readPort(u"FRONT_END", DEFAULT_FRONT_END_PORT, _frontEndPort)) return false;
    _resourceFolder = _profile.readString(u"RESOURCE", u"FOLDER", DruString(DEFAULT_RESOURCE_FOLDER), PATH_UNITS);
    // The default given to readString serves a missing key; this line serves one that is present
    // but empty.
    if (_resourceFolder.isEmpty()) _resourceFolder = DruString(DEFAULT_RESOURCE_FOLDER);
    // Starts at the default because readNumber leaves the value alone when the key is missing or
    // empty.
    uint32_t battery = DEFAULT_BATTERY_INTERVAL;
    if (!readNumber(u"INTERVAL", u"BATTERY", battery)) return false;
    _batteryInterval = nonZeroOr(battery, DEFAULT_BATTERY_INTERVAL);
    return loadStringTable();
}

bool VekEnvironment::readPort(const char16_t* section, uint16_t fallback, uint16_t& port) {
    // Read as text, so that an empty entry can be told from a bad one and the error can quote what
    // was written.
    DruString text = _profile.readString(section, u"PORT", DruString(), NUMBER_UNITS);
    port = fallback;
    if (text.isEmpty()) return true;
    uint64_t value = 0;
    // The bound of 65535 lets the cast below keep the whole value; 0 is within that bound and
    // needs its own test.
    if (!DruDecimal::parse(text.view(), 65535, value) || value < 1) {
        return fail(settingText(section, u"PORT", text) + " is not a port: give a whole number from 1 to 65535");
    }
    port = static_cast<uint16_t>(value);
    return true;
}

bool VekEnvironment::readNumber(const char16_t* section, const char16_t* key, uint32_t& value) {
    DruString text = _profile.readString(section, key, DruString(), NUMBER_UNITS);
    if (text.isEmpty()) return true;
    if (!VekStringTable::toUint32(text, value)) {
        return fail(settingText(section, key, text) + " is not a number: give a whole number");
    }
    return true;
}

bool VekEnvironment::loadStringTable() {
    const DruString none;
    DruString path = _profile.readString(u"STRING", u"PATH", none, PATH_UNITS);
    DruString language = _profile.readString(u"STRING", u"LANGUAGE", none, LANGUAGE_UNITS);
    const std::string named = "(" + settingText(u"STRING", u"PATH", path) + ")";

    std::vector<char> bytes;
    std::string why;
    if (!readWholeFile(path, bytes, why)) {
        return fail("string table open error: " + path.toUtf8() + ": " + why + " " + named);
    }
    std::map<uint32_t, DruString> configured;
    if (!JodJsonParser<98>::parseJson(bytes.data(), bytes.size(), language, configured)) {
        return fail("string table parsing error: " + path.toUtf8() + " is not one well-formed JSON text " + named);
    }
    // Tested before the shipped texts are merged in, since the merge would fill the map and hide a
    // wrong LANGUAGE setting.
    if (configured.empty()) {
        return fail("empty string table: " + path.toUtf8() + " has no texts for the language \"" +
                    language.toUtf8() + "\" (" + settingText(u"STRING", u"LANGUAGE", language) + ")");
    }
    // A text the configured table lacks is the shipped English one: no log row or mail goes out
    // without its text.
    size_t lacking = 0;
    std::map<uint32_t, DruString> shipped;
    const std::string_view english = VekShippedStrings::json();
    JodJsonParser<98>::parseJson(english.data(), english.size(), DruString(u"en"), shipped);
    for (auto& [number, text] : shipped) {
        // emplace adds a text only when its number is absent, so configured texts win. With 1 and
        // 2 configured and 1, 2 and 3 shipped, only 3 is added and lacking becomes 1. The
        // moved-from texts are not read again; just the size of shipped is used below.
        if (configured.emplace(number, std::move(text)).second) ++lacking;
    }
    // Every failure returns before this assignment, so a failed load leaves the earlier table in
    // place.
    stringTable = std::move(configured);
    if (lacking > 0) {
        report(("string table " + path.toUtf8() + " lacks " + std::to_string(lacking) + " of the " +
                std::to_string(shipped.size()) + " texts the service writes (language \"" + language.toUtf8() +
                "\"); the shipped English texts stand in for them")
                   .c_str());
    }
    return true;
}

// A socket takes precedence over the host. With the working directory /srv/app, "run/db.sock"
// becomes "/srv/app/run/db.sock"; the directory is looked up at each call, and if that fails the
// relative path is returned as it stands.
DruString VekEnvironment::dbServer() const {
    if (_dbSocket.isEmpty()) return _dbHost;
    if (_dbSocket[0] == u'/') return _dbSocket;
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr) return _dbSocket;
    return DruString(std::string(folder) + "/" + _dbSocket.toUtf8());
}

// The value is written unchecked and limited only when load reads it again: a saved 0 comes back
// as the default of 10.
void VekEnvironment::saveBatteryInterval(int32_t value) {
    _profile.writeString(u"INTERVAL", u"BATTERY", DruString::withFormat(u"%d", value));
}

} // namespace Uvra
