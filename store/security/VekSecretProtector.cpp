#include "VekSecretProtector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "DruAtomicFile.h"
#include "DruBase64.h"

namespace Uvra {

namespace {

constexpr size_t KEY_SIZE = 32;
constexpr size_t NONCE_SIZE = 12;
constexpr size_t TAG_SIZE = 16;
constexpr size_t MAX_KEY_FILE = 256;
constexpr size_t MAX_STORED = 64 * 1024;  // bound before decoding a stored value
// The associated data of the unbound form: the same for every column and row.
const char UNBOUND_AAD[] = "vek-credential-column";

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The associated data of the bound form: "vek-credential-column/v2/<table>/<column>[/<row key>]".
// Names come from the table descriptions, never from input, and hold no '/'.
std::string boundText(const VekSecretProtector::Place& place) {
    std::string_view column = place.column;
    if (column.size() >= 2 && column.front() == '`' && column.back() == '`') column = column.substr(1, column.size() - 2);
    std::string text = UNBOUND_AAD;
    text.append("/v2/").append(place.table).append("/").append(column);
    if (place.row) text.append("/").append(std::to_string(*place.row));
    return text;
}

}  // namespace

const char* const VekSecretProtector::PREFIX = "$aes256gcm$v2$";
const char* const VekSecretProtector::UNBOUND_PREFIX = "$aes256gcm$v1$";
const char* const VekSecretProtector::KEY_FILE_HEADER = "vek-credential-key-aes256gcm-v1";

VekSecretProtector::VekSecretProtector() : _cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)) {}

VekSecretProtector::~VekSecretProtector() {
    OPENSSL_cleanse(_key, sizeof _key);
    EVP_CIPHER_free(_cipher);
}

bool VekSecretProtector::loadOrCreateKey(const std::string& path) {
    std::string why;
    // Another process may have created it meanwhile: then what is there is read.
    if (loadKey(path, why) == KeyFile::Missing && !createKey(path)) loadKey(path, why);
    return _ready;
}

VekSecretProtector::KeyFile VekSecretProtector::loadKey(const std::string& path, std::string& why) {
    _ready = false;
    why.clear();
    if (!_cipher || path.empty()) {
        why = "cannot be used (no AES-256-GCM in this OpenSSL)";
        return KeyFile::Unusable;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return KeyFile::Missing;
        why = std::string("cannot be read: ") + std::strerror(errno);
        return KeyFile::Unusable;
    }
    _ready = readKeyFile(path, why);
    return _ready ? KeyFile::Loaded : KeyFile::Unusable;
}

bool VekSecretProtector::createKey(const std::string& path) {
    _ready = false;
    if (!_cipher || path.empty() || !createKeyFile(path)) return false;
    std::string why;
    _ready = readKeyFile(path, why);
    return _ready;
}

bool VekSecretProtector::createKeyFile(const std::string& path) {
    if (!DruAtomicFile::makeOwnerOnlyFolder(DruAtomicFile::folderOf(path), false)) return false;
    uint8_t key[KEY_SIZE];
    if (RAND_bytes(key, sizeof key) != 1) return false;
    std::string text = std::string(KEY_FILE_HEADER) + " " + DruBase64::encode(key, sizeof key) + "\n";
    OPENSSL_cleanse(key, sizeof key);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok && fd >= 0) ::unlink(path.c_str());
    OPENSSL_cleanse(text.data(), text.size());
    return ok;
}

