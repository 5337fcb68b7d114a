#include "VekBackEndDbManager.h"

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

void VekBackEndDbManager::queuePrinterRows(GroupWriter::Unit unit) {
    GroupWriter::Outcomes outcomes(unit.steps.size(), GroupWriter::Outcome::SKIPPED);
    {
        // Held from the check to the submit (or the run, with group writes off), so that a
        // delete that begins meanwhile comes after this unit.
        std::lock_guard<std::mutex> guard(_retiredLock);
        if ((unit.orderKey == 0 || _retired.count(unit.orderKey) == 0) && takeUnit(unit, outcomes)) return;
    }
    if (unit.done) unit.done(outcomes);
}

}  // namespace Uvra
