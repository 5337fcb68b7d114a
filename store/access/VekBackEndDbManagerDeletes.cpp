#include "VekBackEndDbManager.h"

#include <chrono>
#include <future>

namespace Uvra {

void VekBackEndDbManager::retirePrinter(uint64_t printerKey) {
    if (printerKey == 0) return;
    std::lock_guard<std::mutex> guard(_retiredLock);
    if (!_retired.insert(printerKey).second) return;
    _retiredOrder.push_back(printerKey);
    if (_retiredOrder.size() > MAX_RETIRED_PRINTERS) {
        _retired.erase(_retiredOrder.front());
        _retiredOrder.pop_front();
    }
}

bool VekBackEndDbManager::isPrinterRetired(uint64_t printerKey) {
    std::lock_guard<std::mutex> guard(_retiredLock);
    return _retired.count(printerKey) != 0;
}

bool VekBackEndDbManager::commitInLine(uint64_t printerKey, std::vector<Query> unit) {
    if (unit.empty()) return true;
    // Held from the check to the submit (or the commit, with group writes off), so that a
    // delete that begins meanwhile comes after this write.
    std::unique_lock<std::mutex> guard(_retiredLock, std::defer_lock);
    if (printerKey != 0) {
        guard.lock();
        if (_retired.count(printerKey) != 0) return false;
    }
    if (!_groupWrites.load() || !_writer) return commitStatements(unit);
    if (_writer->isAway()) return false;
    auto outcome = std::make_shared<std::promise<bool>>();
    std::future<bool> stored = outcome->get_future();
    GroupWriter::Unit queued;
    queued.work = std::move(unit);
    queued.done = [outcome](bool ok) { outcome->set_value(ok); };
    if (!_writer->submit(std::move(queued))) return false;
    if (guard.owns_lock()) guard.unlock();
    if (stored.wait_for(std::chrono::seconds(2 * _readWriteTimeout)) != std::future_status::ready) return false;
    return stored.get();
}

void VekBackEndDbManager::queueWrite(uint64_t printerKey, GroupWriter::Unit unit) {
    std::function<void(bool)> done = unit.done;
    bool stored = false;
    {
        // As in commitInLine: from the check to the submit (or the commit).
        std::lock_guard<std::mutex> guard(_retiredLock);
        if (printerKey == 0 || _retired.count(printerKey) == 0) {
            if (!_groupWrites.load() || !_writer) stored = storeUnitNow(unit);
            else if (_writer->submit(std::move(unit))) return;  // the writer completes it
        }
    }
    if (done) done(stored);
}

}  // namespace Uvra
