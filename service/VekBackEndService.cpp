/*
 * Runs the service from start-up to stop on the thread that calls `runService`. The thread hooks
 * hand over to the service: start-up walks a chain of component steps, the main phase sleeps until
 * a stop is requested, and the end undoes the steps. A failed step requests the stop itself, so
 * failure and an ordinary stop leave by the same path.
 */
#include "VekBackEndService.h"

#include "VekBackEndComponents.h"
#include "VekStringTable.h"

namespace Uvra {

VekBackEndService::ServiceThread::ServiceThread() : DruThread(DruString("ServiceThread")) {}

void VekBackEndService::ServiceThread::runService(VekBackEndService* service) {
    DRUASSERT(status() == STATUS_READY, "VekBackEndService is already running.");
    // Stored before `threadProc`, because the hooks below use the pointer without a null check.
    _service.store(service);
    if (!prepareRun()) return;
    threadProc();
}

// Before `runService` has stored a service this does nothing, and the request is not remembered.
void VekBackEndService::ServiceThread::quit() {
    if (VekBackEndService* service = _service.load()) service->requestStop();
}

void VekBackEndService::ServiceThread::onStarted() {
    VekBackEndService* service = _service.load();
    // A stop that came before start-up began is honoured: nothing is started.
    if (!service->stopRequested()) service->startUp();
    // Set after a failed or skipped start-up too, so it means "no longer starting", not "serving".
    service->_startUpFinished.store(true);
}

void VekBackEndService::ServiceThread::execute() { _service.load()->waitForStop(); }

void VekBackEndService::ServiceThread::onFinished() { _service.load()->shutDown(); }

VekBackEndService::VekBackEndService() : _components(std::make_unique<VekBackEndComponents>()) {}

VekBackEndService::~VekBackEndService() = default;

// Call it before `startUp`: that method and `shutDown` hold a reference to the object this
// replaces and destroys.
void VekBackEndService::setComponents(std::unique_ptr<VekServiceComponents> components) {
    _components = std::move(components);
}

void VekBackEndService::startUp() {
    VekServiceComponents& steps = *_components;
    // `&&` ends the chain at the first false, so later steps can rely on earlier ones having
    // returned true.
    bool serving = steps.createEnvironment(*this) && steps.createDbManager(*this) &&
                   steps.createUserManager(*this) && steps.createInquiryQueue(*this) &&
                   steps.createDeviceManager(*this) && steps.setUpTls(*this) && steps.createBackEndServer(*this) &&
                   steps.createScheduler(*this) && steps.createFrontEndServer(*this) &&
                   steps.createLocalScanner(*this);
    if (!serving) {
        // The service cannot serve: it stops what has started and ends.
        _startUpFailed.store(true);
        requestStop();
    }
}

std::string VekBackEndService::startUpFailure() const {
    std::lock_guard<std::mutex> guard(_failureLock);
    return _startUpFailure;
}

void VekBackEndService::setStartUpFailure(const std::string& reason) {
    std::lock_guard<std::mutex> guard(_failureLock);
    // The first non-empty reason wins; later ones are dropped.
    if (_startUpFailure.empty()) _startUpFailure = reason;
}

std::string VekBackEndService::startUpNotices() const {
    std::lock_guard<std::mutex> guard(_failureLock);
    return _startUpNotices;
}

void VekBackEndService::addStartUpNotice(const std::string& line) {
    std::lock_guard<std::mutex> guard(_failureLock);
    _startUpNotices += line + "\n";
}

void VekBackEndService::requestStop() {
    {
        // Setting the flag under the lock keeps a waiter from missing the notify between its test
        // and its sleep.
        std::lock_guard<std::mutex> guard(_stopLock);
        _stopFlag.store(true);
    }
    _stopChanged.notify_all();
}

void VekBackEndService::waitForStop() {
    std::unique_lock<std::mutex> guard(_stopLock);
    _stopChanged.wait(guard, [this] { return _stopFlag.load(); });
}

void VekBackEndService::shutDown() {
    VekServiceComponents& steps = *_components;
    // The scheduler is joined before the back-end server it works through stops; TLS goes last,
    // after both servers.
    steps.stopScheduler(*this);
    steps.stopLocalScanner(*this);
    steps.stopFrontEndServer(*this);
    steps.stopBackEndServer(*this);
    steps.releaseTls(*this);
}

bool VekBackEndService::isNumber(const DruString& text) { return VekStringTable::isNumber(text); }

}  // namespace Uvra
