#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "DruLooper.h"

namespace Uvra {

class VekBackEndDbManager;
class VekBackEndServer;
class VekDeviceManager;
class VekUserManager;

// Brings the service back when the database returns, without a restart. Once a second, while
// the database connection is down, it tries to connect again (a new connection checks the
// schema first); whenever a new connection has been made since its last round, by it or by
// any caller, it loads again what start-up loaded: the users (the list is replaced), the
// printers that are not listed yet (marked offline as at start-up) and the device server's
// notify, recipient, IP-location and mail settings, and says so in the log. A credential key
// file that was missing while the database was away is settled then (made when no stored
// value needs it). What the device side writes while the database is away (statuses, log
// rows, printer reports with their inquiries) is held by the group writers, up to their
// bound, and stored in order once it answers; this thread does not hold it.
//
// The components must outlive the thread; stop and join it before they go. Lock order: it
// holds no lock of its own while it calls the components.
class VekDatabaseRecovery : public DruLooper {
public:
    static constexpr uint32_t kPeriodMs = 1000;

    VekDatabaseRecovery(std::shared_ptr<VekBackEndDbManager> database, std::shared_ptr<VekUserManager> users,
                        std::shared_ptr<VekDeviceManager> devices, std::shared_ptr<VekBackEndServer> server);

    // Rounds that found a new connection and loaded again.
    uint64_t reloads() const { return _reloads.load(); }

protected:
    void step() override;

private:
    std::shared_ptr<VekBackEndDbManager> _database;
    std::shared_ptr<VekUserManager> _users;
    std::shared_ptr<VekDeviceManager> _devices;
    std::shared_ptr<VekBackEndServer> _server;
    uint64_t _seenConnections = 0;  // used on the looper's thread only
    std::atomic<uint64_t> _reloads{0};
};

}  // namespace Uvra
