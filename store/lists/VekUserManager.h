#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "DruObject.h"
#include "DruRecursiveLock.h"
#include "DruString.h"
#include "UserRecord.h"
#include "VekCredentialMac.h"

namespace Uvra {

// The console users kept in memory for the life of the service: the Basic
// authorization check of every web request, login id to user key for log rows,
// and e-mail addresses for notifications. Lookups scan from the front; the first
// match wins. Lock order: the database manager's call lock (when a caller holds
// it), then _lock; nothing here takes the call lock or calls out under _lock.
class VekUserManager : public DruObject {
public:
    // Longest Basic credential looked at (Base64 characters); longer ones are
    // refused before anything is decoded. Room for the widest LOGIN_ID and
    // USER_PWD in UTF-8.
    static constexpr uint32_t kMaxCredentialLength = 2048;

    VekUserManager() = default;
    ~VekUserManager() override;
    VekUserManager(const VekUserManager&) = delete;
    VekUserManager& operator=(const VekUserManager&) = delete;

    // Appends a copy; no duplicate check.
    void addUser(const UserRecord& record);
    // The list becomes exactly these users, in this order (a reload from the database).
    void replaceUsers(const std::vector<UserRecord>& records);
    // Replaces every field of the first entry with the record's USER_KEY.
    void updateUser(const UserRecord& record);
    // Replaces USER_PWD of the first entry with that key by the stored form.
    void setPassword(uint64_t userKey, const DruString& storedForm);
    void removeUser(uint64_t userKey);

    // What the cheap look at a Basic credential found.
    enum class QuickCheck {
        accepted,   // the same credential verified before and nothing changed since
        refused,    // not a credential at all (no login id can be read from it)
        needsHash,  // only a password hash check can tell
    };

    // True when the Base64 text of "login:password" names an active user and
    // that user's password; userKey is then that user's key. Every check that
    // is not answered from memory costs one hash verification with the current
    // parameters, whether the login id is known, unknown, inactive or holds a
    // plain text, so that the time taken does not tell login ids apart.
    bool isValidToken(const DruString& credential);
    bool isValidToken(const DruString& credential, uint64_t& userKey);
    // Without any hash work: accepted (userKey set) only for a credential of an
    // active user remembered from an earlier successful check.
    QuickCheck quickCheck(const DruString& credential, uint64_t& userKey);
    // True when the first entry with that key exists and the password verifies.
    bool checkPassword(uint64_t userKey, const DruString& password);

    // USER_KEY of the first entry with that LOGIN_ID; 0 when none.
    uint64_t userKeyOf(const DruString& loginId);
    // EMAIL_ADDRESS of the first entry with that LOGIN_ID; empty when none.
    DruString emailOf(const DruString& loginId);

    // Splits a Basic credential into login id and password bytes. False for an
    // empty or over-long text, a character outside the Base64 alphabet and its
    // padding, no ":", or a login id that is not clean UTF-8 text.
    static bool decodeCredential(const DruString& credential, DruString& loginId, std::string& password);

private:
    struct Entry {
        UserRecord record;
        // Tag of the last credential that verified against record.USER_PWD.
        bool remembered = false;
        VekCredentialMac::Tag tag{};
    };
    enum class By { loginId, userKey };
    struct Target {
        By by;
        DruString loginId;
        uint64_t userKey = 0;
    };

    Entry* find(const Target& target);
    bool verify(const Target& target, const std::string& password, bool activeOnly, uint64_t& userKey);
    void remember(const Target& target, const DruString& stored, const VekCredentialMac::Tag& tag);

    DruRecursiveLock _lock;
    std::list<Entry> _entries; // guarded by _lock
};

} // namespace Uvra
