#pragma once

namespace Uvra {

class VekBackEndService;

// The work of each start-up and shut-down step of the service. `VekBackEndService` owns the order
// and calls these one after the other on the service thread; an implementation creates, starts or
// stops one component and keeps it in the service's member. Tests replace it to record the order.
class VekServiceComponents {
public:
    virtual ~VekServiceComponents() = default;

    // Start-up steps, in this order. False only when the service cannot serve at all (no string
    // table, a schema that cannot be brought up to date, a port that cannot be opened): start-up
    // ends there. Any other failure is the component's own and start-up goes on.
    virtual bool createEnvironment(VekBackEndService& service) = 0;
    virtual bool createDbManager(VekBackEndService& service) = 0;
    virtual bool createUserManager(VekBackEndService& service) = 0;
    virtual bool createInquiryQueue(VekBackEndService& service) = 0;
    virtual bool createDeviceManager(VekBackEndService& service) = 0;
    virtual bool setUpTls(VekBackEndService& service) = 0;
    virtual bool createBackEndServer(VekBackEndService& service) = 0;
    virtual bool createScheduler(VekBackEndService& service) = 0;
    virtual bool createFrontEndServer(VekBackEndService& service) = 0;
    virtual bool createLocalScanner(VekBackEndService& service) = 0;

    // Shut-down steps, in this order. Each copes with a component whose step never ran.
    virtual void stopScheduler(VekBackEndService& service) = 0;
    virtual void stopLocalScanner(VekBackEndService& service) = 0;
    virtual void stopFrontEndServer(VekBackEndService& service) = 0;
    virtual void stopBackEndServer(VekBackEndService& service) = 0;
    virtual void releaseTls(VekBackEndService& service) = 0;
};

}  // namespace Uvra
