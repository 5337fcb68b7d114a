/*
 * Notices that the database has a new connection and refreshes what was loaded from it. A round
 * reconnects a channel that is down, then compares the connection count with the last one it acted
 * on. When they differ it settles a pending credential key, then reloads users, devices and server
 * settings. A null component is skipped, and without a database a round only suspends.
 */
#include "VekDatabaseRecovery.h"

#include <cstdio>
#include <exception>
#include <string>

#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekUserManager.h"

namespace Uvra {

VekDatabaseRecovery::VekDatabaseRecovery(std::shared_ptr<VekBackEndDbManager> database,
                                         std::shared_ptr<VekUserManager> users,
                                         std::shared_ptr<VekDeviceManager> devices,
                                         std::shared_ptr<VekBackEndServer> server)
    : DruLooper(DruString("VekDatabaseRecovery")), _database(std::move(database)), _users(std::move(users)),
      _devices(std::move(devices)), _server(std::move(server)) {
    setPeriod(kPeriodMs);
    // What start-up loaded counts as loaded.
    if (_database) _seenConnections = _database->connectionCount();
}

void VekDatabaseRecovery::step() {
    try {
        if (_database) {
            if (!_database->isChannelUp()) _database->reconnect();
            const uint64_t connections = _database->connectionCount();
            // Comparing counts, rather than testing this round's own reconnect, also catches
            // connections made by other callers. If the count went from 1 to 3 between rounds, one
            // reload covers both.
            if (connections != _seenConnections) {
                _seenConnections = connections;
                std::fprintf(stderr, "the database is reached again; users, printers and settings are loaded "
                             "again\n");
                // A key file that was missing while the database was away is settled now.
                if (_database->credentialKeyPending()) {
                    // A non-empty result is only logged; the reloads below still run.
                    std::string problem = _database->settleCredentialKey();
                    if (!problem.empty())
                        std::fprintf(stderr, "%s; until then stored credentials are neither read nor written\n",
                                     problem.c_str());
                }
                if (_users) _database->reloadUsers(*_users);
                if (_devices) _devices->load();
                if (_server) _server->reloadSettings();
                _reloads.fetch_add(1);
            }
        }
    } catch (const std::exception&) {
        // A failed round leaves things as they were; the next round tries again.
    }
    // Outside the try block, so a round that threw suspends too.
    suspend();
}

}  // namespace Uvra
