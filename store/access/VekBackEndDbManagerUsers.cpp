/*
 * Reads and changes the user accounts and invites in the database and keeps the caller's
 * VekUserManager in step. The overloads that take a request body parse it and pass the result to
 * their record-based namesakes. A change follows one path: build the queries, run them as one
 * transaction, and only when that has succeeded touch the user manager and write the user log, so
 * a failed write leaves the users in memory as they were. Passwords are hashed before the
 * distributor lease is taken. Some methods call others while holding a lease, so leases nest.
 */
#include "VekBackEndDbManager.h"

#include "DBResultSet.h"
#include "ScheduleUserRequestParsers.h"
#include "UserInviteRecord.h"
#include "UserRecord.h"
#include "VekAgentNumber.h"
#include "VekDbAccessSupport.h"
#include "VekPasswordHash.h"
#include "VekRowReader.h"
#include "VekTables.h"
#include "VekStringTable.h"
#include "VekUserManager.h"

namespace Uvra {

using namespace dbaccess;
using namespace tables;
using R = VekRowReader;

namespace {

// Ids given to stringTableText for the wording of the user log entries; the login ID is passed
// beside the text, not merged into it here.
constexpr uint32_t TEXT_USER_INVITED = 111;
constexpr uint32_t TEXT_INVITE_CONFIRMED = 112;
constexpr uint32_t TEXT_USER_MODIFIED = 113;
constexpr uint32_t TEXT_PASSWORD_CHANGED = 114;
constexpr uint32_t TEXT_USER_DELETED = 115;

// The positions come from the TB_USER description, so the row must hold the table's columns in
// that order, as SELECT * gives them. USER_PWD carries the stored form of the password, not clear
// text.
UserRecord userOf(const DBRecord& row) {
    constexpr auto& T = TB_USER;
    UserRecord u;
    u.USER_KEY = R::key(row, T.at("USER_KEY"));
    u.LOGIN_ID = R::text(row, T.at("LOGIN_ID"));
    u.USER_PWD = R::text(row, T.at("USER_PWD"));
    u.EMAIL_ADDRESS = R::text(row, T.at("EMAIL_ADDRESS"));
    u.USER_ROLE = R::number(row, T.at("USER_ROLE"), -1);
    u.LAST_LOGIN_FROM = R::text(row, T.at("LAST_LOGIN_FROM"));
    u.FULL_NAME = R::text(row, T.at("FULL_NAME"));
    // The user list refuses inactive users, so the flag must come with the row.
    u.ACTIVE = R::number(row, T.at("ACTIVE"), 1) != 0;
    return u;
}

}  // namespace

// addUser runs while the lease is still held, and only after the read has succeeded: when the read
// fails it is not called at all.
bool VekBackEndDbManager::loadUsers(const std::function<void(const UserRecord&)>& addUser) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
    // Without a product query maker the same SELECT is set by hand, so loading users does not
    // depend on one.
    if (maker) maker->makeSelectUsers(query);
    else query.setSql(DruString(u"SELECT * FROM TB_USER;"));
    DBResultSet rows;
    if (!readAll(query, rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next()) addUser(userOf(*row));
    return true;
}

// Adds the rows to whatever the manager already holds; reloadUsers is the variant that replaces
// the list.
bool VekBackEndDbManager::loadUsers(VekUserManager& users) {
    return loadUsers([&users](const UserRecord& record) { users.addUser(record); });
}

// The rows are collected first and handed over in one call, so a failed read leaves the manager's
// present users in place. By then loadUsers has returned and its lease is gone.
bool VekBackEndDbManager::reloadUsers(VekUserManager& users) {
    std::vector<UserRecord> rows;
    if (!loadUsers([&rows](const UserRecord& record) { rows.push_back(record); })) return false;
    users.replaceUsers(rows);
    return true;
}

// False means either that the query failed or that no row has this key; loginId is left untouched
// in both cases.
bool VekBackEndDbManager::selectLoginId(uint64_t userKey, DruString& loginId) {
    VekAgentNumber lease(_distributor);
    Query query(DruString(u"SELECT LOGIN_ID FROM TB_USER WHERE USER_KEY = ?;"));
    query.bindUint64(userKey);
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), query, &rows)) return false;
    DBRecord* row = rows.first();
    if (!row) return false;
    // Position 0, because the SELECT names just this one column.
    loginId = VekRowReader::text(*row, 0);
    return true;
}

