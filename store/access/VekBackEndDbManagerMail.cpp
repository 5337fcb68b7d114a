/*
 * Stores and reads back the mail, notification and IP-location settings in the database. A save
 * takes a VekAgentNumber lease, builds its complete list of bound statements and hands that list
 * to executeTransaction on the lease's channel; text that storableText refuses ends the save
 * before anything is executed. The append helpers only extend a caller's list, which lets
 * saveNotifySettings put mail flags and recipients into one transaction. Reads run a SELECT
 * through readRows or readFirst and copy the columns into the caller's object.
 */
#include "VekBackEndDbManager.h"

#include "IpLocationEntry.h"
#include "SmtpSettings.h"
#include "UserTagNotifyEntry.h"
#include "VekAgentNumber.h"
#include "VekDbAccessSupport.h"
#include "VekRowReader.h"
#include "VekTables.h"

namespace Uvra {

using namespace dbaccess;
using namespace tables;
using R = VekRowReader;

bool VekBackEndDbManager::saveSmtpSettings(const SmtpSettings& settings) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    // The null test comes first because there may be no maker; the statement is then built in
    // place in the list's single element.
    if (!maker || !maker->makeSaveSmtpSettings(queries[0], settings)) return false;
    return executeTransaction(lease.channel(), queries);
}

namespace {

// Changes existing rows only: a word without a row in TB_MAILSTATUS matches nothing, and the
// UPDATE still counts as built. Both texts are checked before anything is appended.
bool appendMailStatus(const DruString& word, const DruString& flag, std::vector<Query>& queries) {
    if (!storableText(word) || !storableText(flag)) return false;
    Query update(DruString(u"UPDATE TB_MAILSTATUS SET status_flag = ? WHERE printer_status = ?;"));
    update.bindText(flag).bindText(word);
    queries.push_back(update);
    return true;
}

// Puts the DELETE ahead of the inserts, so the entries replace the stored list and an empty vector
// clears it. A refused user id returns false with the list partly filled; the callers then return
// without executing it.
bool appendUserTagNotify(const std::vector<UserTagNotifyEntry>& entries, std::vector<Query>& queries) {
    queries.push_back(Query(DruString(u"DELETE FROM TB_USER_TAG_NOTIFY;")));
    for (const UserTagNotifyEntry& entry : entries) {
        if (!storableText(entry.userId)) return false;
        Query insert(DruString(u"INSERT INTO TB_USER_TAG_NOTIFY (tag_key, user_id) VALUES (?, ?);"));
        insert.bindUint64(entry.tagKey).bindText(entry.userId);
        queries.push_back(insert);
    }
    return true;
}

}  // namespace

bool VekBackEndDbManager::updateMailStatus(const std::map<DruString, DruString>& flags) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    for (const auto& [word, flag] : flags)
        if (!appendMailStatus(word, flag, queries)) return false;
    return executeTransaction(lease.channel(), queries);
}

bool VekBackEndDbManager::replaceUserTagNotify(const std::vector<UserTagNotifyEntry>& entries) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    if (!appendUserTagNotify(entries, queries)) return false;
    return executeTransaction(lease.channel(), queries);
}

// Two flags and one recipient give six statements: an UPDATE and a conditional INSERT for each
// flag, then the DELETE and one INSERT for the recipients.
bool VekBackEndDbManager::saveNotifySettings(const std::vector<std::pair<DruString, DruString>>& flags,
                                             const std::vector<UserTagNotifyEntry>& recipients) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    for (size_t index = 0; index < flags.size(); ++index) {
        const auto& [word, flag] = flags[index];
        if (!appendMailStatus(word, flag, queries)) return false;
        // Adds the row that the UPDATE before it did not find. When the word is already stored,
        // NOT EXISTS is false and the SELECT yields nothing to insert, so the pair acts as
        // update-or-insert by printer_status.
        Query missing(DruString(u"INSERT INTO TB_MAILSTATUS (`Key`, printer_status, status_flag) SELECT ?, ?, ? "
                                u"FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM TB_MAILSTATUS WHERE printer_status = ?);"));
        // The word is bound twice, as the value to insert and for the NOT EXISTS test. The Key is
        // the flag's position in the vector, from 0.
        missing.bindUint64(index).bindText(word).bindText(flag).bindText(word);
        queries.push_back(missing);
    }
    if (!appendUserTagNotify(recipients, queries)) return false;
    return executeTransaction(lease.channel(), queries);
}

