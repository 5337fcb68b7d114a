#include "VekBackEndComponents.h"
#include "VekConstants.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Certificate.h"
#include "CommonSession.h"
#include "DruFile.h"
#include "DruLogLine.h"
#include "DruRSAKeyManager.h"
#include "JodFrontEndBindings.h"
#include "JodFrontEndServer.h"
#include "SocketException.h"
#include "SslApiWrapper.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekBackEndService.h"
#include "VekDatabaseRecovery.h"
#include "VekEnvironment.h"
#include "VekDeviceManager.h"
#include "VekInquiryQueue.h"
#include "VekLocalScanner.h"
#include "VekScheduler.h"
#include "VekUserManager.h"

namespace Uvra {


namespace {

// A start-up step that cannot go on: the line goes to the log and becomes the reason.
bool failStep(VekBackEndService& service, const std::string& reason) {
    DruLogLine::write(reason);
    service.setStartUpFailure(reason);
    return false;
}

// "the front-end port 10080 cannot be opened: Address already in use (ENV.INI [FRONT_END] PORT)"
std::string portFailure(const char* which, const char* section, uint16_t port, const std::string& why) {
    return std::string("the ") + which + " port " + std::to_string(port) + " cannot be opened: " +
           (why.empty() ? std::string("the system refused it") : why) + " (ENV.INI [" + section + "] PORT)";
}

}  // namespace

bool VekBackEndComponents::createEnvironment(VekBackEndService& service) {
    service._environment = std::make_shared<VekEnvironment>();
    if (service._environment->load()) return true;
    service.setStartUpFailure(service._environment->problem());
    return false;
}

bool VekBackEndComponents::createDbManager(VekBackEndService& service) {
    auto environment = service.environment();
    if (!environment) return true;
    if (!environment->hasDatabaseName())
        return failStep(service, "ENV.INI names no database: its [DB] section or its DBNAME is missing");
    auto manager = std::make_shared<VekBackEndDbManager>();
    service._dbManager = manager;
    // Without its folder the service still serves; no image is converted and no file pushed.
    errno = 0;
    if (!manager->setResourceFolder(environment->resourceFolder().toUtf8())) {
        std::fprintf(stderr, "the resource folder %s cannot be made (%s); no file is pushed to printers\n",
                     environment->resourceFolder().toUtf8().c_str(),
                     errno != 0 ? std::strerror(errno) : "it is no folder of this user");
    }
    const bool connected = manager->initialize(environment->dbServer(), environment->dbUser(),
                                               environment->dbPassword(), environment->dbName());
    // Stored credentials that the key file can no longer open stop the start-up: a new key
    // would make them unreadable for good.
    if (!manager->credentialKeyProblem().empty()) return failStep(service, manager->credentialKeyProblem());
    if (connected) return true;
    // A schema that cannot be created or brought up to date leaves nothing to serve. A server
    // that refuses the login or cannot be reached is tried again until it answers.
    const std::string host = environment->dbServer().toUtf8();
    // The server's text may quote what it was sent: it is written as one line.
    const std::string cause = "error " + std::to_string(manager->connectErrorCode()) + ": " +
                              DruLogLine::escaped(manager->connectErrorMessage().toUtf8());
    if (manager->schemaRefused())
        return failStep(service, "the database schema cannot be brought up to date (" + cause + ")");
    const int32_t code = manager->connectErrorCode();
    std::string what;
    if (code == 1044 || code == 1045 || code == 1698) {
        what = "the database server at " + host + " refused the login of user " + environment->dbUser().toUtf8() +
               " (" + cause + ")";
        std::fprintf(stderr, "%s; start-up goes on and tries again\n", what.c_str());
    } else {
        what = "the database server at " + host + " cannot be reached (" + cause + ")";
        std::fprintf(stderr, "%s; start-up goes on and connects when it answers\n", what.c_str());
    }
    service.addStartUpNotice(what + "; console logins are refused until it is reached (the service keeps "
                             "trying; its log says when)");
    return true;
}

bool VekBackEndComponents::createUserManager(VekBackEndService& service) {
    service._userManager = std::make_shared<VekUserManager>();
    // Users that cannot be read leave the list empty: every request is refused until the
    // database answers and the recovery loads them (VekDatabaseRecovery).
    if (service._dbManager) service._dbManager->loadUsers(*service._userManager);
    return true;
}

bool VekBackEndComponents::createInquiryQueue(VekBackEndService& service) {
    service._inquiryQueue = std::make_shared<VekInquiryQueue>();
    return true;
}

bool VekBackEndComponents::createDeviceManager(VekBackEndService& service) {
    if (!service._dbManager) return true; // the printer list writes through the database manager
    service._deviceManager = std::make_shared<VekDeviceManager>(*service._dbManager);
    service._deviceManager->load();
    return true;
}

bool VekBackEndComponents::setUpTls(VekBackEndService& service) {
    service._rsaKeyManager = std::make_shared<DruRSAKeyManager>(kDeviceKeyBits);
    loadCertificate(service);
    // A context that cannot be made is reported by the TLS layer; start-up goes on.
    SslApiWrapper::initialize();
    SslApiWrapper::createServerContext(true, nullptr, CERTIFICATE_FILE_NAME.toUtf8().c_str(),
                                       PRIVATE_KEY_FILE_NAME.toUtf8().c_str());
    SslApiWrapper::createClientContext(false, nullptr, nullptr, nullptr);
    return true;
}

void VekBackEndComponents::loadCertificate(VekBackEndService& service) {
    const DruString& certificateFile = CERTIFICATE_FILE_NAME;
    const DruString& keyFile = PRIVATE_KEY_FILE_NAME;
    const std::string certificateName = certificateFile.toUtf8();
    const std::string keyName = keyFile.toUtf8();
    const bool haveCertificate = DruFile::exists(certificateFile);
    const bool haveKey = DruFile::exists(keyFile);
    std::string why;
    if (!haveCertificate && !haveKey) {
        why = certificateName + " and " + keyName + " do not exist";
    } else if (!haveCertificate) {
        why = certificateName + " does not exist";
    } else if (!haveKey) {
        why = keyName + " does not exist";
    } else {
        auto loaded = std::make_shared<Certificate>();
        if (!loaded->loadCertificate(certificateFile)) {
            why = certificateName + " cannot be read as a PEM certificate";
        } else if (!loaded->loadPrivateKey(keyFile, DruString())) {
            why = keyName + " cannot be read as the RSA private key of that certificate";
        } else {
            service._certificate = loaded;
            return;
        }
    }
    std::fprintf(stderr, "web certificate: %s; a new self-signed certificate and key take their place\n", why.c_str());
    DruFile::remove(certificateFile);
    DruFile::remove(keyFile);
    service._certificate = std::make_shared<Certificate>(kCertificateKeyBits, kCertificateDays, DruString("VEK"));
    // Failed writes leave start-up going on; the next start makes a new pair.
    errno = 0;
    if (!service._certificate->saveCertificate(certificateFile))
        std::fprintf(stderr, "web certificate: the new certificate cannot be saved to %s: %s\n", certificateName.c_str(),
                     errno != 0 ? std::strerror(errno) : "the write failed");
    errno = 0;
    if (!service._certificate->savePrivateKey(keyFile, DruString()))
        std::fprintf(stderr, "web certificate: the new key cannot be saved to %s: %s\n", keyName.c_str(),
                     errno != 0 ? std::strerror(errno) : "the write failed");
}

bool VekBackEndComponents::createBackEndServer(VekBackEndService& service) {
    auto server = std::make_shared<VekBackEndServer>();
    server->setServices({service._dbManager, service._deviceManager, service._inquiryQueue, service._userManager});
    if (service._rsaKeyManager)
        server->setKeyTexts(service._rsaKeyManager->publicKey(), service._rsaKeyManager->privateKey());
    if (std::shared_ptr<VekEnvironment> environment = service._environment) {
        server->setBatteryInterval(environment->batteryInterval());
        // The console's change of the interval holds for the next start too.
        server->setBatteryIntervalWriter([environment](int32_t rounds) { environment->saveBatteryInterval(rounds); });
    }
    service._backEndServer = server;
    const uint16_t port =
        service._environment ? service._environment->backEndPort() : VekEnvironment::DEFAULT_BACK_END_PORT;
    try {
        server->start(port);
    } catch (const SocketException& e) {
        return failStep(service, portFailure("back-end", "BACK_END", port, e.systemText().toUtf8()));
    } catch (...) {
        return failStep(service, portFailure("back-end", "BACK_END", port, ""));
    }
    if (service._dbManager) {
        _databaseRecovery = std::make_shared<VekDatabaseRecovery>(service._dbManager, service._userManager,
                                                                   service._deviceManager, server);
        _databaseRecovery->run(false);
    }
    return true;
}

bool VekBackEndComponents::createScheduler(VekBackEndService& service) {
    // The device server runs the due schedules and offers the power-on ones; it reaches the
    // scheduler back for confirmations and suspensions.
    service._scheduler = std::make_shared<VekScheduler>(service._dbManager, service._backEndServer);
    if (service._backEndServer) service._backEndServer->setScheduler(service._scheduler);
    service._scheduler->reload();  // tables that cannot be read leave the lists empty
    return service._scheduler->run(false);
}

bool VekBackEndComponents::createFrontEndServer(VekBackEndService& service) {
    auto operations = std::make_shared<JodFrontEndBindings>(service._dbManager, service._userManager,
                                                            service._deviceManager, service._backEndServer);
    operations->setScheduler(service._scheduler);
    _frontEndBindings = operations;
    service._frontEndServer =
        std::make_shared<JodFrontEndServer>(service._userManager, service._inquiryQueue, operations);
    const uint16_t port =
        service._environment ? service._environment->frontEndPort() : VekEnvironment::DEFAULT_FRONT_END_PORT;
    try {
        service._frontEndServer->listen(port, CommonSession::MODE_TLS, 0);
    } catch (const SocketException& e) {
        return failStep(service, portFailure("front-end", "FRONT_END", port, e.systemText().toUtf8()));
    } catch (...) {
        return failStep(service, portFailure("front-end", "FRONT_END", port, ""));
    }
    return service._frontEndServer->run(false);
}

bool VekBackEndComponents::createLocalScanner(VekBackEndService& service) {
    VekLocalScanner::Settings settings;
    if (service._environment) settings.backEndPort = service._environment->backEndPort();
    // The service outlives the scanner's thread; the printer list is made earlier at start-up.
    settings.isRegistered = [&service](const DruString& serial) {
        std::shared_ptr<VekDeviceManager> devices = service.deviceManager();
        return devices && devices->isRegistered(serial);
    };
    service._localScanner = std::make_shared<VekLocalScanner>(std::move(settings));
    if (_frontEndBindings) _frontEndBindings->setLocalScanner(service._localScanner);
    if (service._backEndServer) service._backEndServer->setLocalScanner(service._localScanner);
    return true;
}

void VekBackEndComponents::stopScheduler(VekBackEndService& service) {
    if (!service._scheduler) return;
    service._scheduler->stop();
    service._scheduler->join();
}

void VekBackEndComponents::stopLocalScanner(VekBackEndService& service) {
    // Only the find broadcasts stop; the thread runs on until the process ends.
    if (service._localScanner) service._localScanner->stopScan();
}

void VekBackEndComponents::stopFrontEndServer(VekBackEndService& service) {
    if (service._frontEndServer) service._frontEndServer->stop();
}

void VekBackEndComponents::stopBackEndServer(VekBackEndService& service) {
    if (_databaseRecovery) {
        _databaseRecovery->quit();
        _databaseRecovery->join();
    }
    // The sockets close first, then the alive checker and the mail sender are joined.
    if (service._backEndServer) service._backEndServer->stop();
}

void VekBackEndComponents::releaseTls(VekBackEndService&) {
    SslApiWrapper::releaseClientContext();
    SslApiWrapper::releaseServerContext();
    SslApiWrapper::cleanup();
}

}  // namespace Uvra
