#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "DruObject.h"
#include "DruSingleton.h"
#include "DruThread.h"

namespace Uvra {

class Certificate;
class DruRSAKeyManager;
class JodFrontEndServer;
class VekBackEndDbManager;
class VekBackEndServer;
class VekDeviceManager;
class VekEnvironment;
class VekInquiryQueue;
class VekLocalScanner;
class VekScheduler;
class VekServiceComponents;
class VekUserManager;

// The service singleton and locator: holds every top-level component behind a shared pointer,
// creates and starts them in a fixed order (`startUp`), idles until told to stop, and stops them
// in a fixed order (`shutDown`). Components reach one another through `instance()` and the
// accessors; a member is empty until its start-up step has run. Never destroyed.
class VekBackEndService : public DruObject, public DruSingleton<VekBackEndService> {
public:
    // Runs the life of the service on the thread that calls `runService`; never has an OS thread
    // of its own.
    class ServiceThread : public DruThread {
    public:
        ServiceThread();
        // Start-up, idle loop and shut-down on the calling thread. Fatal when already running.
        void runService(VekBackEndService* service);
        void quit() override;

    protected:
        void onStarted() override;
        void execute() override;
        void onFinished() override;

    private:
        std::atomic<VekBackEndService*> _service{nullptr};
    };

    ~VekBackEndService() override;

    virtual void startUp();
    // Sets the stop flag and wakes the idle loop. Any thread; a stop before start-up is kept.
    virtual void requestStop();
    virtual void shutDown();

    bool stopRequested() const { return _stopFlag.load(); }
    // Blocks until `requestStop` has been called.
    void waitForStop();
    // True when a start-up step found that the service cannot serve.
    bool startUpFailed() const { return _startUpFailed.load(); }
    // True once start-up has run all its steps or stopped at a failing one (or was skipped by
    // an early stop).
    bool startUpFinished() const { return _startUpFinished.load(); }
    // Why start-up failed, in a line; empty when no step said.
    std::string startUpFailure() const;
    // Records why start-up cannot go on (the step still returns false); the first reason stays.
    void setStartUpFailure(const std::string& reason);
    // What the administrator should know about a start-up that served all the same (a database
    // that could not be reached), one line each; the "start" verb prints them.
    std::string startUpNotices() const;
    void addStartUpNotice(const std::string& line);

    // Replaces the steps' work (tests); call before `startUp`.
    void setComponents(std::unique_ptr<VekServiceComponents> components);

    ServiceThread& serviceThread() { return _serviceThread; }

    // Numeric-text test: an optional single leading '-' followed by one or more digits 0-9.
    static bool isNumber(const DruString& text);

    std::shared_ptr<VekBackEndDbManager> dbManager() const { return _dbManager; }
    std::shared_ptr<Certificate> certificate() const { return _certificate; }
    std::shared_ptr<DruRSAKeyManager> rsaKeyManager() const { return _rsaKeyManager; }
    std::shared_ptr<VekBackEndServer> backEndServer() const { return _backEndServer; }
    std::shared_ptr<JodFrontEndServer> frontEndServer() const { return _frontEndServer; }
    std::shared_ptr<VekLocalScanner> localScanner() const { return _localScanner; }
    std::shared_ptr<VekDeviceManager> deviceManager() const { return _deviceManager; }
    std::shared_ptr<VekInquiryQueue> inquiryQueue() const { return _inquiryQueue; }
    std::shared_ptr<VekScheduler> scheduler() const { return _scheduler; }
    std::shared_ptr<VekUserManager> userManager() const { return _userManager; }
    std::shared_ptr<VekEnvironment> environment() const { return _environment; }

private:
    friend class DruSingleton<VekBackEndService>;
    friend class VekBackEndComponents;  // fills the members in the start-up steps
    VekBackEndService();

    std::atomic<bool> _stopFlag{false};
    std::mutex _stopLock;                   // pairs with _stopChanged
    std::condition_variable _stopChanged;   // signalled under _stopLock when _stopFlag is set
    std::atomic<bool> _startUpFailed{false};
    std::atomic<bool> _startUpFinished{false};
    mutable std::mutex _failureLock;
    std::string _startUpFailure;  // guarded by _failureLock
    std::string _startUpNotices;  // guarded by _failureLock; lines, each ending in "\n"
    std::unique_ptr<VekServiceComponents> _components;  // set before start-up, then only read
    ServiceThread _serviceThread;

    // Written by the start-up steps on the service thread before the components they start can
    // read them; afterwards only read.
    std::shared_ptr<VekBackEndDbManager> _dbManager;
    std::shared_ptr<Certificate> _certificate;
    std::shared_ptr<DruRSAKeyManager> _rsaKeyManager;
    std::shared_ptr<VekBackEndServer> _backEndServer;
    std::shared_ptr<JodFrontEndServer> _frontEndServer;
    std::shared_ptr<VekLocalScanner> _localScanner;
    std::shared_ptr<VekDeviceManager> _deviceManager;
    std::shared_ptr<VekInquiryQueue> _inquiryQueue;
    std::shared_ptr<VekScheduler> _scheduler;
    std::shared_ptr<VekUserManager> _userManager;
    std::shared_ptr<VekEnvironment> _environment;
};

}  // namespace Uvra