bool VekSecretProtector::readKeyFile(const std::string& path, std::string& why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP ? "is a symbolic link (a key file must be a file of its own)"
                             : std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    char buffer[MAX_KEY_FILE + 1];
    ssize_t n = -1;
    char mode[8];
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        why = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    } else if ((st.st_mode & 077) != 0) {
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = std::string("may be read by other users (mode ") + mode + ")";
    } else if (st.st_size <= 0 || static_cast<size_t>(st.st_size) > MAX_KEY_FILE) {
        why = "does not hold a credential key (its size is wrong)";
    } else {
        n = ::read(fd, buffer, MAX_KEY_FILE);
        if (n <= 0) why = std::string("cannot be read: ") + (n < 0 ? std::strerror(errno) : "it is empty");
    }
    ::close(fd);
    if (n <= 0) return false;
    std::string text(buffer, static_cast<size_t>(n));
    OPENSSL_cleanse(buffer, sizeof buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string header = std::string(KEY_FILE_HEADER) + " ";
    bool ok = text.compare(0, header.size(), header) == 0;
    uint8_t key[KEY_SIZE + 1];
    if (ok) {
        int64_t size = DruBase64::decode(key, sizeof key, text.data() + header.size(),
                                         text.size() - header.size());
        ok = size == static_cast<int64_t>(KEY_SIZE);
    }
    if (ok) std::memcpy(_key, key, KEY_SIZE);
    if (!ok) why = "does not hold a credential key";
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(text.data(), text.size());
    return ok;
}

bool VekSecretProtector::isProtected(const DruString& stored) {
    return stored.startsWith(DruString(PREFIX)) || stored.startsWith(DruString(UNBOUND_PREFIX));
}

bool VekSecretProtector::protect(const DruString& clear, const Place& place, DruString& stored) const {
    stored.clear();
    if (clear.isEmpty()) return true;
    std::string plain, body;
    bool ok = _ready && clear.view().find(u'\0') == std::u16string_view::npos &&
              DruString::encodeUtf8(plain, clear.data(), clear.length()) && seal(plain, boundText(place), body);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (ok) stored = DruString(std::string(PREFIX) + body);
    return ok;
}

bool VekSecretProtector::reveal(const DruString& stored, const Place& place, DruString& clear) const {
    clear.clear();
    bool bound = stored.startsWith(DruString(PREFIX));
    if (!bound && !stored.startsWith(DruString(UNBOUND_PREFIX))) {
        clear = stored;
        return true;
    }
    std::string text = stored.toUtf8();
    if (!_ready || text.size() > MAX_STORED) return false;
    // Both prefixes have the same length.
    std::string_view body = std::string_view(text).substr(std::strlen(PREFIX));
    if (bound) return open(body, boundText(place), clear);
    return open(body, std::string_view(UNBOUND_AAD, sizeof UNBOUND_AAD - 1), clear);
}

bool VekSecretProtector::seal(const std::string& plain, std::string_view aad, std::string& body) const {
    std::vector<uint8_t> out(NONCE_SIZE + plain.size() + TAG_SIZE);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx && RAND_bytes(out.data(), NONCE_SIZE) == 1 &&
              EVP_EncryptInit_ex2(ctx.get(), _cipher, _key, out.data(), nullptr) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out.data() + NONCE_SIZE, &len,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + NONCE_SIZE + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE,
                                  out.data() + NONCE_SIZE + plain.size()) == 1;
    if (ok) body = DruBase64::encode(out.data(), out.size());
    OPENSSL_cleanse(out.data(), out.size());
    return ok;
}

bool VekSecretProtector::open(std::string_view body, std::string_view aad, DruString& clear) const {
    std::vector<uint8_t> raw;
    if (!DruBase64::decode(raw, std::string(body)) || raw.size() < NONCE_SIZE + TAG_SIZE) return false;
    size_t cipherSize = raw.size() - NONCE_SIZE - TAG_SIZE;
    std::string plain(cipherSize, '\0');
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex2(ctx.get(), _cipher, _key, raw.data(), nullptr) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                raw.data() + NONCE_SIZE, static_cast<int>(cipherSize)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE,
                                  raw.data() + NONCE_SIZE + cipherSize) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                                  &len) == 1;
    if (ok) {
        std::u16string decoded;
        ok = DruString::decodeUtf8(decoded, plain.data(), plain.size());
        if (ok) clear = DruString(std::move(decoded));
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    return ok;
}

}  // namespace Uvra
