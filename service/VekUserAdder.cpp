/*
 * Creates a console user straight in the database after checking the given texts and the users
 * already stored. `add` runs the three validators in the order login id, e-mail address, password,
 * then reads the user table once to find a clash, and hands the new record to the invitation path
 * of the database manager, which hashes the password and writes the rows. The first step that
 * fails decides the Result, and `describe` turns that into a sentence for the operator.
 */
#include "VekUserAdder.h"

#include <algorithm>
#include <cctype>

#include "DruString.h"
#include "UserRecord.h"
#include "VekBackEndDbManager.h"
#include "VekUserManager.h"

namespace Uvra {

namespace {

// The role a user made here gets; the console assigns others.
constexpr int32_t kRole = 0;

// The UTF-16 text of whole UTF-8, or false.
bool decoded(const std::string& utf8, std::u16string& text) {
    return DruString::decodeUtf8(text, utf8.data(), utf8.size());
}

// TB_USER's texts are three-byte UTF-8 at most: characters beyond the basic plane do not fit.
bool storableText(const std::u16string& text, size_t maxCharacters) {
    if (text.empty() || text.size() > maxCharacters) return false;
    // Surrogate halves are refused here, so one UTF-16 unit is one character and the size test
    // above really counts the column's characters.
    return std::none_of(text.begin(), text.end(), [](char16_t c) {
        return c < 0x21 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF);
    });
}

std::string lowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool VekUserAdder::validLogin(const std::string& login) {
    std::u16string text;
    return decoded(login, text) && storableText(text, kMaxLoginCharacters) && text.find(u':') == std::u16string::npos;
}

bool VekUserAdder::validEmail(const std::string& email) {
    std::u16string text;
    if (!decoded(email, text) || !storableText(text, kMaxEmailCharacters)) return false;
    size_t at = text.find(u'@');
    // With "a@b" the sign is at 1 and 1 + 1 is below the size 3, so it passes; "a@" fails because
    // 2 is not below 2.
    return at != std::u16string::npos && at > 0 && at + 1 < text.size() && text.find(u'@', at + 1) == std::u16string::npos;
}

bool VekUserAdder::validPassword(const std::string& password) {
    std::u16string text;
    // The byte limit is tested before decoding, so an oversized text is not decoded at all.
    return !password.empty() && password.size() <= kMaxPasswordBytes && decoded(password, text) &&
           password.find_first_of("\r\n") == std::string::npos && password.find('\0') == std::string::npos;
}

VekUserAdder::Result VekUserAdder::add(VekBackEndDbManager& database, const std::string& login,
                                       const std::string& email, const std::string& password) {
    if (!validLogin(login)) return Result::InvalidLogin;
    if (!validEmail(email)) return Result::InvalidEmail;
    if (!validPassword(password)) return Result::InvalidPassword;

    // TB_USER compares both columns without letter case; so does this check, for ASCII.
    VekUserManager users;
    bool loginTaken = false, emailTaken = false;
    const std::string loginKey = lowerAscii(login), emailKey = lowerAscii(email);
    bool read = database.loadUsers([&](const UserRecord& user) {
        // deleteUserInvite later adds the new user to this list and looks its key up there.
        users.addUser(user);
        loginTaken = loginTaken || lowerAscii(user.LOGIN_ID.toUtf8()) == loginKey;
        emailTaken = emailTaken || lowerAscii(user.EMAIL_ADDRESS.toUtf8()) == emailKey;
    });
    // After a failed read the two flags prove nothing, so this test must come before them.
    if (!read) return Result::Unavailable;
    if (loginTaken) return Result::LoginTaken;
    if (emailTaken) return Result::EmailTaken;

    UserRecord record;
    record.LOGIN_ID = DruString(login);
    record.EMAIL_ADDRESS = DruString(email);
    record.USER_PWD = DruString(password);  // the manager stores its hash form only
    record.USER_ROLE = kRole;
    record.ACTIVE = true;
    // A confirmed invitation without an invitation: the same row, hash and log rows.
    return database.deleteUserInvite(record, 0, users) ? Result::Added : Result::Refused;
}

std::string VekUserAdder::describe(Result result, const std::string& login, const std::string& email) {
    switch (result) {
    case Result::Added:
        return "added the console user \"" + login + "\" <" + email + ">";
    case Result::InvalidLogin:
        return "the login id must be 1 to 50 characters without blanks, control characters or \":\"";
    case Result::InvalidEmail:
        return "the e-mail address must be 3 to 128 characters with one \"@\" and no blanks";
    case Result::InvalidPassword:
        return "the password must be 1 to 1024 bytes of UTF-8 text on one line";
    case Result::LoginTaken:
        return "a user with the login id \"" + login + "\" exists already; nothing was added";
    case Result::EmailTaken:
        return "a user with the e-mail address <" + email + "> exists already; nothing was added";
    case Result::Unavailable:
        return "the users cannot be read from the database; nothing was added";
    case Result::Refused:
        return "the database refused the new user (a login id or e-mail address like it may exist); "
               "nothing was added";
    }
    return std::string();
}

}  // namespace Uvra
