#pragma once

#include <cstdint>

#include "DruObject.h"
#include <string>

#include "DruString.h"
#include "ProfileFile.h"

namespace Uvra {

// The service's configuration, read once at start-up from "./ENV.INI" (relative to
// the working directory, which is the executable's folder), and the loading of
// the string table that it names. Made and loaded on the service thread before
// any other component exists; afterwards only read. Its text form is empty: the
// database password is never printed.
class VekEnvironment : public DruObject {
public:
    static constexpr uint16_t DEFAULT_BACK_END_PORT = 10090;
    static constexpr uint16_t DEFAULT_FRONT_END_PORT = 10080;
    static constexpr uint32_t DEFAULT_BATTERY_INTERVAL = 10;
    static constexpr const char16_t* DEFAULT_RESOURCE_FOLDER = u"resources";

    // Reads "./ENV.INI".
    VekEnvironment();
    // Reads the given profile file instead (tests).
    explicit VekEnvironment(const DruString& profilePath);
    ~VekEnvironment() override;

    // Reads every key into the members, then loads the string table. False, with
    // the cause on the diagnostic output, when ENV.INI is missing or cannot be read,
    // a port is not a whole number from 1 to 65535 or the battery interval is not a
    // number (the line names section, key and value), or the string table failed: the
    // service cannot run without its settings and texts. A key that is missing or
    // empty takes its default.
    bool load();
    // Reads [STRING] "PATH" and "LANGUAGE" and fills the process-wide string
    // table from that file. False, after writing "string table open error",
    // "string table parsing error" or "empty string table" (each followed by the
    // file and the reason) to the diagnostic output, when the file cannot be read,
    // is not one JSON text, or gives no text for the language. A text of the shipped
    // English table (`VekShippedStrings`) that the file lacks is taken from there,
    // and one line says how many.
    bool loadStringTable();
    // Writes the value ("%d") back as [INTERVAL] "BATTERY"; the member keeps its
    // value until the next start. Any thread; failures are not reported.
    void saveBatteryInterval(int32_t value);

    const DruString& dbHost() const { return _dbHost; }
    const DruString& dbUser() const { return _dbUser; }
    const DruString& dbPassword() const { return _dbPassword; }
    const DruString& dbName() const { return _dbName; }
    // [DB] "SOCKET": the unix socket of a server on this machine; empty when not set.
    const DruString& dbSocket() const { return _dbSocket; }
    // The server the database manager reaches: the socket when one is set (a relative path
    // resolves against the working directory), else the host.
    DruString dbServer() const;
    uint16_t backEndPort() const { return _backEndPort; }
    uint16_t frontEndPort() const { return _frontEndPort; }
    uint32_t batteryInterval() const { return _batteryInterval; }
    // The line that made `load` fail (empty when it did not).
    const std::string& problem() const { return _problem; }
    // Whether ENV.INI names a database: [DB] "DBNAME" is present and not empty.
    bool hasDatabaseName() const { return !_dbName.isEmpty(); }
    // [RESOURCE] "FOLDER": where uploaded resources are kept and images converted; a relative
    // folder lies in the working directory (the service's home). Default "resources".
    const DruString& resourceFolder() const { return _resourceFolder; }

private:
    // Writes one line of diagnostics (the platform's stand-in for the debugger output).
    static void report(const char* text);
    // Reports the line, keeps it as the problem, and gives false.
    bool fail(const std::string& text);
    // [section] "PORT": the fallback when missing or empty; false (after `fail`) when it is
    // not a whole number from 1 to 65535.
    bool readPort(const char16_t* section, uint16_t fallback, uint16_t& port);
    // A whole number (an optional "-" and digits, within 32 bits; "-n" is 2^32 - n); `value`
    // kept when the key is missing or empty; false (after `fail`) when it is no number.
    bool readNumber(const char16_t* section, const char16_t* key, uint32_t& value);

    ProfileFile _profile;
    DruString _dbHost;
    DruString _dbUser;
    DruString _dbPassword;
    DruString _dbName;
    DruString _dbSocket;
    std::string _problem;
    uint16_t _backEndPort = DEFAULT_BACK_END_PORT;
    uint16_t _frontEndPort = DEFAULT_FRONT_END_PORT;
    uint32_t _batteryInterval = DEFAULT_BATTERY_INTERVAL; // holds a 16-bit value
    DruString _resourceFolder;
};

} // namespace Uvra
