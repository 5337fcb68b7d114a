#pragma once

#include <string>

namespace Uvra {

class VekBackEndDbManager;

// Adds a console user from the command line, the way a confirmed invitation does: the password
// is stored in the user list's hash form and TB_USER's row and log rows are written by the
// database manager. A login id or e-mail address that a user holds already is refused.
class VekUserAdder {
public:
    enum class Result { Added, InvalidLogin, InvalidEmail, InvalidPassword, LoginTaken, EmailTaken, Unavailable, Refused };

    // The widths of TB_USER's columns, in characters.
    static constexpr size_t kMaxLoginCharacters = 50;
    static constexpr size_t kMaxEmailCharacters = 128;
    static constexpr size_t kMaxPasswordBytes = 1024;

    // Whole UTF-8 text, 1 to 50 characters, no control character, blank or ":" (a Basic
    // credential ends its login id at the first ":").
    static bool validLogin(const std::string& login);
    // Whole UTF-8 text, 3 to 128 characters, one "@" with text on both sides, no control
    // character or blank.
    static bool validEmail(const std::string& email);
    // Whole UTF-8 text, 1 to 1024 bytes, no line break.
    static bool validPassword(const std::string& password);

    // The manager must have been initialized. Every text is UTF-8.
    static Result add(VekBackEndDbManager& database, const std::string& login, const std::string& email,
                      const std::string& password);

    // One line for the operator; it never contains the password.
    static std::string describe(Result result, const std::string& login, const std::string& email);
};

}  // namespace Uvra