bool VekBackEndDbManager::replaceIpLocations(const std::vector<IpLocationEntry>& entries) {
    VekAgentNumber lease(_distributor);
    // The DELETE has to stay the first element, or it would remove the rows inserted here.
    std::vector<Query> queries{Query(DruString(u"DELETE FROM TB_IPLOCATION;"))};
    for (const IpLocationEntry& entry : entries) {
        if (!storableText(entry.IP) || !storableText(entry.LOCATION)) return false;
        Query insert(DruString(u"INSERT INTO TB_IPLOCATION (IP, LOCATION) VALUES (?, ?);"));
        insert.bindText(entry.IP).bindText(entry.LOCATION);
        queries.push_back(insert);
    }
    return executeTransaction(lease.channel(), queries);
}

bool VekBackEndDbManager::selectIpLocations(std::vector<IpLocationEntry>& out) {
    constexpr auto& T = TB_IPLOCATION;
    return readRows(*this, Query(DruString(u"SELECT * FROM TB_IPLOCATION;")), [&](const DBRecord& row) {
        // Rows go straight into out, behind whatever the caller left there.
        out.push_back(IpLocationEntry{R::text(row, T.at("IP")), R::text(row, T.at("LOCATION"))});
    });
}

bool VekBackEndDbManager::selectSmtpSettings(SmtpSettings& s) {
    constexpr auto& T = TB_SMTP;
    return readFirst(*this, Query(DruString(u"SELECT * FROM TB_SMTP;")), [&](const DBRecord& row) {
        s.HOST = R::text(row, T.at("HOST"));
        s.PORT = R::number(row, T.at("PORT"), 0);
        s.USERNAME = R::text(row, T.at("USERNAME"));
        // The key given to secretOf is the row's own ID, since these settings belong to no
        // printer.
        s.PASSWORD = secretOf(*this, row, T, T.at("PASSWORD"), R::key(row, T.at("ID")));
        s.FROM_ADDRESS = R::text(row, T.at("FROM_ADDRESS"));
        s.ENABLE_SSL = R::number(row, T.at("ENABLE_SSL"), 0);
        s.REQUIRE_AUTH = R::number(row, T.at("REQUIRE_AUTH"), 0);
        s.REGUSER = R::text(row, T.at("REGUSER"));
        s.REGDATE = R::time(row, T.at("REGDATE"));
        s.MODUSER = R::text(row, T.at("MODUSER"));
        s.MODDATE = R::time(row, T.at("MODDATE"));
    });
}

bool VekBackEndDbManager::selectMailStatus(std::map<DruString, DruString>& out) {
    constexpr auto& T = TB_MAILSTATUS;
    return readRows(*this, Query(DruString(u"SELECT * FROM TB_MAILSTATUS;")), [&](const DBRecord& row) {
        // Lower-cased so that callers find a word under one spelling. Rows that differ only in
        // case share an entry, and the one read last wins.
        DruString word = R::text(row, T.at("printer_status"));
        word.toLower();
        out[word] = R::text(row, T.at("status_flag"));
    });
}

bool VekBackEndDbManager::selectUserTagNotify(std::vector<UserTagNotifyEntry>& out) {
    constexpr auto& T = TB_USER_TAG_NOTIFY;
    // Collected apart and moved over at the end: a failed read leaves out untouched, a good one
    // replaces its content.
    std::vector<UserTagNotifyEntry> rows;
    if (!readRows(*this, Query(DruString(u"SELECT * FROM TB_USER_TAG_NOTIFY;")), [&](const DBRecord& row) {
            rows.push_back(UserTagNotifyEntry{static_cast<uint32_t>(R::number(row, T.at("tag_key"), 0)), R::text(row, T.at("user_id"))});
        }))
        return false;
    out = std::move(rows);
    return true;
}

}  // namespace Uvra
