#pragma once

#include <cstdint>
#include <string>

#include "DruString.h"

namespace Uvra {

// The stored password form of TB_USER.USER_PWD: a salted Argon2id hash in its
// self-describing text form ("$argon2id$v=19$m=...,t=...,p=...$salt$hash").
// A stored value without that form was written by an earlier installation and
// holds the password itself; it is compared in constant time. Thread-safe.
class VekPasswordHash {
public:
    // Work of new hashes, as current guidance for interactive logins asks: a 19 MiB work
    // area and 2 passes (one lane). Stored hashes carry their own parameters and verify
    // with them.
    static constexpr uint64_t kPasses = 2;
    static constexpr size_t kWorkAreaBytes = size_t(19) << 20;

    // The stored form of the password's UTF-8 bytes, with a fresh random salt.
    // False (out unchanged) when the hash cannot be made (out of memory).
    static bool makeStoredForm(const std::string& passwordUtf8, DruString& out);
    static bool makeStoredForm(const DruString& password, DruString& out);

    // True when the stored value is in the hash form, as opposed to a plain text.
    static bool isHashForm(const DruString& stored);

    // True when the password verifies against the stored value: a hash form with
    // its own scheme, parameters and salt, any other value as exact text.
    static bool verify(const DruString& stored, const std::string& passwordUtf8);

    // Does the work of one verification with the current parameters and answers false: what a
    // check costs when there is no stored hash to verify (an unknown login id, a plain stored
    // text), so that such a check takes as long as one against a stored hash.
    static bool verifyNothing(const std::string& passwordUtf8);

    // Hash verifications done by this process so far (verifyNothing included).
    static uint64_t hashVerifications();

    // Constant-time equality of two byte strings, their lengths included.
    static bool equalInConstantTime(const std::string& a, const std::string& b);
};

} // namespace Uvra
