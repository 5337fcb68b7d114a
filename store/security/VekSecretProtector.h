#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DruString.h"

typedef struct evp_cipher_st EVP_CIPHER;

namespace Uvra {

// Protects credential columns at rest: AES-256-GCM under a random 32-byte key kept in a file
// of its own (owner-only), outside the database. A protected value is the self-describing
// text PREFIX + base64(nonce 12 | ciphertext | tag 16), bound to its place (table, column and
// row key as associated data): moved to another place it does not reveal. Values of the
// earlier, unbound form (UNBOUND_PREFIX) still reveal wherever they are; only `protect` makes
// protected values, always in the bound form, so a copy of an unbound value cannot be planted
// through the service. A stored value without either prefix was written in clear by an earlier
// installation and reads back unchanged.
// Thread-safe once loaded: the key and the fetched cipher are only read afterwards.
class VekSecretProtector {
public:
    static const char* const PREFIX;           // "$aes256gcm$v2$": bound to its place
    static const char* const UNBOUND_PREFIX;   // "$aes256gcm$v1$": made before values were bound
    static const char* const KEY_FILE_HEADER;  // first word of the key file's one line

    // Where a protected value is stored; it reveals only there.
    struct Place {
        std::string_view table;
        std::string_view column;       // a column name in backquotes counts without them
        std::optional<uint64_t> row;   // the row's key, where the table has one
    };

    VekSecretProtector();
    ~VekSecretProtector();
    VekSecretProtector(const VekSecretProtector&) = delete;
    VekSecretProtector& operator=(const VekSecretProtector&) = delete;

    // Reads the key file, or creates it (mode 0600, its folder 0700 when missing) with a new
    // key from RAND_bytes. A file that is not a regular file of this user, that group or
    // others may read, or whose text is not a key is refused: false, and nothing is protected.
    bool loadOrCreateKey(const std::string& path);

    enum class KeyFile { Loaded, Missing, Unusable };
    // Reads the key file without ever making one. Unusable (with `why`, a phrase such as "may
    // be read by other users (mode 0644)") for a link, a file that is not a regular file of
    // this user, that group or others may read, or whose text is not a key.
    KeyFile loadKey(const std::string& path, std::string& why);
    // Makes the key file with a new key (mode 0600, its folder 0700 when missing; never over
    // an existing name) and loads it.
    bool createKey(const std::string& path);
    bool isReady() const { return _ready; }

    // The protected form of `clear` for `place`. `clear` is always taken as clear text, also
    // when it looks protected: it is protected as it is. The empty text stays empty (nothing
    // to hide). False when no key is loaded, the text is no valid UTF-16 or encryption fails.
    bool protect(const DruString& clear, const Place& place, DruString& stored) const;
    // The clear text of a value stored at `place`. A value without a prefix is returned as it
    // is; a prefixed value that does not decrypt under the key (damaged, other key) or, in the
    // bound form, was made for another place gives false and the empty text.
    bool reveal(const DruString& stored, const Place& place, DruString& clear) const;
    // Either protected form, bound or unbound.
    static bool isProtected(const DruString& stored);

private:
    bool readKeyFile(const std::string& path, std::string& why);
    bool createKeyFile(const std::string& path);
    // AES-256-GCM of `plain` with `aad`; the stored body is base64(nonce | ciphertext | tag).
    bool seal(const std::string& plain, std::string_view aad, std::string& body) const;
    bool open(std::string_view body, std::string_view aad, DruString& clear) const;

    uint8_t _key[32] = {};
    // Set once the key is in `_key`, which is not changed afterwards; a key loaded after other
    // threads use the protector (made once the database answered) is published through it.
    std::atomic<bool> _ready{false};
    EVP_CIPHER* _cipher = nullptr;  // fetched once, freed by the destructor
};

}  // namespace Uvra
