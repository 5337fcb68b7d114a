/*
 * Starts schedules on printers and carries them on once a printer agrees. runSchedule sends the
 * tagged printers a start message holding a 16-byte block (printer key, schedule key) and an
 * encrypted list of the schedule's files; the answer arrives in onScheduleStarted, and only
 * "execute" leads to continueSchedule, which passes the resources or the profile to
 * VekApplyOperations. Incoming messages are checked on the calling thread, which includes that the
 * block names the sender's own printer, and the database reads then follow as jobs on the schedule
 * thread. Suspending and resuming change the database first and the scheduler second.
 */
#include "VekScheduleOperations.h"

#include "DeviceReportReaders.h"
#include "DruDecimal.h"
#include "DruJsonText.h"
#include "DruLittleEndian.h"
#include "DruRateLimitedLog.h"
#include "FleetRequestParsers.h"
#include "LogEntry.h"
#include "Packet.h"
#include "PrinterRecord.h"
#include "VekApplyOperations.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndMessageId.h"
#include "VekBackEndServer.h"
#include "VekCommandBody.h"
#include "VekDeviceManager.h"
#include "VekInquiryQueue.h"
#include "VekScheduler.h"
#include "VekStringTable.h"

#include <functional>
#include <map>
#include <string>

namespace Uvra {

namespace {

// The function and line that the failed-continuation row names, as the console's texts expect.
const char16_t* const CONTINUATION_PLACE = u"Uvra::VekBackEndServer::onReceive_JOD_RESPONSE_SCHEDULE_START";
constexpr int32_t CONTINUATION_LINE = 2961;

// A printer that keeps sending bad blocks, or blocks naming another printer, writes one line
// every ten seconds, not one per block.
void refuse(int32_t handle, const char* what)
{
    // One limiter serves all handles and reasons, so a refusal may go unwritten when another
    // printer's line came less than 10000 ms before.
    static DruRateLimitedLog lines(10000);
    lines.write("handle " + std::to_string(handle) + " sent a schedule message with " + what + "; refused");
}

// The schedule message's database work, on the device facade's schedule thread: no I/O worker
// waits for it. Only what is beyond the thread's bound is dropped, with a line in the log.
void runOnScheduleThread(VekBackEndServer& server, int32_t handle, std::function<void(VekScheduleOperations&)> work)
{
    // The job keeps the server's address and builds its own VekScheduleOperations, because the
    // caller's object may be gone when the job runs. The server must outlive the queued jobs.
    VekBackEndServer* owner = &server;
    const bool taken = server.runScheduleJob([owner, work = std::move(work)] {
        // Stops exceptions inside the job, so that one failed message does not disturb the thread
        // that runs the later ones.
        try {
            VekScheduleOperations operations(*owner);
            work(operations);
        } catch (...) {
            // The session went away meanwhile; the job's work is its own.
        }
    });
    if (!taken) {
        // A limiter separate from that of refuse, so a flood of bad blocks does not hide the news
        // that jobs are being dropped.
        static DruRateLimitedLog lines(10000);
        lines.write("schedule message of handle " + std::to_string(handle) + " dropped: the schedule jobs are full");
    }
}

// The related key is passed apart from the others because it differs by event: mostly the
// schedule, but the printer for a power-on registration. Profile and resource stay 0 when the
// event concerns neither.
LogEntry scheduleEntry(uint64_t related, uint64_t printerKey, uint64_t scheduleKey, uint64_t profileKey = 0,
                       uint32_t resourceId = 0)
{
    return {.related = related, .printer = printerKey, .profile = profileKey, .schedule = scheduleKey,
            .resource = resourceId};
}

}  // namespace

// Builds the 16 bytes that readOwnBlock takes apart again, so key order and byte order must stay
// in step with it. Printer 1 and schedule 2 give 01, seven zero bytes, 02, seven zero bytes.
std::vector<uint8_t> VekScheduleOperations::scheduleBlock(uint64_t printerKey, uint64_t scheduleKey)
{
    std::vector<uint8_t> block;
    DruLittleEndian::append64(block, printerKey);
    DruLittleEndian::append64(block, scheduleKey);
    return block;
}

// May fill in schedule.profileKey, which is why the record is not const. Without a database the
// result is the list text for an empty list, not an empty string.
DruString VekScheduleOperations::scheduleListText(ScheduleRecord& schedule)
{
    VekBackEndDbManager* database = _server.services().database.get();
    if (database == nullptr) return writeScheduleList(DruString());
    // The schedule row does not carry its profile: the profile's files are among the kinds sent.
    if (schedule.SCHEDULE_SRC == u"profiles" && schedule.profileKey == 0)
        database->selectProfileKeysOfSchedule(schedule.SCHEDULE_KEY, schedule.profileKey);
    // The resource list is escaped for JSON before writeScheduleList receives it.
    return writeScheduleList(DruJsonText::escape(database->scheduleResourceList(schedule)));
}

// True only when the message went out at once; any other outcome is false. The block must hold at
// least 8 bytes, as the printer key is read back from its start. A handle of -1 is refused here,
// so callers may pass the result of a look-up untested.
bool VekScheduleOperations::sendScheduleStart(int32_t handle, const std::vector<uint8_t>& block, const DruString& list)
{
    VekInquiryQueue* inquiries = _server.services().inquiries.get();
    if (inquiries == nullptr || handle == -1) return false;
    std::vector<uint8_t> sealed;
    // Encryption needs the live session and comes before the inquiry is opened, so a session that
    // has ended leaves no unused inquiry.
    try {
        _server.encryptPayload(handle, list, sealed);
    } catch (...) {
        return false;  // the session ended since its handle was looked up
    }
    std::vector<uint8_t> body;
    // The 8 covers the two 4-byte lengths. A 16-byte block and 40 sealed bytes make 4 + 16 + 4 +
    // 40 = 64, the layout that onScheduleStarted expects in the answer.
    body.reserve(8 + block.size() + sealed.size());
    DruLittleEndian::append32(body, static_cast<uint32_t>(block.size()));
    body.insert(body.end(), block.begin(), block.end());
    DruLittleEndian::append32(body, static_cast<uint32_t>(sealed.size()));
    body.insert(body.end(), sealed.begin(), sealed.end());
    const uint64_t printerKey = DruLittleEndian::read64(block.data());
    // User 0: a schedule start is not tied to a console user.
    const uint32_t inquiry = inquiries->open(printerKey, 0);
    inquiries->pushBytes(inquiry, printerKey, JOD_SCHEDULE_START, std::move(body), SCHEDULE_TIMEOUT_MS);
    return _server.trySendNextInquiryMessage(handle, inquiry, printerKey) == VekBackEndServer::SendOutcome::SENT;
}

// ---- the scheduler's calls

void VekScheduleOperations::runSchedule(uint64_t scheduleKey)
{
    // Either query failing ends the run before anything is sent or logged. After that each printer
    // stands alone: one that cannot be reached gets its log row and the loop goes on.
    VekBackEndDbManager* database = _server.services().database.get();
    VekDeviceManager* devices = _server.services().devices.get();
    if (database == nullptr || devices == nullptr) return;
    ScheduleRecord schedule;
    std::map<DruString, DruString> targets;  // decimal printer key -> its tags of the schedule
    if (!database->selectSchedule(scheduleKey, schedule) || !database->selectTagPrintersOfSchedule(scheduleKey, targets))
        return;
    // An "and" schedule keeps only printers that carry all of its tags; for other values each
    // printer found stays a target. The tags are compared as joined text: with tags 3 and 12,
    // every is "312", and a printer whose text is "3" is dropped. This relies on
    // selectTagPrintersOfSchedule joining them in the same order with nothing between.
    if (schedule.SCHEDULE_DEST == u"and") {
        std::vector<uint32_t> tags;
        // If the tags cannot be read the run stops, rather than starting on printers that carry
        // only some of them.
        if (!database->selectTagIdsOfSchedule(scheduleKey, tags)) return;
        DruString every;
        for (uint32_t tag : tags) every.appendFormat(u"%u", tag);
        std::erase_if(targets, [&every](const auto& target) { return target.second != every; });
    }
    // Built once, since it depends on the schedule alone; sendScheduleStart encrypts it anew for
    // each session.
    const DruString list = scheduleListText(schedule);
    for (const auto& [keyText, tags] : targets) {
        uint64_t printerKey = 0;
        if (!DruDecimal::parse(keyText.view(), UINT64_MAX, printerKey)) continue;  // as the database wrote it
        const int32_t handle = devices->handleOfKey(printerKey);
        // Every failure to send is logged as the printer being offline, including a session that
        // ended after its handle was found.
        if (!sendScheduleStart(handle, scheduleBlock(printerKey, scheduleKey), list)) {
            database->queueScheduleLog(scheduleEntry(scheduleKey, printerKey, scheduleKey),
                                       stringTableText(TEXT_PRINTER_OFFLINE));
            continue;
        }
        database->queueScheduleLog(scheduleEntry(scheduleKey, printerKey, scheduleKey),
                                   stringTableText(TEXT_START_SENT));
    }
}

// Sends the bare block, without the lengths and sealed list of a start message. The scheduler's
// entry is not touched here: it goes when the printer's confirmation reaches onScheduleRegistered,
// so an unanswered registration stays in place.
void VekScheduleOperations::registerPowerOnSchedule(uint64_t printerKey, uint64_t scheduleKey)
{
    const VekBackEndServer::Services& services = _server.services();
    if (!services.devices || !services.database || !services.inquiries) return;
    PrinterRecord printer;
    if (!services.devices->findByKey(printerKey, printer) || printer.sessionHandle == -1) return;
    const uint32_t inquiry = services.inquiries->open(printerKey, 0);
    services.inquiries->pushBytes(inquiry, printerKey, JOD_SCHEDULE_REGISTER, scheduleBlock(printerKey, scheduleKey),
                                  SCHEDULE_TIMEOUT_MS);
    if (_server.trySendNextInquiryMessage(printer.sessionHandle, inquiry, printerKey) !=
        VekBackEndServer::SendOutcome::SENT)
        return;
    // Reached only after the message was sent, so the row does not appear for an attempt that
    // failed.
    services.database->queueScheduleLog(scheduleEntry(printerKey, printerKey, scheduleKey),
                                        stringTableText(TEXT_POWER_ON_REGISTERED), printer.NAME);
}

// ---- the continuation after "execute"

bool VekScheduleOperations::continueSchedule(uint64_t printerKey, uint64_t scheduleKey)
{
    // True means that the pushes were started, not that the printer has finished them. On false
    // the caller adds an internal-failure row of its own, after any row written here.
    VekBackEndDbManager* database = _server.services().database.get();
    VekDeviceManager* devices = _server.services().devices.get();
    ScheduleRecord schedule;
    if (database == nullptr || devices == nullptr || !database->selectSchedule(scheduleKey, schedule)) return false;
    const DruString name = devices->nameOfKey(printerKey);
    VekApplyOperations apply(_server);
    if (schedule.SCHEDULE_SRC != u"profiles") {
        std::vector<uint32_t> resources;
        if (!database->selectResourceIdsOfSchedule(scheduleKey, resources)) return false;
        // Resources are pushed in the order of the query and the first failure ends the schedule.
        // With 5, 6 and 7 where 6 fails, the rows read applied 5, applied 6, failed 6, and 7 is
        // not tried. The applied row is queued before its push, so a failure always follows it. An
        // empty list gives true.
        for (uint32_t resourceId : resources) {
            database->queueScheduleLog(scheduleEntry(scheduleKey, printerKey, scheduleKey, 0, resourceId),
                                       stringTableText(TEXT_RESOURCE_APPLIED), name);
            // The apply operations take a command body, so one is written that names this single
            // resource and printer; the 0 passed with it stands in the place of the acting user.
            const std::string body = writeResourcePrinters(ResourcePrinters{resourceId, {printerKey}}).toUtf8();
            if (apply.pushResourceToPrinters(JsonBody(body), 0) == NO_INQUIRY) {
                database->queueScheduleLog(scheduleEntry(scheduleKey, printerKey, scheduleKey, 0, resourceId),
                                           stringTableText(TEXT_CONTINUATION_FAILED), name);
                return false;
            }
        }
        return true;
    }
    uint64_t profileKey = 0;
    // A failed query ends without a row here, while a query that works but finds no profile leaves
    // the key at 0 and is logged as a failed continuation.
    if (!database->selectProfileKeysOfSchedule(scheduleKey, profileKey)) return false;
    if (profileKey == 0) {
        database->queueScheduleLog(scheduleEntry(scheduleKey, printerKey, scheduleKey),
                                   stringTableText(TEXT_CONTINUATION_FAILED), name);
        return false;
    }
    const std::string body = writeProfilePrinters(ProfilePrinters{profileKey, {printerKey}}).toUtf8();
    database->queueScheduleLog(scheduleEntry(scheduleKey, printerKey, scheduleKey, profileKey),
                               stringTableText(TEXT_PROFILE_APPLIED), name);
    if (apply.applyProfileToPrinters(JsonBody(body), 0) != NO_INQUIRY) return true;
    database->queueScheduleLog(scheduleEntry(scheduleKey, printerKey, scheduleKey, profileKey),
                               stringTableText(TEXT_CONTINUATION_FAILED), name);
    return false;
}

// ---- suspend and resume

int32_t VekScheduleOperations::changeSuspension(JsonBody body, const std::function<bool(uint64_t)>& change)
{
    // Shared frame of suspend and resume: it reads "schedule_id", lets change do the work and
    // answers with a completed inquiry, as no printer is involved. The queue is tested before
    // change runs, so nothing is stored when no number could be returned.
    VekInquiryQueue* inquiries = _server.services().inquiries.get();
    VekCommandBody command;
    uint64_t scheduleKey = 0;
    if (inquiries == nullptr || !command.parse(body) || !command.unsignedMember(u"schedule_id", scheduleKey) ||
        !change(scheduleKey))
        return NO_INQUIRY;
    return static_cast<int32_t>(inquiries->openCompleted());
}

int32_t VekScheduleOperations::suspendSchedule(JsonBody body, uint64_t actingUser)
{
    return changeSuspension(body, [&](uint64_t scheduleKey) {
        VekBackEndDbManager* database = _server.services().database.get();
        // The row is stored before the scheduler is told, so a failed insert leaves the running
        // schedule as it was.
        if (database == nullptr || !database->insertScheduleSuspend(scheduleKey, actingUser)) return false;
        // Having no scheduler is not an error: the suspension is stored and the command still
        // succeeds.
        if (std::shared_ptr<VekScheduler> scheduler = _server.scheduler()) scheduler->suspend(scheduleKey);
        return true;
    });
}

int32_t VekScheduleOperations::resumeSchedule(JsonBody body, uint64_t actingUser)
{
    return changeSuspension(body, [&](uint64_t scheduleKey) {
        VekBackEndDbManager* database = _server.services().database.get();
        // Same order as in suspendSchedule: if the row cannot be deleted, the scheduler is not
        // told to resume either.
        if (database == nullptr || !database->deleteScheduleSuspend(scheduleKey, actingUser)) return false;
        if (std::shared_ptr<VekScheduler> scheduler = _server.scheduler()) scheduler->resume(scheduleKey);
        return true;
    });
}

// ---- the printer's schedule messages

bool VekScheduleOperations::readOwnBlock(int32_t handle, Packet& packet, uint64_t& printerKey, uint64_t& scheduleKey)
{
    // The size must be exactly 16, tested before the two 8-byte reads that go straight to the
    // buffer.
    if (packet.remains() != BLOCK_SIZE) {
        refuse(handle, "a block that is not 16 bytes");
        return false;
    }
    const uint8_t* block = packet.buffer() + packet.position();
    printerKey = DruLittleEndian::read64(block);
    scheduleKey = DruLittleEndian::read64(block + 8);
    // A printer may speak only for itself: the server gives 0 when the key does not belong to this
    // session. Both output keys are already written by then, so callers use them only when the
    // result is true.
    if (_server.ownPrinterKeyByKey(handle, printerKey) != 0) return true;
    refuse(handle, "a block naming another printer");
    return false;
}

// Completes what registerPowerOnSchedule began. Removal goes by printer key alone, and the key is
// captured by value because the packet may be gone when the job runs.
void VekScheduleOperations::onScheduleRegistered(int32_t handle, Packet& packet)
{
    uint64_t printerKey = 0, scheduleKey = 0;
    if (!readOwnBlock(handle, packet, printerKey, scheduleKey)) return;
    runOnScheduleThread(_server, handle, [printerKey](VekScheduleOperations& operations) {
        if (std::shared_ptr<VekScheduler> scheduler = operations._server.scheduler())
            scheduler->removePowerOn(printerKey);
    });
}

void VekScheduleOperations::onPrinterRestarted(int32_t handle, Packet& packet)
{
    VekBackEndDbManager* database = _server.services().database.get();
    VekDeviceManager* devices = _server.services().devices.get();
    uint64_t printerKey = 0, scheduleKey = 0;
    // readOwnBlock has to run before scheduleKey is tested, since it fills it. A restarted printer
    // that names schedule 0 has nothing to take up again, so it is neither logged nor answered.
    if (database == nullptr || devices == nullptr || !readOwnBlock(handle, packet, printerKey, scheduleKey) ||
        scheduleKey == 0)
        return;
    runOnScheduleThread(_server, handle, [handle, printerKey, scheduleKey](VekScheduleOperations& operations) {
        VekBackEndDbManager& database = *operations._server.services().database;
        ScheduleRecord schedule;
        // The schedule may have been deleted while the printer restarted; then nothing is sent.
        if (!database.selectSchedule(scheduleKey, schedule)) return;
        database.queueScheduleLog(scheduleEntry(scheduleKey, printerKey, scheduleKey), stringTableText(TEXT_RESTARTED),
                                  operations._server.services().devices->nameOfKey(printerKey));
        // The start goes back on the session that reported the restart, with a list built from the
        // schedule as it is now. If that session has ended, sendScheduleStart returns false and
        // nothing more happens.
        operations.sendScheduleStart(handle, scheduleBlock(printerKey, scheduleKey), operations.scheduleListText(schedule));
    });
}

void VekScheduleOperations::onScheduleStarted(int32_t handle, Packet& packet)
{
    VekBackEndDbManager* database = _server.services().database.get();
    VekDeviceManager* devices = _server.services().devices.get();
    if (database == nullptr || devices == nullptr) return;
    // u32 16, the block, u32 n, n sealed bytes: each length must fit the bytes after it.
    const uint8_t* body = packet.buffer() + packet.position();
    const size_t size = packet.remains();
    // The tests run in this order so that no read passes the end: size < 4 guards the length read
    // and also keeps size - 4 from wrapping. The shortest body accepted is 4 + 16 + 4 = 24 bytes,
    // with no sealed bytes.
    if (size < 4 || DruLittleEndian::read32(body) != BLOCK_SIZE || size - 4 < BLOCK_SIZE + 4) {
        refuse(handle, "a block that is not 16 bytes");
        return;
    }
    const uint32_t sealedSize = DruLittleEndian::read32(body + 4 + BLOCK_SIZE);
    const size_t sealedAt = 8 + BLOCK_SIZE;
    // Compared by subtraction, which cannot wrap because size is at least 24 here. A body of 64
    // bytes allows a sealedSize up to 40, and 41 is refused.
    if (sealedSize > size - sealedAt) {
        refuse(handle, "a length longer than its body");
        return;
    }
    // The block starts after its own 4-byte length, so the keys lie at offsets 4 and 12.
    const uint64_t printerKey = DruLittleEndian::read64(body + 4);
    const uint64_t scheduleKey = DruLittleEndian::read64(body + 12);
    if (_server.ownPrinterKeyByKey(handle, printerKey) == 0) {
        refuse(handle, "a block naming another printer");
        return;
    }
    std::vector<uint8_t> plain;
    try {
        _server.decryptPayload(handle, std::vector<uint8_t>(body + sealedAt, body + sealedAt + sealedSize), plain);
    } catch (...) {
        return;  // the session has gone
    }
    FlatJsonMap members;
    // The parser's result is not needed: text that yields no "schedule" member is handled below
    // like a printer that declined.
    parseFlatJson(plain.data(), static_cast<uint32_t>(plain.size()), members);
    auto answer = members.find(DruString(u"schedule"));
    if (answer == members.end() || answer->second != u"execute") {
        database->queueScheduleLog(scheduleEntry(scheduleKey, printerKey, scheduleKey),
                                   stringTableText(TEXT_NOT_STARTED), devices->nameOfKey(printerKey));
        return;
    }
    runOnScheduleThread(_server, handle, [printerKey, scheduleKey](VekScheduleOperations& operations) {
        PrinterRecord printer;
        // A printer that left the list while the job waited is passed over without a row.
        // Otherwise a false from continueSchedule adds the internal-failure row, whichever step
        // failed.
        if (operations._server.services().devices->findByKey(printerKey, printer) &&
            !operations.continueSchedule(printerKey, scheduleKey))
            operations._server.services().database->queueScheduleLog(
                scheduleEntry(scheduleKey, printerKey, scheduleKey), stringTableText(TEXT_INTERNAL_FAILURE),
                DruString(CONTINUATION_PLACE), CONTINUATION_LINE);
    });
}

}  // namespace Uvra
