#pragma once

#include "JsonBody.h"

#include <cstdint>

namespace Uvra {

class VekBackEndServer;

// The console's settings of the whole fleet: which printer statuses are mailed and to whom, the
// SMTP account of the mail sender, the IP-address-to-location list (and its application to every
// printer), and the rounds between the alive checker's battery requests.
//
// Each change is stored first and made in memory only once it is stored, so a refused write
// leaves the server as it was and a reload after a reconnect reads what is in force; the server's
// settings change lock is held from the write to the change of memory. A change that is made
// writes one log row (log type 4) for the acting user, the authenticated console user. Request
// bodies carry passwords and are never logged; the SMTP password is stored protected.
//
// Stateless: made per call on the web front end's thread; the server must outlive it.
class VekFleetSettingsOperations {
public:
    // Log events (string-table texts).
    static constexpr uint32_t TEXT_NOTIFY_CHANGED = 600;
    static constexpr uint32_t TEXT_SMTP_CHANGED = 601;
    static constexpr uint32_t TEXT_LOCATIONS_APPLIED = 603;
    static constexpr uint32_t TEXT_LOCATIONS_REPLACED = 604;
    // Battery intervals below this are used; the service ignores larger ones at its start.
    static constexpr int64_t BATTERY_INTERVAL_LIMIT = 1000;

    explicit VekFleetSettingsOperations(VekBackEndServer& server) : _server(server) {}

    // {"flag", "status": [...], "taguser": [{"tag", "user": [...]}]}: the 15 notify flags and the
    // recipients, stored together.
    bool updateNotifyEmail(JsonBody body, uint64_t actingUser);
    // The SMTP row; the next mail uses it.
    bool updateSmtp(JsonBody body, uint64_t actingUser);
    // {"list": [{"ip", "location"}]}: the IP-location list replaced.
    bool updateIpLocations(JsonBody body, uint64_t actingUser);
    // The stored IP-location list read again and applied to every listed printer: a printer
    // whose address has another location (none when no entry matches) takes it, in its row and
    // in the printer list.
    bool reapplyIpLocations(JsonBody body, uint64_t actingUser);
    // {"battery": "n"} (name in any letter case; the last one counts): 0 to 999 is used at once
    // and written to ENV.INI for the next start; 0 then, -1 (nothing changed) for anything else.
    int32_t setBatteryInterval(JsonBody body, uint64_t actingUser);

private:
    VekBackEndServer& _server;
};

}  // namespace Uvra