// Unlike in selectLoginId, a missing row is a success: the return value reports on the query,
// `exists` on the row. `stored` is set only when there is a row.
bool VekBackEndDbManager::readUserPassword(uint64_t userKey, bool& exists, DruString& stored) {
    VekAgentNumber lease(_distributor);
    Query query(DruString(u"SELECT USER_PWD FROM TB_USER WHERE USER_KEY = ?;"));
    query.bindUint64(userKey);
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), query, &rows)) return false;
    DBRecord* row = rows.first();
    exists = row != nullptr;
    if (row) stored = VekRowReader::text(*row, 0);
    return true;
}

bool VekBackEndDbManager::saveUserInvite(const std::vector<UserInviteRecord>& invites,
                                         uint64_t actingUserKey) {
    if (invites.empty()) return true;
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    // Every statement is built before the first one runs, so a single invite that cannot be
    // written rejects the whole batch. Three invites give three queries in one transaction and
    // then three log entries.
    std::vector<Query> queries(invites.size());
    for (size_t i = 0; i < invites.size(); ++i)
        if (!maker || !maker->makeSaveUserInvite(queries[i], invites[i])) return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    for (const UserInviteRecord& invite : invites)
        insertUserLog({.user = actingUserKey, .related = actingUserKey}, stringTableText(TEXT_USER_INVITED), invite.LOGIN_ID);
    return true;
}

// Turns an invite into an account: the invite row goes and a user row comes in one transaction, so
// neither happens alone. USER_PWD arrives as clear text and must not be empty.
bool VekBackEndDbManager::deleteUserInvite(const UserRecord& user, uint64_t actingUserKey,
                                           VekUserManager& users) {
    UserRecord record = user;
    // The hash is made before the call lock: it takes tens of milliseconds.
    if (user.USER_PWD.isEmpty() || !VekPasswordHash::makeStoredForm(user.USER_PWD, record.USER_PWD))
        return false;
    VekAgentNumber lease(_distributor);
    // Any key that came with the request is replaced by a new one; 0 counts as failure.
    record.USER_KEY = newRecordKey();
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    if (record.USER_KEY == 0 || !maker) return false;
    std::vector<Query> queries(2);
    queries[0].setSql(DruString(u"DELETE FROM TB_USER_INVITE WHERE LOGIN_ID = ? AND EMAIL_ADDRESS = ?;"));
    queries[0].bindText(user.LOGIN_ID).bindText(user.EMAIL_ADDRESS);
    if (!maker->makeInsertUser(queries[1], record)) return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    // `record` and not `user` goes to the manager, since it has the new key and the hashed
    // password.
    users.addUser(record);
    const DruString& text = stringTableText(TEXT_INVITE_CONFIRMED);
    insertUserLog({.user = actingUserKey, .related = actingUserKey}, text, record.LOGIN_ID);
    uint64_t newUser = users.userKeyOf(record.LOGIN_ID);
    insertUserLog({.user = newUser, .related = newUser}, text, record.LOGIN_ID);
    return true;
}

// Inserts or updates, depending on whether USER_KEY already has a row. An empty password means
// "keep the present one": for an existing user the stored form is written back unchanged, while
// for a new user the call fails.
bool VekBackEndDbManager::saveUser(const UserRecord& user, uint64_t actingUserKey, VekUserManager& users) {
    UserRecord record = user;
    if (!user.USER_PWD.isEmpty() && !VekPasswordHash::makeStoredForm(user.USER_PWD, record.USER_PWD))
        return false;
    VekAgentNumber lease(_distributor);
    bool exists = false;
    DruString stored;
    // Needed even when a new password is given, because `exists` also picks between UPDATE and
    // INSERT.
    if (!readUserPassword(record.USER_KEY, exists, stored)) return false;
    if (user.USER_PWD.isEmpty()) {
        if (!exists) return false;  // a new user needs a password
        record.USER_PWD = stored;
    }
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !(exists ? maker->makeUpdateUser(queries[0], record) : maker->makeInsertUser(queries[0], record)))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    users.updateUser(record);
    const DruString& text = stringTableText(TEXT_USER_MODIFIED);
    insertUserLog({.user = actingUserKey, .related = actingUserKey}, text, record.LOGIN_ID);
    // A second entry is filed under the changed user, next to the one for the acting user.
    uint64_t modified = users.userKeyOf(record.LOGIN_ID);
    insertUserLog({.user = modified, .related = modified}, text, record.LOGIN_ID);
    return true;
}

