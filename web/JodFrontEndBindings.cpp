#include "JodFrontEndBindings.h"

#include "ScheduleUserRequestParsers.h"
#include "UserInviteRecord.h"
#include "UserRecord.h"
#include "VekBackEndDbManager.h"
#include "VekLocalScanner.h"
#include "VekUserManager.h"

namespace Uvra {

JodFrontEndBindings::JodFrontEndBindings(std::shared_ptr<VekBackEndDbManager> database,
                                         std::shared_ptr<VekUserManager> users)
    : _database(std::move(database)), _users(std::move(users))
{
}

JodFrontEndBindings::~JodFrontEndBindings() = default;

bool JodFrontEndBindings::saveUserInvite(JsonBody body, uint64_t actingUser)
{
    std::vector<UserInviteRecord> invites;
    if (!_database || !parseInviteRequest(body.bytes(), uint32_t(body.length()), invites)) return false;
    return _database->saveUserInvite(invites, actingUser);
}

bool JodFrontEndBindings::saveUser(JsonBody body, uint64_t actingUser)
{
    UserRecord user;
    if (!_database || !_users || !parseUserRequest(body.bytes(), uint32_t(body.length()), user)) return false;
    return _database->saveUser(user, actingUser, *_users);
}

bool JodFrontEndBindings::deleteUserInvite(JsonBody body, uint64_t actingUser)
{
    UserRecord user;
    if (!_database || !_users || !parseUserRequest(body.bytes(), uint32_t(body.length()), user)) return false;
    return _database->deleteUserInvite(user, actingUser, *_users);
}

bool JodFrontEndBindings::updateUserPassword(JsonBody body, uint64_t actingUser)
{
    if (!_database || !_users) return false;
    return _database->updateUserPassword(body.bytes(), uint32_t(body.length()), actingUser, *_users);
}

bool JodFrontEndBindings::deleteUser(JsonBody body, uint64_t actingUser)
{
    if (!_database || !_users) return false;
    return _database->deleteUser(body.bytes(), uint32_t(body.length()), actingUser, *_users);
}

void JodFrontEndBindings::setLocalScanner(std::shared_ptr<VekLocalScanner> scanner)
{
    std::lock_guard<std::mutex> guard(_scannerLock);
    _scanner = std::move(scanner);
}

std::shared_ptr<VekLocalScanner> JodFrontEndBindings::localScanner()
{
    std::lock_guard<std::mutex> guard(_scannerLock);
    return _scanner;
}

void JodFrontEndBindings::startScan()
{
    if (auto scanner = localScanner()) scanner->startScan();
}

void JodFrontEndBindings::stopScan()
{
    if (auto scanner = localScanner()) scanner->stopScan();
}

bool JodFrontEndBindings::requestRegistration(const DruString& serialNumber)
{
    auto scanner = localScanner();
    return scanner && scanner->requestRegistration(serialNumber);
}

std::vector<JodFoundPrinter> JodFrontEndBindings::foundPrinters()
{
    std::vector<JodFoundPrinter> out;
    auto scanner = localScanner();
    if (!scanner) return out;
    for (const DiscoveredPrinter& found : scanner->foundPrinters()) {
        JodFoundPrinter p;
        p.registered = found.registered;
        p.mac = found.mac;
        p.ipv4 = found.ipv4;
        p.emulation = found.emulation;
        p.printerType = found.printerType;
        p.connectionType = found.connectionType;
        p.modelName = found.modelName;
        p.serialNumber = found.serialNumber;
        p.firmwareVersion = found.firmwareVersion;
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace Uvra
