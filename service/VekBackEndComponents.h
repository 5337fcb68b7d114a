#pragma once

#include <memory>

#include "DruString.h"
#include "VekServiceComponents.h"

namespace Uvra {

class JodFrontEndBindings;
class VekDatabaseRecovery;

// The real work of the service's start-up and shut-down steps. Steps whose component is not part
// of the program yet are marked "Extension point" and do nothing; each is filled where its
// component is added, in the same place of the order.
class VekBackEndComponents : public VekServiceComponents {
public:
    // The HTTPS certificate and its private key, relative to the working directory.
    static constexpr int kDeviceKeyBits = 1024;
    static constexpr int kCertificateKeyBits = 2048;
    static constexpr int kCertificateDays = 7300;

    bool createEnvironment(VekBackEndService& service) override;
    bool createDbManager(VekBackEndService& service) override;
    bool createUserManager(VekBackEndService& service) override;
    bool createInquiryQueue(VekBackEndService& service) override;
    bool createDeviceManager(VekBackEndService& service) override;
    bool setUpTls(VekBackEndService& service) override;
    bool createBackEndServer(VekBackEndService& service) override;
    bool createScheduler(VekBackEndService& service) override;
    bool createFrontEndServer(VekBackEndService& service) override;
    bool createLocalScanner(VekBackEndService& service) override;

    void stopScheduler(VekBackEndService& service) override;
    void stopLocalScanner(VekBackEndService& service) override;
    void stopFrontEndServer(VekBackEndService& service) override;
    void stopBackEndServer(VekBackEndService& service) override;
    void releaseTls(VekBackEndService& service) override;

    // Loads the certificate and key files into the service, or, when either is missing, does not
    // load or does not match, deletes both and saves a new self-signed pair.
    static void loadCertificate(VekBackEndService& service);

private:
    // The front end's operations, kept so the scanner made after it can be handed to them.
    std::shared_ptr<JodFrontEndBindings> _frontEndBindings;
    // Loads users, printers and settings again when the database comes back; runs from the
    // device server's start to its stop.
    std::shared_ptr<VekDatabaseRecovery> _databaseRecovery;
};

}  // namespace Uvra
