#pragma once

#include "DruString.h"
#include "JsonBody.h"
#include "ScheduleRecord.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Uvra {

class Packet;
class VekBackEndServer;

// Schedules sent to printers. A due schedule sends each of its target printers (those carrying
// one of its tags, or every one of them for "and") a schedule start (3203): the schedule block
// and the list of the kinds of content it sends, sealed with the printer's session cipher. A
// power-on schedule is offered to its printers (3200) until each confirms it (3201). A printer
// that restarts names its power-on schedule (3202) and gets its schedule start; a printer that
// answers a start with "execute" (3204) gets the schedule's profile or resources pushed through
// the profile and resource operations, each logged.
//
// The schedule block is 16 bytes: the printer key and the schedule key, little endian. A block
// a printer sends back must be 16 bytes, every length before it must fit what follows, and its
// printer key must be the printer of the session it came on; anything else is refused and
// written to the service's log, and nothing is stored or sent.
//
// Log rows (log type 3) name no user: the schedule's work is nobody's at the console. Stateless:
// made per call on the scheduler's thread, a socket worker's or the web front end's; the server
// must outlive it.
class VekScheduleOperations {
public:
    // Log events (string-table texts).
    static constexpr uint32_t TEXT_START_SENT = 87;
    static constexpr uint32_t TEXT_PROFILE_APPLIED = 88;
    static constexpr uint32_t TEXT_RESOURCE_APPLIED = 89;
    static constexpr uint32_t TEXT_NOT_STARTED = 90;
    static constexpr uint32_t TEXT_RESTARTED = 91;
    static constexpr uint32_t TEXT_POWER_ON_REGISTERED = 92;
    static constexpr uint32_t TEXT_PRINTER_OFFLINE = 95;
    static constexpr uint32_t TEXT_CONTINUATION_FAILED = 96;
    static constexpr uint32_t TEXT_INTERNAL_FAILURE = 999;
    static constexpr uint32_t SCHEDULE_TIMEOUT_MS = 30000;
    static constexpr uint32_t BLOCK_SIZE = 16;

    explicit VekScheduleOperations(VekBackEndServer& server) : _server(server) {}

    // The scheduler's calls: a due run, and one offer of a power-on schedule (nothing for a
    // printer that is offline).
    void runSchedule(uint64_t scheduleKey);
    void registerPowerOnSchedule(uint64_t printerKey, uint64_t scheduleKey);
    // The printer said "execute": its profile, or each of its resources, is applied to the
    // printer. False when the schedule cannot be read or an item could not be applied.
    bool continueSchedule(uint64_t printerKey, uint64_t scheduleKey);

    // The console's suspend and resume: flat body "schedule_id". The stored suspension changes
    // first, the scheduler's after it; the number of a completed inquiry, or -1 when the key is
    // missing or no number, or the database refused the change.
    int32_t suspendSchedule(JsonBody body, uint64_t actingUser);
    int32_t resumeSchedule(JsonBody body, uint64_t actingUser);

    // The printer's schedule messages: read and checked on the worker that received them, their
    // database work (the schedule, the power-on rows, the continuation) done on the device
    // facade's schedule thread.
    void onScheduleRegistered(int32_t handle, Packet& packet);  // 3201
    void onPrinterRestarted(int32_t handle, Packet& packet);    // 3202
    void onScheduleStarted(int32_t handle, Packet& packet);     // 3204

    // The 16-byte block of a printer and a schedule.
    static std::vector<uint8_t> scheduleBlock(uint64_t printerKey, uint64_t scheduleKey);
    // The kinds of content the schedule sends as the text sealed into a schedule start.
    DruString scheduleListText(ScheduleRecord& schedule);

private:
    // Reads a block that must be the whole body (3201, 3202); false, with a line in the log,
    // when it is not 16 bytes or names another printer than the session's.
    bool readOwnBlock(int32_t handle, Packet& packet, uint64_t& printerKey, uint64_t& scheduleKey);
    // Seals the list for the session and sends it as a schedule start on a new inquiry; false
    // when the session has gone.
    bool sendScheduleStart(int32_t handle, const std::vector<uint8_t>& block, const DruString& list);
    // The schedule key of the body; the number of a completed inquiry once `change` stored it.
    int32_t changeSuspension(JsonBody body, const std::function<bool(uint64_t)>& change);

    VekBackEndServer& _server;
};

}  // namespace Uvra
