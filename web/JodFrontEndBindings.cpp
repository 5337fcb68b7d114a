#include "JodFrontEndBindings.h"

#include "VekBackEndDbManager.h"
#include "VekUserManager.h"

namespace Uvra {

JodFrontEndBindings::JodFrontEndBindings(std::shared_ptr<VekBackEndDbManager> database,
                                         std::shared_ptr<VekUserManager> users)
    : _database(std::move(database)), _users(std::move(users))
{
}

JodFrontEndBindings::~JodFrontEndBindings() = default;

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

}  // namespace Uvra