bool VekBackEndDbManager::saveUserInvite(const void* body, uint32_t length, uint64_t actingUserKey) {
    std::vector<UserInviteRecord> invites;
    return parseInviteRequest(body, length, invites) && saveUserInvite(invites, actingUserKey);
}

bool VekBackEndDbManager::deleteUserInvite(const void* body, uint32_t length, uint64_t actingUserKey,
                                           VekUserManager& users) {
    UserRecord user;
    return parseUserRequest(body, length, user) && deleteUserInvite(user, actingUserKey, users);
}

bool VekBackEndDbManager::saveUser(const void* body, uint32_t length, uint64_t actingUserKey, VekUserManager& users) {
    UserRecord user;
    return parseUserRequest(body, length, user) && saveUser(user, actingUserKey, users);
}

bool VekBackEndDbManager::updateUserPassword(const void* body, uint32_t length, uint64_t actingUserKey,
                                             VekUserManager& users) {
    FlatJsonMap fields;
    uint64_t userKey = 0;
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"user_key", userKey)) return false;
    DruString newPassword = flatText(fields, u"user_new_pwd");
    DruString stored;
    // The order matters: the costly hash is made only once the old password has matched, and the
    // database is not touched before both steps succeed.
    if (newPassword.isEmpty() || !users.checkPassword(userKey, flatText(fields, u"user_old_pwd")) ||
        !VekPasswordHash::makeStoredForm(newPassword, stored))
        return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries(1);
    queries[0].setSql(DruString(u"UPDATE TB_USER SET USER_PWD = ? WHERE USER_KEY = ?;"));
    queries[0].bindText(stored).bindUint64(userKey);
    if (!executeTransaction(lease.channel(), queries)) return false;
    // checkPassword asks the manager, so the manager must learn the new stored form as well as the
    // table.
    users.setPassword(userKey, stored);
    DruString loginId;
    if (!selectLoginId(userKey, loginId)) return false;
    const DruString& text = stringTableText(TEXT_PASSWORD_CHANGED);
    insertUserLog({.user = actingUserKey, .related = actingUserKey}, text, loginId);
    uint64_t changed = users.userKeyOf(loginId);
    insertUserLog({.user = changed, .related = changed}, text, loginId);
    return true;
}

bool VekBackEndDbManager::deleteUser(const void* body, uint32_t length, uint64_t actingUserKey,
                                     VekUserManager& users) {
    FlatJsonMap fields;
    uint64_t userKey = 0;
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"user_key", userKey)) return false;
    VekAgentNumber lease(_distributor);
    DruString loginId;
    // Read before the delete, because the log entry needs the login ID once the row is gone.
    if (!selectLoginId(userKey, loginId)) return false;
    std::vector<Query> queries;
    Query copy;
    // The copy must stand ahead of the DELETE in the transaction, or there would be no row left to
    // copy. When makeRowCopy returns false, the user is deleted without one.
    if (makeRowCopy("TB_USER", "TB_USER_DELETE", "USER_KEY", userKey, nullptr, copy)) queries.push_back(copy);
    queries.emplace_back(DruString(u"DELETE FROM TB_USER WHERE USER_KEY = ?;"));
    queries.back().bindUint64(userKey);
    if (!executeTransaction(lease.channel(), queries)) return false;
    users.removeUser(userKey);
    insertUserLog({.user = actingUserKey, .related = actingUserKey}, stringTableText(TEXT_USER_DELETED), loginId);
    return true;
}

}  // namespace Uvra
