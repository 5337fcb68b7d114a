#pragma once

#include "DruRecursiveLock.h"
#include "DruString.h"
#include "IpLocationEntry.h"
#include "JodBackEndMailSender.h"
#include "PrinterRecord.h"
#include "VekCipher.h"
#include "UserTagNotifyEntry.h"
#include "VekBackEndAliveChecker.h"
#include "VekBackEndServerFacade.h"
#include "VekScheduleRunner.h"
#include "VekTransferAllowances.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace Uvra {

class VekBackEndDbManager;
class VekDeviceManager;
class VekInquiryQueue;
class VekLocalScanner;
class VekScheduler;
class VekUserManager;
struct NotifyFlags;

// The device-protocol server: the TCP server on the back-end port that printers connect to, the
// owner of the alive checker and of the notification mail sender, and the object on which device
// operations are called. It keeps each connected printer's status in TB_PRINTER ("authenticating"
// at login, "preparing" for a printer that needs time, "offline" when refused or gone), registers
// new printers, and sends every outgoing message of an inquiry through one path.
//
// It is also the scheduler's runner: due schedules and power-on schedules are sent to printers
// through it (VekScheduleOperations).
//
// The device operations live in classes of their own, each made on the server for one call:
// - the console's changes of a printer's settings, its refreshes and Hox settings
//   (modifyDeviceSettings, refreshDevice, applyHoxSetting, queue...Command):
//   operations/VekDeviceSettingsOperations;
// - one-shot actions on a printer (printConfiguration, factoryReset, calibrate, resetPrinter,
//   requestPrinterStatus, updateFirmware, deleteDevice, and requestInfoAll below):
//   operations/VekMaintenanceOperations;
// - profiles and resources applied to printers or tags (applyProfileTo..., pushResource...,
//   pushImage, pushFirmware): operations/VekApplyOperations, whose file messages are made by
//   operations/VekFilePushes (pushFileResource, pushImageFile, pushFirmwareFile);
// - the fleet's settings (updateNotifyEmail, updateSmtp, updateIpLocations, reapplyIpLocations,
//   the battery interval from the console): operations/VekFleetSettingsOperations;
// - schedules (runSchedule, registerPowerOnSchedule, continueSchedule, suspend/resumeSchedule):
//   operations/VekScheduleOperations; the printers' acknowledgements (collectReceiveReply):
//   operations/VekSendAcknowledgements;
// - the printers' reports: the report families in reports/ (VekBackEndServerReports.cpp);
// - the notify settings and the status mails' decision: VekBackEndServerNotify.cpp;
// - the handshake (registration, login, cipher choice): protocol/VekBackEndServerSession, with
//   the key and registration calls on this server; alive checks, the scheduler and UDP
//   discovery: background/.
//
// Lifetime: the services are set before start(); start() once, stop() once (the destructor stops
// a server still running). Connection callbacks run on the dispatcher's worker threads.
// Locks: _lock guards the notify settings, recipients, IP locations and re-registration grants;
// it is never held while calling out of the server. _settingsChangeLock (see
// settingsChangeLock) comes before the database's call lock and the printer list's lock, which
// come before _lock. An inquiry-send lock (one per connection handle, striped) is held while an
// inquiry's next message is taken, sent and its log row queued; the inquiry queue, the connection
// and the group writer it calls never call back into the server under it, nor wait for another
// thread.
class VekBackEndServer : public VekBackEndServerFacade,
                         private VekBackEndAliveChecker::Target,
                         public VekScheduleRunner {
public:
    struct Services {
        std::shared_ptr<VekBackEndDbManager> database;
        std::shared_ptr<VekDeviceManager> devices;
        std::shared_ptr<VekInquiryQueue> inquiries;
        std::shared_ptr<VekUserManager> users; // login id -> mail address of notify recipients
    };

    static constexpr int32_t NOTIFY_KEY_COUNT = 15;
    static constexpr uint32_t MAX_BATTERY_INTERVAL = 999;
    static constexpr int32_t CONNECTION_TYPE_SLOW = 0x31;
    static constexpr int32_t EMULATION_LABEL = 0x30;
    static constexpr int32_t EMULATION_RECEIPT = 0x40;
    static constexpr int32_t EMULATION_RECEIPT_2 = 0x50;
    // Label printers take message ids of their own; every other family takes the receipt
    // printers' ids.
    static constexpr bool isLabel(int32_t emulation) { return emulation == EMULATION_LABEL; }
    static constexpr uint16_t familyId(int32_t emulation, uint16_t label, uint16_t receipt)
    {
        return isLabel(emulation) ? label : receipt;
    }
    static constexpr uint32_t REQUEST_TIMEOUT_MS = 30000;
    // Serial numbers the console may hold open for re-registration at once.
    static constexpr size_t MAX_REREGISTRATION_GRANTS = 1024;

    VekBackEndServer();
    // A smaller server (tests): sessions, worker threads (0: the default count), idle time-out.
    VekBackEndServer(int32_t sessions, int32_t workers, int32_t idleTimeout);
    ~VekBackEndServer() override;

    // Before start(); the services live as long as the server.
    void setServices(Services services) { _services = std::move(services); }
    // The scanner is made after the server; any thread, any time.
    void setLocalScanner(std::shared_ptr<VekLocalScanner> scanner) { _scanner.store(std::move(scanner)); }
    // Rounds between battery requests; false (nothing changed) above 999.
    bool setBatteryInterval(uint32_t rounds);
    // Where a battery interval changed at run time is written for the next start (ENV.INI);
    // any thread.
    void setBatteryIntervalWriter(std::function<void(int32_t)> writer);
    void writeBatteryInterval(int32_t rounds);
    // The scheduler is made after the server (it runs its schedules through it, holding it as its
    // runner, so the server holds it weakly); any thread, any time. Until it is set, power-on
    // confirmations and suspensions reach no scheduler.
    void setScheduler(const std::shared_ptr<VekScheduler>& scheduler) { _scheduler.store(scheduler); }
    std::shared_ptr<VekScheduler> scheduler() { return _scheduler.load().lock(); }

    // Listens on the port (SocketException when it cannot), runs the alive checker and the mail
    // sender, loads the notify settings, recipients, IP locations and SMTP settings.
    void start(uint16_t port, uint32_t bindAddress = 0);
    // Closes every connection, then stops and joins the alive checker and the mail sender.
    void stop() override;

    DruString serialNumberOfAuthKey(const DruString& authKey) override;
    DruString authKeyOfSerialNumber(const DruString& serialNumber) override;
    void deviceAuthenticated(int32_t channel) override;
    void deviceRejected(int32_t channel) override;
    // A serial number already in the printer list is refused (no key is handed out again) unless
    // the console granted it one re-registration with allowReRegistration.
    void registerDevice(const DruString& serialNumber, const DruString& waitText, DruString& authKeyOut) override;
    void connected(int32_t handle) override;
    void sessionDisconnected(int32_t handle, int32_t reason, uint64_t userValue) override;
    void onReceive_JOD_RESPONSE_ALIVE_CHECK(int32_t handle) override;

    // Report handlers (VekBackEndServerReports.cpp): each hands the packet to the class of its
    // report family (VekStatusReports, VekSettingsReports, VekPeripheralReports,
    // VekBatteryReports, VekFullInfoReports).
    void onReceive_JOD_RESPONSE_PRINTER_INFO(int32_t handle, Packet& packet) override;
    void onReceive_JOD_RESPONSE_PRINTER_STATUS(int32_t handle, Packet& packet) override;
    void onReceive_JOD_RESPONSE_STATISTIC(int32_t handle, Packet& packet) override;
    void onReceive_TAVO_RESPONSE_BASE(int32_t handle, Packet& packet) override;
    void onReceive_JOD_RESPONSE_NETWORK(int32_t handle, Packet& packet) override;
    void onReceive_JOD_RESPONSE_BLUETOOTH(int32_t handle, Packet& packet) override;
    void onReceive_JOD_RESPONSE_SERIAL(int32_t handle, Packet& packet) override;
    void onReceive_JOD_RESPONSE_POWER(int32_t handle, Packet& packet) override;
    void onReceive_TAVO_RESPONSE_TEMPLATE(int32_t handle, Packet& packet) override;
    void onReceive_JOD_RESPONSE_SNMP(int32_t handle, Packet& packet) override;
    void onReceive_JOD_RESPONSE_BATTERY_STATUS(int32_t handle, Packet& packet) override;
    void onReceive_TAVO_RESPONSE_INFO_ALL(int32_t handle, Packet& packet) override;
    void onReceive_POS_RESPONSE_NVIMAGE(int32_t handle, Packet& packet) override;
    void onReceive_POS_RESPONSE_HOX_PERIPHERAL(int32_t handle, Packet& packet) override;
    void onReceive_POS_RESPONSE_HOX_SERIAL(int32_t handle, Packet& packet) override;
    void onReceive_POS_RESPONSE_HOX_CUSTOM(int32_t handle, Packet& packet) override;
    void onReceive_POS_RESPONSE_DIP_SWITCH(int32_t handle, Packet& packet) override;
    void onReceive_POS_RESPONSE_PINFORMATION_ALL(int32_t handle, Packet& packet) override;

    // The console lets the registered printer with that serial number register once more (and so
    // receive its stored key again). False for a serial number not in the printer list, or when
    // too many grants are open.
    bool allowReRegistration(const DruString& serialNumber);

    // The session cipher of an established connection; InvalidHandleException for a handle that
    // names no live connection, DruException for one without a cipher.
    void encryptPayload(int32_t handle, const DruString& text, std::vector<uint8_t>& output);
    void decryptPayload(int32_t handle, const std::vector<uint8_t>& input, std::vector<uint8_t>& output);

    // The printer a connection speaks for: its key when the named serial number (or key) is that
    // printer's, else 0. Reports naming another printer are refused: by serial number (an info or
    // full-info report naming an unregistered or another printer) with a line on standard error
    // and the session closed, by key silently (its callers write their own rate-limited line and
    // keep the session).
    uint64_t ownPrinterKeyBySerial(int32_t handle, const DruString& serialNumber);
    uint64_t ownPrinterKeyByKey(int32_t handle, uint64_t printerKey);

    // Sends the inquiry's next queued message on the connection; false when none is left or the
    // inquiry is not the printer's. Framework exceptions of a gone connection reach the caller.
    bool sendNextInquiryMessage(int32_t handle, uint32_t inquiry, uint64_t printerKey);
    enum class SendOutcome { SENT, NOTHING_LEFT, LOST };
    // The same for callers that must not see the framework's exceptions: a connection that has
    // gone, or whose send queue is full, loses the message and the inquiry becomes FAILED, its
    // other queued messages given back.
    SendOutcome trySendNextInquiryMessage(int32_t handle, uint32_t inquiry, uint64_t printerKey);
    // The packet's body deciphered with the connection's cipher; the exceptions of
    // decryptPayload reach the caller.
    void decryptBody(int32_t handle, Packet& packet, std::vector<uint8_t>& output);
    // One printer event-log row (log type 1): related and printer id are the printer's key.
    // Queued to the database's group writer; `then` runs on its thread once the row is done.
    void log(uint64_t printerKey, uint32_t text, uint64_t userKey = 0, std::function<void()> then = {});

    // A file push to the connection: its idle time-out (twice the allowance) and the alive
    // checker's grace are raised to cover the largest transfer still awaited on it; neither is
    // ever lowered by a smaller push.
    void raiseTransferAllowance(int32_t handle, uint64_t printerKey, uint32_t inquiry, uint16_t id,
                                uint32_t allowanceMs);
    // The printer confirmed message `sentId` of the inquiry: the miss count is cleared and the idle
    // time-out goes back to the server's own, unless another transfer is still awaited on the
    // connection, whose allowance then stays in force.
    void endTransfer(int32_t handle, uint32_t inquiry, uint16_t sentId);
    // The printer answered (a report): its miss count is cleared, but a transfer still awaited
    // on the connection keeps its grace.
    void printerAnswered(int32_t handle);

    // Alive and battery requests (the alive checker's round) and the close of a connection
    // without a drain; no exception leaves them.
    void requestAliveCheck(int32_t handle) override;
    void requestBatteryStatus(int32_t handle) override;
    void disconnectSession(int32_t handle) override;
    // Asks the printer for all its reports (after connect, and for the console's refresh); the
    // inquiry number, or -1 when nothing was started.
    virtual int32_t requestInfoAll(int32_t handle, uint64_t printerKey, int32_t emulation, int32_t connectionType,
                                   uint64_t userKey);

    // Acknowledgements of pushed frames, files and settings (message id, topic word, whether the
    // reply also resets the idle time-out and the miss count).
    void onReceive_JOD_RECEIVE_CONFIGURATION(int32_t h, Packet& p) override { acknowledge(h, p, u"configuration", true); }
    void onReceive_JOD_RECEIVE_LAN(int32_t h, Packet& p) override { acknowledge(h, p, u"lan_setting", false); }
    void onReceive_JOD_RECEIVE_WIRELESS_LAN(int32_t h, Packet& p) override { acknowledge(h, p, u"wlan_setting", false); }
    void onReceive_TAVO_RECEIVE_TEMPLATE(int32_t h, Packet& p) override { acknowledge(h, p, u"template", true); }
    void onReceive_TAVO_RECEIVE_IMAGE(int32_t h, Packet& p) override { acknowledge(h, p, u"image", true); }
    void onReceive_TAVO_RECEIVE_FONT(int32_t h, Packet& p) override { acknowledge(h, p, u"font", true); }
    void onReceive_TAVO_RECEIVE_FIRMWARE(int32_t h, Packet& p) override { acknowledge(h, p, u"firmware", true); }
    void onReceive_POS_RECEIVE_NVIMAGE(int32_t h, Packet& p) override { acknowledge(h, p, u"image", true); }
    void onReceive_POS_RECEIVE_FONT(int32_t h, Packet& p) override { acknowledge(h, p, u"font", true); }
    void onReceive_JOD_RECEIVE_JSON(int32_t handle, Packet& packet) override;

    // Schedules (VekScheduleOperations): the scheduler's calls and the printer's schedule
    // messages.
    void registerPowerOnSchedule(uint64_t printerKey, uint64_t scheduleKey) override;
    void runSchedule(uint64_t scheduleKey) override;
    void onReceive_JOD_RESPONSE_SCHEDULE_REGISTER(int32_t handle, Packet& packet) override;
    void onReceive_JOD_RESPONSE_PRINTER_RESTART(int32_t handle, Packet& packet) override;
    void onReceive_JOD_RESPONSE_SCHEDULE_START(int32_t handle, Packet& packet) override;

    void initNotifySettings();
    // The notify flags, recipients, IP locations and SMTP settings from the database (start,
    // and again when the database comes back); a failed read leaves what was there.
    void reloadSettings();
    // Index 0-14 in the order of notifyKeys(); std::out_of_range outside.
    void setNotifySetting(int32_t index, const DruString& value);
    DruString notifySetting(const DruString& word);
    void setNotifyRecipients(const std::vector<UserTagNotifyEntry>& recipients);
    std::vector<UserTagNotifyEntry> notifyRecipients();
    // The 15 flags (in the order of notifyKeys()) and the recipients replaced at once, so that a
    // notification never reads half of a change.
    void replaceNotifySettings(const NotifyFlags& flags, const std::vector<UserTagNotifyEntry>& recipients);
    // Held by a fleet-settings change from its database write to its change of memory, and by
    // reloadSettings from its reads to its change of memory, so that a reload after a reconnect
    // cannot put back what a change has just replaced. Never taken by the socket workers.
    std::mutex& settingsChangeLock() { return _settingsChangeLock; }
    static const std::vector<DruString>& notifyKeys();
    // Queues one mail per recipient following a tag of the printer, unless "notify on/off" or the
    // status word's flag is "N" (a word without a flag is mailed): the listed printer's name,
    // location, serial number and address.
    void notifyStatus(uint64_t printerKey, const DruString& status);
    // The status mail's decision, from the completion of the printer's status write (so in the
    // order of the printer's writes): the word is mailed when it differs from the one last
    // decided on for the printer (its notifiedStatus), which it then becomes. "offline" is
    // mailed every time the printer goes offline and becomes that word too, so that the status
    // it reports once back is mailed.
    void notifyStatusChange(uint64_t printerKey, const DruString& status);
    void notifyOffline(uint64_t printerKey);

    DruString locationOfAddress(const DruString& address);
    void setIpLocations(const std::vector<IpLocationEntry>& locations);
    std::vector<IpLocationEntry> ipLocations();

    VekBackEndAliveChecker& aliveChecker() { return _aliveChecker; }
    std::shared_ptr<VekLocalScanner> localScanner() { return _scanner.load(); }
    JodBackEndMailSender& mailSender() { return _mailSender; }
    const Services& services() const { return _services; }

private:
    // Writers of the send path: each builds its message in a packet of the calling thread (no lock
    // shared between senders; see OutgoingPacket in VekBackEndServer.cpp).
    void sendHeader(int32_t handle, uint16_t id);
    void sendInquiryNumber(int32_t handle, uint16_t id, uint32_t inquiry);
    void sendEncryptedJson(int32_t handle, uint16_t id, const DruString& json);
    void sendRawBody(int32_t handle, uint16_t id, const std::vector<uint8_t>& bytes);
    void sendInquiryBody(int32_t handle, uint16_t id, uint32_t inquiry, const std::vector<uint8_t>& bytes);
    // Finishes the packet and queues it on the handle's connection.
    void flushResponse(int32_t handle, Packet& packet);
    void request(int32_t handle, uint64_t printerKey, uint16_t id);
    // The serial number of the session on the channel (empty when none).
    DruString serialOfChannel(int32_t channel);
    void setStatus(uint64_t printerKey, const char16_t* status, bool writeLog, std::function<void()> then = {});
    // "offline" with its log row, then the "offline" mail.
    void setOffline(uint64_t printerKey);
    // The printer of a connection whose login was accepted and that is not established yet
    // (0: none); the entry is taken.
    uint64_t takeLoginNotAttached(int32_t handle);
    void acknowledge(int32_t handle, Packet& packet, const char16_t* topic, bool resetsIdle);
    std::shared_ptr<VekCipher> cipherOf(int32_t handle);
    void stopThreads();

    VekBackEndAliveChecker _aliveChecker;
    JodBackEndMailSender _mailSender;
    Services _services;
    std::atomic<std::shared_ptr<VekLocalScanner>> _scanner;
    std::atomic<bool> _threadsRunning{false};
    VekTransferAllowances _transfers;
    std::atomic<std::weak_ptr<VekScheduler>> _scheduler;

    std::mutex _settingsChangeLock;
    // Taking, sending and logging an inquiry message happen as one step per connection, so the log
    // rows of its messages follow the order the printer gets them even when the next message is
    // sent by another thread the moment the printer has the last one.
    static constexpr size_t INQUIRY_SEND_STRIPES = 64;
    std::array<std::mutex, INQUIRY_SEND_STRIPES> _inquirySendLocks;

    std::mutex _loginsLock;  // taken alone, for the map below only
    std::unordered_map<int32_t, uint64_t> _loginsNotAttached;  // guarded by _loginsLock: handle -> printer key

    DruRecursiveLock _lock;
    std::map<DruString, DruString> _notifySettings;     // guarded by _lock
    std::vector<UserTagNotifyEntry> _notifyRecipients;   // guarded by _lock
    std::vector<IpLocationEntry> _ipLocations;           // guarded by _lock
    std::set<DruString> _reRegistrationGrants;           // guarded by _lock
    std::function<void(int32_t)> _batteryIntervalWriter; // guarded by _lock
};

} // namespace Uvra
