#include "VekEnvironment.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "DruFile.h"
#include "JodJsonParser.h"
#include "VekStringTable.h"

namespace Uvra {

namespace {

constexpr uint32_t DB_TEXT_UNITS = 64;
constexpr uint32_t PATH_UNITS = 256;
constexpr uint32_t LANGUAGE_UNITS = 32;
// The string table is a local file, but still read into memory whole.
constexpr int64_t MAX_STRING_TABLE_BYTES = 64 * 1024 * 1024;

uint16_t nonZeroOr(uint32_t value, uint16_t fallback) {
    uint16_t low = static_cast<uint16_t>(value & 0xFFFF);
    return low != 0 ? low : fallback;
}

// The whole file, or false when it cannot be opened or read.
bool readWholeFile(const DruString& path, std::vector<char>& bytes) {
    DruFile file;
    if (!file.open(path, false)) return false;
    bool ok = file.seek(0, DruFile::FROM_END);
    int64_t length = ok ? file.tell() : -1;
    ok = ok && length >= 0 && length <= MAX_STRING_TABLE_BYTES && file.seek(0, DruFile::FROM_START);
    if (ok) bytes.assign(static_cast<size_t>(length), '\0');
    size_t done = 0;
    while (ok && done < bytes.size()) {
        int32_t n = file.read(bytes.data() + done, static_cast<int32_t>(bytes.size() - done));
        if (n <= 0) break; // a file that shrank meanwhile keeps what was read
        done += static_cast<size_t>(n);
    }
    file.close();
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
        return fail(("ENV.INI not found: " + path + " (the settings file in the service's folder)").c_str());
    }
    {
        DruFile file;
        if (!file.open(_profile.path(), false)) {
            return fail(("ENV.INI cannot be read: " + path).c_str());
        }
        file.close();
    }
    if (_profile.isReadableByOthers()) {
        report("warning: ENV.INI holds the database password and is readable by other users; "
               "restrict it to its owner (chmod 600)");
    }
    const DruString none;
    _dbHost = _profile.readString(u"DB", u"IP", none, DB_TEXT_UNITS);
    _dbUser = _profile.readString(u"DB", u"ID", none, DB_TEXT_UNITS);
    _dbPassword = _profile.readString(u"DB", u"PWD", none, DB_TEXT_UNITS);
    _dbName = _profile.readString(u"DB", u"DBNAME", none, DB_TEXT_UNITS);
    _dbSocket = _profile.readString(u"DB", u"SOCKET", none, PATH_UNITS);
    _backEndPort = nonZeroOr(_profile.readInt(u"BACK_END", u"PORT", 0), DEFAULT_BACK_END_PORT);
    _frontEndPort = nonZeroOr(_profile.readInt(u"FRONT_END", u"PORT", 0), DEFAULT_FRONT_END_PORT);
    _resourceFolder = _profile.readString(u"RESOURCE", u"FOLDER", DruString(DEFAULT_RESOURCE_FOLDER), PATH_UNITS);
    if (_resourceFolder.isEmpty()) _resourceFolder = DruString(DEFAULT_RESOURCE_FOLDER);
    _batteryInterval = nonZeroOr(_profile.readInt(u"INTERVAL", u"BATTERY", DEFAULT_BATTERY_INTERVAL),
                                 DEFAULT_BATTERY_INTERVAL);
    return loadStringTable();
}

bool VekEnvironment::loadStringTable() {
    const DruString none;
    DruString path = _profile.readString(u"STRING", u"PATH", none, PATH_UNITS);
    DruString language = _profile.readString(u"STRING", u"LANGUAGE", none, LANGUAGE_UNITS);

    std::vector<char> bytes;
    if (!readWholeFile(path, bytes)) {
        return fail("string table open error");
    }
    if (!JodJsonParser<98>::parseJson(bytes.data(), bytes.size(), language, stringTable)) {
        return fail("string table parsing error");
    }
    if (stringTable.empty()) {
        return fail("empty string table");
    }
    return true;
}

DruString VekEnvironment::dbServer() const {
    if (_dbSocket.isEmpty()) return _dbHost;
    if (_dbSocket[0] == u'/') return _dbSocket;
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr) return _dbSocket;
    return DruString(std::string(folder) + "/" + _dbSocket.toUtf8());
}

void VekEnvironment::saveBatteryInterval(int32_t value) {
    _profile.writeString(u"INTERVAL", u"BATTERY", DruString::withFormat(u"%d", value));
}

} // namespace Uvra
