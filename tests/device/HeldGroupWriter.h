#pragma once

// Keeps one group writer of the database manager busy for as long as a test needs: a second
// connection holds a row lock on a neighbour printer whose writes go to the same writer as the
// printer under test, and a status write of that neighbour waits for the lock, so that the
// printer's own units queue behind it until `release`. This widens the window between a unit's
// submission and its commit without touching the code under test.
#include <string>

#include "TestDatabase.h"
#include "VekBackEndDbManager.h"

namespace Uvra::test {

class HeldGroupWriter {
public:
    // True when both printers' units go to the same group writer (never for key 0).
    static bool sameWriter(uint64_t a, uint64_t b)
    {
        const size_t writers = VekBackEndDbManager::GROUP_WRITERS;
        return a != 0 && b != 0 && a % writers == b % writers;
    }

    // `admin` reads the server's process list; `database` is the test's database.
    HeldGroupWriter(VekBackEndDbManager& manager, TestDatabase& admin, std::string database, uint64_t neighbour)
        : _manager(manager), _admin(admin), _database(std::move(database)), _neighbour(neighbour)
    {
    }
    ~HeldGroupWriter() { release(); }

    // Locks the neighbour's row and queues its status write; true once the writer waits for it.
    template <class Eventually>
    bool hold(const Eventually& eventually)
    {
        _manager.flushQueuedWrites();
        _held = _locker.exec("START TRANSACTION");
        _locker.query("SELECT * FROM `" + _database + "`.TB_PRINTER WHERE RECORD_KEY = " + std::to_string(_neighbour) +
                      " FOR UPDATE");
        _manager.queuePrinterStatus(DruString(u"normal"), 0, DruString(), _neighbour, false);
        return _held && eventually([&] { return waiting(); });
    }
    void release()
    {
        if (_held) _locker.exec("ROLLBACK");
        _held = false;
    }

private:
    // A statement of the test's database on the neighbour's row is running: the writer's.
    bool waiting()
    {
        return _admin.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + _database +
                             "' AND COMMAND = 'Query' AND INFO LIKE '%RECORD_KEY = " + std::to_string(_neighbour) +
                             "%'") != "0";
    }

    VekBackEndDbManager& _manager;
    TestDatabase& _admin;
    TestDatabase _locker;
    std::string _database;
    uint64_t _neighbour;
    bool _held = false;
};

}  // namespace Uvra::test
