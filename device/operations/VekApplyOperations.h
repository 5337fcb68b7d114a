#pragma once

#include "JsonBody.h"
#include "PrinterRecord.h"
#include "ProfileSettings.h"
#include "ResourceRecord.h"

#include <cstdint>
#include <vector>

namespace Uvra {

class VekBackEndServer;

// Profiles and single resources applied to a list of printers, or to the printers of a list of
// tags. Each target printer gets an inquiry of its own holding, in this order: the profile's
// setting commands (when its settings are enabled) for the groups that differ from the
// printer's stored ones, its files, a label printer's command frame, and the report requests of
// the changed groups; its first message is sent at once. A resource push is one file.
//
// Every target printer's outcome is logged for the acting user: the files and the command
// queued, a printer that is offline, one of another kind than the profile, or a file that could
// not be pushed (VekFilePushes). The result of a list operation is that of its last target
// printer (an inquiry number, or -1), or -1 when nothing could be started; a printer named twice
// (by the list, or by two of its tags) is served once.
//
// The acting user is passed in: the authenticated console user, or the schedule's (0 for none)
// when a schedule goes on from a socket worker's thread. Stateless: made per call on the calling
// thread; the server must outlive it.
class VekApplyOperations {
public:
    // Log events (string-table texts).
    static constexpr uint32_t TEXT_PROFILE_COMMAND_SENT = 70;
    static constexpr uint32_t TEXT_PROFILE_RESOURCE_QUEUED = 71;
    static constexpr uint32_t TEXT_PROFILE_PRINTER_OFFLINE = 72;
    static constexpr uint32_t TEXT_RESOURCE_QUEUED = 108;
    static constexpr uint32_t TEXT_RESOURCE_PRINTER_OFFLINE = 109;
    static constexpr uint32_t TEXT_PROFILE_OTHER_KIND = 136;
    static constexpr uint32_t PROFILE_COMMAND_TIMEOUT_MS = 30000;
    // The last share of a profile's time-out, after everything it queued.
    static constexpr uint32_t PROFILE_EXTRA_MS = 30000;

    explicit VekApplyOperations(VekBackEndServer& server) : _server(server) {}

    // {"profile_id", "printer_id": [...]} and {"profile_id", "tag_id": [...]}.
    int32_t applyProfileToPrinters(JsonBody body, uint64_t actingUser);
    int32_t applyProfileToTags(JsonBody body, uint64_t actingUser);
    // {"resource_id", "printer_id": [...]} and {"resource_id", "tag_id": [...], "dest"} ("and":
    // the printers that carry every tag; any other word: those that carry one of them).
    int32_t pushResourceToPrinters(JsonBody body, uint64_t actingUser);
    int32_t pushResourceToTags(JsonBody body, uint64_t actingUser);

    // One printer: its inquiry number, or -1 when it is unknown or offline or a file could not
    // be pushed (whatever was queued before is then left to expire).
    int32_t applyProfileToPrinter(const ProfileSettings& profile, uint64_t printerKey, uint64_t actingUser);
    // A resource of any type by its kind: images, firmware, the other files.
    int32_t pushAnyResource(const ResourceRecord& resource, uint64_t printerKey, uint64_t actingUser);
    // Fonts, templates and configuration files; images (TYPE 4 only); firmware (TYPE 3 only).
    int32_t pushResource(const ResourceRecord& resource, uint64_t printerKey, uint64_t actingUser);
    int32_t pushImage(const ResourceRecord& resource, uint64_t printerKey, uint64_t actingUser);
    int32_t pushFirmware(const ResourceRecord& resource, uint64_t printerKey, uint64_t actingUser);

    // The profile with its settings rows and resources; false when a read fails.
    bool loadProfile(uint64_t profileKey, ProfileSettings& out);

private:
    enum class FileKind { OTHER, IMAGE, FIRMWARE };
    // Applies the profile to each printer of its kind; the last one's result.
    int32_t applyToEach(const ProfileSettings& profile, const std::vector<uint64_t>& printerKeys, uint64_t actingUser);
    int32_t pushToEach(uint32_t resourceId, const std::vector<uint64_t>& printerKeys, uint64_t actingUser);
    int32_t pushOne(const ResourceRecord& resource, uint64_t printerKey, uint64_t actingUser, FileKind kind);
    // Queues the profile's setting commands; the report requests of the queued groups, in order.
    std::vector<uint16_t> queueSettings(const ProfileSettings& profile, const PrinterRecord& printer, const PrinterBaseRecord& stored,
                       uint32_t inquiry);
    bool queueFiles(const ProfileSettings& profile, const PrinterRecord& printer, uint32_t inquiry, uint64_t actingUser);
    void queueCommandFrame(const ProfileSettings& profile, const PrinterRecord& printer, uint32_t inquiry,
                           uint64_t actingUser);
    // Keeps the first of each key, in order.
    static std::vector<uint64_t> once(const std::vector<uint64_t>& keys);

    VekBackEndServer& _server;
};

}  // namespace Uvra
