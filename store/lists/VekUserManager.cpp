/*
 * Checks logins against user records kept in memory. A credential is decoded from Base64 to login
 * id and password, the user is found by a walk through the list, and the password is verified
 * against the stored form outside _lock. A success leaves a tag made from the stored form and the
 * password in the entry, so that later checks compare tags and skip the hash. quickCheck goes by
 * this tag alone and answers needsHash when it does not settle the matter.
 */
#include "VekUserManager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "DruBase64.h"
#include "DruLockGuard.h"
#include "VekPasswordHash.h"

namespace Uvra {

VekUserManager::~VekUserManager() = default;

void VekUserManager::addUser(const UserRecord& record) {
    DruLockGuard guard(_lock);
    _entries.push_back(Entry{record});
}

void VekUserManager::replaceUsers(const std::vector<UserRecord>& records) {
    // Built without the lock and declared before the guard, so the old users too are destroyed
    // after the lock is free.
    std::list<Entry> entries;
    for (const UserRecord& record : records) entries.push_back(Entry{record});
    DruLockGuard guard(_lock);
    _entries.swap(entries);
}

void VekUserManager::updateUser(const UserRecord& record) {
    DruLockGuard guard(_lock);
    if (Entry* entry = find(Target{By::userKey, {}, record.USER_KEY})) {
        entry->record = record;
        // The tag was made for the record just replaced; the next check has to go by the stored
        // form again.
        entry->remembered = false;
    }
}

void VekUserManager::setPassword(uint64_t userKey, const DruString& storedForm) {
    DruLockGuard guard(_lock);
    if (Entry* entry = find(Target{By::userKey, {}, userKey})) {
        entry->record.USER_PWD = storedForm;
        entry->remembered = false;
    }
}

void VekUserManager::removeUser(uint64_t userKey) {
    DruLockGuard guard(_lock);
    auto it = std::find_if(_entries.begin(), _entries.end(),
                           [userKey](const Entry& e) { return e.record.USER_KEY == userKey; });
    if (it != _entries.end()) _entries.erase(it);
}

bool VekUserManager::isValidToken(const DruString& credential) {
    uint64_t userKey = 0;
    return isValidToken(credential, userKey);
}

bool VekUserManager::isValidToken(const DruString& credential, uint64_t& userKey) {
    userKey = 0;
    Target target{By::loginId, {}, 0};
    std::string password;
    if (!decodeCredential(credential, target.loginId, password)) return false;
    return verify(target, password, true, userKey);
}

// refused comes only from a credential that cannot be decoded. A wrong password gives needsHash,
// like an unknown or inactive user or one without a tag, so needsHash decides nothing yet.
VekUserManager::QuickCheck VekUserManager::quickCheck(const DruString& credential, uint64_t& userKey) {
    userKey = 0;
    DruString loginId;
    std::string password;
    if (!decodeCredential(credential, loginId, password)) return QuickCheck::refused;
    DruString stored;
    VekCredentialMac::Tag rememberedTag{};
    {
        DruLockGuard guard(_lock);
        const Entry* entry = find(Target{By::loginId, loginId, 0});
        if (!entry || !entry->record.ACTIVE || !entry->remembered) return QuickCheck::needsHash;
        stored = entry->record.USER_PWD;
        rememberedTag = entry->tag;
        userKey = entry->record.USER_KEY;
    }
    VekCredentialMac::Tag tag{};
    if (VekCredentialMac::tagOf(stored.toUtf8(), password, tag) && VekCredentialMac::sameTag(tag, rememberedTag))
        return QuickCheck::accepted;
    userKey = 0;
    return QuickCheck::needsHash;
}

// Inactive users can pass too, as activeOnly is false.
bool VekUserManager::checkPassword(uint64_t userKey, const DruString& password) {
    uint64_t found = 0;
    return verify(Target{By::userKey, {}, userKey}, password.toUtf8(), false, found);
}

uint64_t VekUserManager::userKeyOf(const DruString& loginId) {
    DruLockGuard guard(_lock);
    const Entry* entry = find(Target{By::loginId, loginId, 0});
    return entry ? entry->record.USER_KEY : 0;
}

DruString VekUserManager::emailOf(const DruString& loginId) {
    DruLockGuard guard(_lock);
    const Entry* entry = find(Target{By::loginId, loginId, 0});
    return entry ? entry->record.EMAIL_ADDRESS : DruString();
}

bool VekUserManager::decodeCredential(const DruString& credential, DruString& loginId, std::string& password) {
    const uint32_t length = credential.length();
    if (length == 0 || length > kMaxCredentialLength) return false;
    std::string text(length, '\0');
    for (uint32_t i = 0; i < length; ++i) {
        // Tested before the cast to char, which would cut 0x0141 to 0x41 and read it as A.
        if (credential[i] > 0x7F) return false;
        text[i] = static_cast<char>(credential[i]);
    }
    // Three bytes for each full group of four characters and three more for a rest: 10 characters
    // get 2 * 3 + 3 = 9 bytes.
    std::vector<uint8_t> bytes(length / 4 * 3 + 3);
    const int64_t count = DruBase64::decode(bytes.data(), bytes.size(), text.data(), text.size());
    if (count < 0) return false;
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    const char* end = begin + count;
    // The first colon splits, so u1:a:b gives the login id u1 and the password a:b.
    const char* colon = std::find(begin, end, ':');
    if (colon == end) return false;
    // The login id must be exact text: no NUL that would cut it short, no bad UTF-8.
    if (std::find(begin, colon, '\0') != colon) return false;
    std::u16string login;
    if (!DruString::decodeUtf8(login, begin, static_cast<size_t>(colon - begin))) return false;
    // Both results are set only now, so they stay as they were when the text is refused.
    loginId = DruString(std::move(login));
    password.assign(colon + 1, end);
    return true;
}

// The caller holds _lock and uses the pointer no longer than that; the first match in list order
// wins.
VekUserManager::Entry* VekUserManager::find(const Target& target) {
    for (Entry& entry : _entries) {
        if (target.by == By::userKey ? entry.record.USER_KEY == target.userKey
                                     : entry.record.LOGIN_ID == target.loginId)
            return &entry;
    }
    return nullptr;
}

// The slow hash check runs outside _lock so that authorization does not stall
// the other readers; a success is remembered only while the stored form is the
// one that was checked. A check without a stored hash to verify (no such user,
// an inactive one, a plain stored text) does the same hash work on a decoy.
bool VekUserManager::verify(const Target& target, const std::string& password, bool activeOnly, uint64_t& userKey) {
    DruString stored;
    bool usable = false;
    bool remembered = false;
    VekCredentialMac::Tag rememberedTag{};
    {
        DruLockGuard guard(_lock);
        if (const Entry* entry = find(target)) {
            usable = !activeOnly || entry->record.ACTIVE;
            stored = entry->record.USER_PWD;
            remembered = entry->remembered;
            rememberedTag = entry->tag;
            userKey = entry->record.USER_KEY;
        }
    }
    VekCredentialMac::Tag tag{};
    // No tag is made for a user who is missing or, with activeOnly, inactive, so neither the
    // shortcut below nor remember applies then.
    const bool tagged = usable && VekCredentialMac::tagOf(stored.toUtf8(), password, tag);
    if (tagged && remembered && VekCredentialMac::sameTag(tag, rememberedTag)) return true;
    bool verified = false;
    if (usable && VekPasswordHash::isHashForm(stored)) {
        verified = VekPasswordHash::verify(stored, password);
    } else {
        VekPasswordHash::verifyNothing(password);
        verified = usable && VekPasswordHash::verify(stored, password);
    }
    if (!verified) {
        // It may hold the key of the user found above, which must not reach the caller of a failed
        // check.
        userKey = 0;
        return false;
    }
    if (tagged) remember(target, stored, tag);
    return true;
}

void VekUserManager::remember(const Target& target, const DruString& stored, const VekCredentialMac::Tag& tag) {
    DruLockGuard guard(_lock);
    // Searched again, because the list may have changed during the hash. If setPassword stored a
    // new form meanwhile, the comparison below fails and the old password's tag is not kept.
    Entry* entry = find(target);
    if (!entry || !(entry->record.USER_PWD == stored)) return;
    entry->remembered = true;
    entry->tag = tag;
}

} // namespace Uvra
