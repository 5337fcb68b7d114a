/*
 * Sends a plain-text mail through an SMTP server over an IPv4 socket, with or without TLS.
 * sendMail() connects if no socket is open, then runs the dialogue step by step; command() sends
 * one line and receiveResponse() checks the reply, both led by the step's row in COMMANDS. The
 * socket is non-blocking and waitFor() bounds each wait. The send buffer holds the NUL-terminated
 * text going out, and the receive buffer keeps the last reply, which the keyword tests and login
 * challenges read before the next command replaces it. Failures are thrown as ECSmtp codes.
 */
#include "CSmtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "DruBase64.h"
#include "MD5.h"

namespace Uvra {

namespace {

// Each row gives the step, its name, the seconds to wait for sending and for receiving, the one
// reply code accepted and the error thrown for another. MAIL FROM waits up to 300 seconds each way
// and throws 300 unless the reply is 250. The greeting is only received and message data only
// sent, so their unused columns are 0.
const CSmtp::Command COMMANDS[] = {
    {CSmtp::COMMAND_INIT, "greeting", 0, 300, 220, 402},
    {CSmtp::COMMAND_EHLO, "EHLO", 300, 300, 250, 301},
    {CSmtp::COMMAND_AUTHPLAIN, "AUTH PLAIN", 300, 300, 235, 302},
    {CSmtp::COMMAND_AUTHLOGIN, "AUTH LOGIN", 300, 300, 334, 303},
    {CSmtp::COMMAND_AUTHCRAMMD5, "AUTH CRAM-MD5", 300, 300, 334, 304},
    {CSmtp::COMMAND_AUTHDIGESTMD5, "AUTH DIGEST-MD5", 300, 300, 334, 305},
    {CSmtp::COMMAND_DIGESTMD5, "DIGEST-MD5 response", 300, 300, 334, 306},
    {CSmtp::COMMAND_USER, "login user name", 300, 300, 334, 407},
    {CSmtp::COMMAND_PASSWORD, "password", 300, 300, 235, 406},
    {CSmtp::COMMAND_MAILFROM, "MAIL FROM", 300, 300, 250, 300},
    {CSmtp::COMMAND_RCPTTO, "RCPT TO", 300, 300, 250, 309},
    {CSmtp::COMMAND_DATA, "DATA", 300, 120, 354, 307},
    {CSmtp::COMMAND_DATABLOCK, "message data", 180, 0, 0, 415},
    {CSmtp::COMMAND_DATAEND, "end of message", 180, 600, 250, 310},
    {CSmtp::COMMAND_QUIT, "QUIT", 300, 300, 221, 308},
    {CSmtp::COMMAND_STARTTLS, "STARTTLS", 300, 300, 220, 413},
};

constexpr int CONNECT_TIMEOUT_SECONDS = 180;
constexpr int HANDSHAKE_TIMEOUT_SECONDS = 180;
// One byte of the buffer stays free for the NUL that ends the received text.
constexpr size_t MAX_RECEIVE = CSmtp::BUFFER_SIZE - 1;
constexpr size_t TLS_READ_PIECE = 1024;

const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

[[noreturn]] void fail(int code) { throw ECSmtp(code); }

// A value that goes into a command or header line: line breaks become blanks so that it cannot
// end its line early.
std::string oneLine(const std::string& value)
{
    std::string text = value;
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

bool isDottedIpv4(const char* host)
{
    in_addr address;
    return inet_pton(AF_INET, host, &address) == 1;
}

// HMAC-MD5: the key is brought to the 64-byte block size, then MD5(outer pad + MD5(inner pad +
// message)) is returned as hex text.
std::string hmacMd5Hex(const std::string& key, const std::string& message)
{
    // A key longer than a block is replaced by its 16-byte digest; shorter ones are filled with
    // zero bytes on the next line.
    std::string k = key.size() > 64 ? MD5(key.data(), key.size()).rawDigest() : key;
    k.resize(64, '\0');
    std::string inner(64, '\0'), outer(64, '\0');
    for (int i = 0; i < 64; ++i) {
        inner[i] = char(k[i] ^ 0x36);
        outer[i] = char(k[i] ^ 0x5c);
    }
    MD5 first;
    first.update(inner);
    first.update(message);
    first.finalize();
    MD5 second;
    second.update(outer);
    // The inner digest goes in as its 16 raw bytes; its hex text would give a different result.
    second.update(first.rawDigest());
    second.finalize();
    return second.hexDigest();
}

// The quoted value after the first occurrence of name (skipping "=" and the opening quote).
// False when the name is absent; throws 207 when the closing quote is missing.
bool quotedValue(const std::string& challenge, const char* name, std::string& value)
{
    size_t at = challenge.find(name);
    if (at == std::string::npos) return false;
    // The 2 skips the equals sign and the quote. In realm="a.b" the name is at 0, so start is 7,
    // the closing quote is found at 10 and the value is the three characters between.
    size_t start = at + std::strlen(name) + 2;
    if (start > challenge.size()) fail(207);
    size_t end = challenge.find('"', start);
    if (end == std::string::npos) fail(207);
    value = challenge.substr(start, end - start);
    return true;
}

// The body line split at its line breaks (CR LF, CR or LF), each piece dot-stuffed.
std::vector<std::string> bodyPieces(const std::string& line)
{
    std::vector<std::string> pieces;
    std::string piece;
    // Runs one step past the end so that the last piece is stored too; an empty line therefore
    // gives one empty piece. "a\r\n.b" becomes "a" and "..b".
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == '\r' || line[i] == '\n') {
            // A line holding a single dot ends the message in SMTP, so a leading dot is doubled
            // and the receiver removes the extra one.
            if (!piece.empty() && piece[0] == '.') piece.insert(piece.begin(), '.');
            pieces.push_back(piece);
            piece.clear();
            // The LF of a CR LF pair is skipped, else the pair would count as two breaks and add
            // an empty line.
            if (i < line.size() && line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ++i;
        } else {
            piece += line[i];
        }
    }
    return pieces;
}

} // namespace

// Null for a number without a row. sendCommand() and command() dereference the result unchecked,
// so a new command number needs its row in the table.
const CSmtp::Command* CSmtp::commandEntry(int number)
{
    for (const Command& row : COMMANDS)
        if (row.number == number) return &row;
    return nullptr;
}

CSmtp::CSmtp()
{
    char name[256] = {};
    // The array starts zeroed and its last byte is not offered, so the name is terminated even
    // when it is cut off.
    if (gethostname(name, sizeof name - 1) != 0) fail(107);
    _localHostName = name;
    // The non-throwing form of new turns a failed allocation into error 408 rather than
    // std::bad_alloc.
    _sendBuffer.reset(new (std::nothrow) char[BUFFER_SIZE]);
    _receiveBuffer.reset(new (std::nothrow) char[BUFFER_SIZE]);
    if (!_sendBuffer || !_receiveBuffer) fail(408);
    _sendBuffer[0] = '\0';
    _receiveBuffer[0] = '\0';
    // The time source of the Date header and of the client nonce in DIGEST-MD5, held as a function
    // so that it can be replaced.
    _clock = [] { return std::time(nullptr); };
}

CSmtp::~CSmtp()
{
    // Never throws: a failing QUIT is ignored. An open socket is closed also when EHLO never
    // succeeded, so a failed set-up leaks no descriptor.
    disconnectServer();
    releaseTls();
    // OPENSSL_cleanse is used because a plain memset just before the string is destroyed may be
    // optimised away.
    OPENSSL_cleanse(_password.data(), _password.size());
}

void CSmtp::addRecipient(const char* address) { addRecipient("", address); }

void CSmtp::addRecipient(const char* name, const char* address)
{
    // An address is required, while a null name is stored as empty text.
    if (!address) fail(209);
    _recipients.emplace_back(name ? name : "", address);
}

void CSmtp::trace(std::string_view text) const
{
    if (_trace) _trace(text);
}

// --- waiting, sending, receiving -------------------------------------------------------------

void CSmtp::waitFor(bool readable, bool writable, int seconds)
{
    int64_t limit = int64_t(seconds) * 1000;
    // A positive _waitLimitMs can only shorten the wait: with 5000, a row's 300 seconds become 5,
    // while a row of 3 seconds keeps its 3.
    if (_waitLimitMs > 0 && limit > _waitLimitMs) limit = _waitLimitMs;
    // The deadline is fixed before the loop, so a poll interrupted by a signal resumes with the
    // time left instead of starting afresh.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    pollfd entry{_socket, short((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0};
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int result = poll(&entry, 1, int(std::max<int64_t>(0, left.count())));
        // Error and hang-up events also end the wait; the caller's next socket call then reports
        // what happened.
        if (result > 0) return;
        if (result == 0) fail(402);
        if (errno != EINTR) fail(109);
    }
}

void CSmtp::sendData(const Command& row)
{
    if (!_sendBuffer) fail(411);
    const char* text = _sendBuffer.get();
    // The text ends at the first NUL, so whoever fills the send buffer must terminate it.
    size_t length = std::strlen(text);
    if (_tls)
        sendTls(row, text, length);
    else
        sendPlain(row, text, length);
}

void CSmtp::sendPlain(const Command& row, const char* text, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        waitFor(false, true, row.sendTimeout);
        // A send may take only part of the text, and the loop goes on from there with a fresh
        // timeout. MSG_NOSIGNAL makes a connection closed by the peer an error code instead of a
        // SIGPIPE that would end the process.
        ssize_t result = ::send(_socket, text + sent, length - sent, MSG_NOSIGNAL);
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (result <= 0) fail(102);
        sent += size_t(result);
    }
}

void CSmtp::sendTls(const Command& row, const char* text, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        // TLS may have to read before it can go on writing. _lastTlsWant carries that need from
        // the previous attempt, so the wait also wakes for incoming data.
        waitFor(_lastTlsWant == SSL_ERROR_WANT_READ, true, row.sendTimeout);
        int result = SSL_write(_tls, text + sent, int(length - sent));
        if (result > 0) {
            sent += size_t(result);
            _lastTlsWant = 0;
            continue;
        }
        int error = SSL_get_error(_tls, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            // OpenSSL's error queue belongs to the thread; entries left in it could mislead a
            // later SSL_get_error on another connection.
            ERR_clear_error();
            fail(414);
        }
        // Neither sent nor the text changes here, so the next SSL_write repeats the same
        // arguments, as OpenSSL requires after an unfinished write.
        _lastTlsWant = error;
    }
}

void CSmtp::receiveData(const Command& row)
{
    if (!_receiveBuffer) fail(410);
    if (_tls)
        receiveTls(row);
    else
        receivePlain(row);
}

// Returns after the first bytes that arrive, which may be part of a reply or several lines;
// receiveResponse() puts the pieces together.
void CSmtp::receivePlain(const Command& row)
{
    for (;;) {
        waitFor(true, false, row.receiveTimeout);
        ssize_t result = ::recv(_socket, _receiveBuffer.get(), MAX_RECEIVE, 0);
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (result < 0) fail(103);
        // Zero bytes means that the peer closed the connection, reported as 400 and so distinct
        // from a receive error (103).
        if (result == 0) fail(400);
        _receivedLength = size_t(result);
        _receiveBuffer[_receivedLength] = '\0';
        return;
    }
}

void CSmtp::receiveTls(const Command& row)
{
    size_t total = 0;
    for (;;) {
        waitFor(true, _lastTlsWant == SSL_ERROR_WANT_WRITE, row.receiveTimeout);
        for (;;) {
            // Stops before a read of length zero when decrypted data remains but the buffer is
            // full.
            if (total >= MAX_RECEIVE) fail(408);
            int result = SSL_read(_tls, _receiveBuffer.get() + total, int(std::min(TLS_READ_PIECE, MAX_RECEIVE - total)));
            if (result > 0) {
                total += size_t(result);
                _lastTlsWant = 0;
                // Bytes already decrypted inside OpenSSL do not make the socket readable. They are
                // drained before returning, since a later poll could wait for its whole timeout
                // while they sit there.
                if (SSL_pending(_tls) > 0) continue;
                _receivedLength = total;
                _receiveBuffer[total] = '\0';
                return;
            }
            int error = SSL_get_error(_tls, result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                _lastTlsWant = error;
                // Back to the outer loop to wait for the socket; the bytes gathered so far stay in
                // place.
                break;
            }
            ERR_clear_error();
            // The peer ended the TLS session properly: what came before is delivered, and only an
            // empty result counts as a closed connection.
            if (error == SSL_ERROR_ZERO_RETURN) {
                if (total == 0) fail(400);
                _receivedLength = total;
                _receiveBuffer[total] = '\0';
                return;
            }
            fail(414);
        }
    }
}

// In a multi-line reply every line but the last has a hyphen after its code. "250-SIZE" is
// therefore not final, while "250 OK" and a bare "250" are.
bool CSmtp::isFinalReplyLine(std::string_view line)
{
    if (line.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    return line.size() == 3 || line[3] == ' ';
}

void CSmtp::receiveResponse(const Command& row)
{
    // The reply is read until its final line, up to MAX_REPLY_BYTES; only its first MAX_RECEIVE
    // bytes are kept (the copy that the keyword tests, the challenges and the trace read), and of
    // the line being read only its length and first bytes, so a long reply costs no memory.
    std::string kept;
    char lineStart[4] = {};
    size_t lineLength = 0;  // bytes of the current line so far, its CR included
    // Lives outside the receive loop, like the line state, so a CR at the end of one piece still
    // pairs with an LF at the start of the next.
    bool afterCr = false;
    int code = -1;
    size_t total = 0;
    while (code < 0) {
        receiveData(row);
        total += _receivedLength;
        if (total > MAX_REPLY_BYTES) fail(408);
        const char* data = _receiveBuffer.get();
        // Once kept is full the minimum becomes 0, and later pieces are scanned for the final line
        // without being stored.
        kept.append(data, std::min(_receivedLength, MAX_RECEIVE - kept.size()));
        for (size_t i = 0; i < _receivedLength && code < 0; ++i) {
            const char c = data[i];
            if (afterCr && c == '\n') {
                const size_t length = lineLength - 1;  // without its CR
                // For "250\r\n" lineLength is 4 and length 3, so the CR stored in lineStart is
                // left out and the line passes as a bare code. For "250 OK\r\n" the first four
                // characters decide, and code becomes 250.
                if (isFinalReplyLine(std::string_view(lineStart, std::min<size_t>(length, 4))))
                    code = (lineStart[0] - '0') * 100 + (lineStart[1] - '0') * 10 + (lineStart[2] - '0');
                lineLength = 0;
                afterCr = false;
                continue;
            }
            if (lineLength < sizeof lineStart) lineStart[lineLength] = c;
            ++lineLength;
            afterCr = c == '\r';
        }
    }
    // Each receive overwrote the buffer from its start, so the collected reply is put back for the
    // keyword tests and challenges that follow.
    std::memcpy(_receiveBuffer.get(), kept.data(), kept.size());
    _receivedLength = kept.size();
    _receiveBuffer[_receivedLength] = '\0';
    // Stored before the check below, so that after a refusal replyCode() still gives the code the
    // server sent.
    _replyCode = code;
    trace(kept);
    if (code != row.expectedReply) fail(row.errorCode);
}

int CSmtp::replyCode() const { return _replyCode; }

void CSmtp::sendCommand(int number, const std::string& text, bool secret)
{
    const Command& row = *commandEntry(number);
    // A line that does not fit the send buffer is refused with the command's own error code.
    if (text.size() >= BUFFER_SIZE) fail(row.errorCode);
    // The size check above leaves room for the terminating NUL, which sendData() needs to find the
    // end.
    std::memcpy(_sendBuffer.get(), text.c_str(), text.size() + 1);
    sendData(row);
    // Lines that carry login data are marked secret and stay out of the trace.
    if (!secret) trace(text);
}

void CSmtp::command(int number, const std::string& text, bool secret)
{
    sendCommand(number, text, secret);
    receiveResponse(*commandEntry(number));
}

// --- session set-up ------------------------------------------------------------------------------

bool CSmtp::isKeywordSupported(const char* reply, const char* keyword)
{
    if (!reply || !keyword) return false;
    size_t length = std::strlen(reply);
    size_t keyLength = std::strlen(keyword);
    if (keyLength == 0) return false;
    // Starts at 1 because the character before a match is examined, and the bound leaves at least
    // one character after it. In "250-AUTH LOGIN\r\n" both AUTH and LOGIN are found, as each
    // stands between accepted separators; in "250-XAUTH LOGIN\r\n" AUTH is rejected for the X
    // before it.
    for (size_t at = 1; at + keyLength < length; ++at) {
        if (strncasecmp(reply + at, keyword, keyLength) != 0) continue;
        char before = reply[at - 1];
        if (before != ' ' && before != '-' && before != '=') continue;
        const char* after = reply + at + keyLength;
        if (after[0] == ' ' || after[0] == '=' || (after[0] == '\r' && after[1] == '\n')) return true;
    }
    return false;
}

uint16_t CSmtp::mailServicePort()
{
    servent entry;
    servent* found = nullptr;
    char scratch[1024];
    // The re-entrant lookup writes into the caller's scratch space instead of static storage
    // shared between threads. The port it finds is in network byte order; without an entry the
    // usual SMTP port 25 is taken.
    getservbyname_r("mail", "tcp", &entry, scratch, sizeof scratch, &found);
    return found ? ntohs(uint16_t(found->s_port)) : 25;
}

void CSmtp::openSocket(const char* host, uint16_t port)
{
    _socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_socket < 0) {
        _socket = -1;
        fail(106);
    }
    if (port == 0) port = mailServicePort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // A dotted address is used directly; only other text goes to the resolver, whose first IPv4
    // result is taken.
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
            closeSocket();
            fail(105);
        }
        address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    // Made non-blocking before connecting, so that the connection attempt is bounded by waitFor()
    // rather than by the system's own timeout.
    int flags = fcntl(_socket, F_GETFL, 0);
    if (flags < 0 || fcntl(_socket, F_SETFL, flags | O_NONBLOCK) < 0) fail(108);
    if (::connect(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
    if (errno != EINPROGRESS) {
        closeSocket();
        fail(104);
    }
    try {
        waitFor(false, true, CONNECT_TIMEOUT_SECONDS);
    } catch (const ECSmtp& e) {
        closeSocket();
        // A timeout gets its own connect code, 403, instead of the general 402; other wait
        // failures become 109.
        fail(e.errorCode() == 402 ? 403 : 109);
    }
    int error = 0;
    socklen_t size = sizeof error;
    // A writable socket only says that the attempt has ended. SO_ERROR tells whether it succeeded.
    if (getsockopt(_socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        closeSocket();
        fail(109);
    }
}

void CSmtp::createTlsContext()
{
    // The context outlives a connection and is reused by the next one until releaseTls(), so the
    // certificates are loaded only when it is created.
    if (_tlsContext) return;
    _tlsContext = SSL_CTX_new(TLS_client_method());
    if (!_tlsContext) fail(414);
    // The server's chain is checked against the trusted store and its name (startTls).
    SSL_CTX_set_verify(_tlsContext, SSL_VERIFY_PEER, nullptr);
    int loaded = _trustedCertificates.empty()
                     ? SSL_CTX_set_default_verify_paths(_tlsContext)
                     : SSL_CTX_load_verify_locations(_tlsContext, _trustedCertificates.c_str(), nullptr);
    if (loaded != 1) {
        ERR_clear_error();
        fail(414);
    }
}

void CSmtp::startTls()
{
    _tls = SSL_new(_tlsContext);
    if (!_tls) fail(414);
    SSL_set_mode(_tls, SSL_MODE_AUTO_RETRY);
    bool ok = SSL_set_fd(_tls, _socket) == 1;
    // A numeric address is matched against the addresses in the certificate. A name is matched
    // against its host names and also sent in the handshake, since that extension carries only
    // names.
    if (ok && isDottedIpv4(_serverHost.c_str())) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(_tls), _serverHost.c_str()) == 1;
    } else if (ok) {
        ok = SSL_set1_host(_tls, _serverHost.c_str()) == 1 &&
             SSL_set_tlsext_host_name(_tls, _serverHost.c_str()) == 1;
    }
    if (!ok) {
        ERR_clear_error();
        fail(414);
    }
    for (;;) {
        int result = SSL_connect(_tls);
        if (result == 1) return;
        // The error must be read before the queue is cleared, because SSL_get_error looks at the
        // queue.
        int error = SSL_get_error(_tls, result);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ)
            waitFor(true, false, HANDSHAKE_TIMEOUT_SECONDS);
        else if (error == SSL_ERROR_WANT_WRITE)
            waitFor(false, true, HANDSHAKE_TIMEOUT_SECONDS);
        else
            fail(414);
    }
}

void CSmtp::sayHello()
{
    command(COMMAND_EHLO, "EHLO " + _localHostName + "\r\n");
    // Set only once EHLO has been accepted: disconnectServer() sends QUIT for a session in this
    // state and otherwise just closes the socket.
    _connected = true;
}

bool CSmtp::connectServer(const char* host, uint16_t port, int security, bool authenticate)
{
    std::string hostText = host ? host : "";  // host may point into _serverHost itself
    _serverHost = hostText;
    _serverPort = port;
    _authenticate = authenticate;
    openSocket(_serverHost.c_str(), port);
    _security = security;
    if (security == SECURITY_STARTTLS || security == SECURITY_TLS) createTlsContext();
    // In this mode the server speaks only TLS, so the handshake comes before its greeting. With
    // STARTTLS the greeting and EHLO are exchanged in plain text first.
    if (security == SECURITY_TLS) startTls();
    receiveResponse(*commandEntry(COMMAND_INIT));
    sayHello();
    if (security == SECURITY_STARTTLS) {
        if (!isKeywordSupported(_receiveBuffer.get(), "STARTTLS")) fail(416);
        command(COMMAND_STARTTLS, "STARTTLS\r\n");
        startTls();
        // The session begins anew under TLS, and the server may offer other extensions now. This
        // reply replaces the earlier one in the receive buffer, so the AUTH test below reads the
        // current offers.
        sayHello();
    }
    // A server that offers no AUTH is used without a login.
    if (_authenticate && isKeywordSupported(_receiveBuffer.get(), "AUTH")) this->authenticate();
    return true;
}

void CSmtp::authenticate()
{
    if (_login.empty()) fail(204);
    if (_password.empty()) fail(205);
    // Points into the receive buffer, so it holds the EHLO reply only until the chosen login sends
    // its first command. The methods are tried in the fixed order below, whatever order the server
    // lists them in.
    const char* offers = _receiveBuffer.get();
    if (isKeywordSupported(offers, "LOGIN"))
        loginLogin();
    else if (isKeywordSupported(offers, "PLAIN"))
        loginPlain();
    else if (isKeywordSupported(offers, "CRAM-MD5"))
        loginCramMd5();
    else if (isKeywordSupported(offers, "DIGEST-MD5"))
        loginDigestMd5();
    else
        fail(417);
}

void CSmtp::loginLogin()
{
    // The server answers the command and the user name with 334 each, asking for more, and the
    // password with 235.
    command(COMMAND_AUTHLOGIN, "AUTH LOGIN\r\n");
    command(COMMAND_USER, DruBase64::encode(_login) + "\r\n", true);
    command(COMMAND_PASSWORD, DruBase64::encode(_password) + "\r\n", true);
}

void CSmtp::loginPlain()
{
    std::string credential = _login;
    // Appended as a character, since an empty C string would add nothing. Login "u" and password
    // "p" give the five bytes u, NUL, u, NUL, p: the identity to act as, the login and the
    // password.
    credential += '\0';
    credential += _login;
    credential += '\0';
    credential += _password;
    std::string line = "AUTH PLAIN " + DruBase64::encode(credential) + "\r\n";
    // The plain credential is overwritten as soon as its encoded form exists.
    OPENSSL_cleanse(credential.data(), credential.size());
    command(COMMAND_AUTHPLAIN, line, true);
}

void CSmtp::loginCramMd5()
{
    command(COMMAND_AUTHCRAMMD5, "AUTH CRAM-MD5\r\n");
    // The first four characters, "334 ", are the reply code and its separator; the Base64
    // challenge follows. A shorter reply gives an empty challenge.
    std::string challenge = _receivedLength > 4 ? DruBase64::decodeLoose(_receiveBuffer.get() + 4, _receivedLength - 4) : "";
    // The password serves only as the key of the digest and is not sent itself.
    std::string answer = _login + " " + hmacMd5Hex(_password, challenge);
    command(COMMAND_PASSWORD, DruBase64::encode(answer) + "\r\n", true);
}

void CSmtp::loginDigestMd5()
{
    command(COMMAND_AUTHDIGESTMD5, "AUTH DIGEST-MD5\r\n");
    std::string challenge = _receivedLength > 4 ? DruBase64::decodeLoose(_receiveBuffer.get() + 4, _receivedLength - 4) : "";
    std::string nonce, realm;
    if (!quotedValue(challenge, "nonce", nonce)) fail(207);
    // The realm is optional, so the result is ignored. When absent it stays empty, which leaves
    // the field out of the answer but keeps its place between the colons of the hash.
    quotedValue(challenge, "realm", realm);
    char cnonce[16];
    std::snprintf(cnonce, sizeof cnonce, "%x", unsigned(uint32_t(_clock())));
    const std::string nc = "00000001", qop = "auth";
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    char dotted[INET_ADDRSTRLEN] = {};
    // The service name is built from the peer's numeric address as the socket reports it, not from
    // the host name given to connectServer().
    if (getpeername(_socket, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        !inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted))
        fail(208);
    std::string uri = std::string("smtp/") + dotted;

    // The inner digest enters as raw bytes, while the digests of a1 and a2 below enter as hex
    // text. The server repeats this calculation, so the forms and the colons must match exactly.
    std::string a1 = MD5(_login + ":" + realm + ":" + _password).rawDigest() + ":" + nonce + ":" + cnonce;
    std::string a2 = "AUTHENTICATE:" + uri;
    std::string response = MD5(MD5(a1).hexDigest() + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" +
                               MD5(a2).hexDigest())
                               .hexDigest();
    std::string text = "charset=utf-8,username=\"" + _login + "\"";
    if (!realm.empty()) text += ",realm=\"" + realm + "\"";
    // The nonce, count, client nonce, service name and qop sent here must be the same values that
    // went into the hash, or the server arrives at another response.
    text += ",nonce=\"" + nonce + "\"";
    text += ",nc=" + nc;
    text += ",cnonce=\"" + std::string(cnonce) + "\"";
    text += ",digest-uri=\"" + uri + "\"";
    text += ",response=" + response;
    text += ",qop=" + qop;
    command(COMMAND_DIGESTMD5, DruBase64::encode(text) + "\r\n", true);
    // The server answers a correct response with another 334, and this empty line lets it finish
    // with 235, the code the password row expects.
    command(COMMAND_PASSWORD, "\r\n");
}

// --- ending --------------------------------------------------------------------------------------

void CSmtp::sayQuit()
{
    // Cleared before sending, so a QUIT that fails is not tried again by a later
    // disconnectServer().
    _connected = false;
    command(COMMAND_QUIT, "QUIT\r\n");
}

void CSmtp::disconnectServer()
{
    if (_connected) {
        try {
            sayQuit();
        } catch (const ECSmtp&) {
            // The session ends anyway; the socket is closed below.
        }
    }
    closeSocket();
}

void CSmtp::closeSocket()
{
    // TLS is shut down first because its closing message still needs the open socket.
    if (_tls) {
        SSL_shutdown(_tls);  // best effort close notification on the non-blocking socket
        ERR_clear_error();
        SSL_free(_tls);
        _tls = nullptr;
    }
    if (_socket >= 0) ::close(_socket);
    // Resetting the handles makes a repeated call harmless; releaseTls() relies on this after
    // disconnectServer() in the destructor.
    _socket = -1;
    _connected = false;
}

void CSmtp::releaseTls()
{
    closeSocket();
    if (_tlsContext) SSL_CTX_free(_tlsContext);
    _tlsContext = nullptr;
}

// --- transfer ------------------------------------------------------------------------------------

void CSmtp::sendMail()
{
    try {
        // An open connection is reused, so several mails can go through one session; a successful
        // send leaves it open.
        if (_socket < 0) connectServer(_serverHost.c_str(), _serverPort, _security, _authenticate);
        if (_senderAddress.empty()) fail(201);
        command(COMMAND_MAILFROM, "MAIL FROM:<" + oneLine(_senderAddress) + ">\r\n");
        if (_recipients.empty()) fail(203);
        for (const auto& recipient : _recipients)
            command(COMMAND_RCPTTO, "RCPT TO:<" + oneLine(recipient.second) + ">\r\n");
        command(COMMAND_DATA, "DATA\r\n");
        // Written straight into the send buffer, so it must go out and be traced before the next
        // sendCommand() overwrites it.
        formatHeader(_sendBuffer.get());
        sendData(*commandEntry(COMMAND_DATABLOCK));
        trace(_sendBuffer.get());
        // An empty body is sent as one line with a single blank. Data lines use sendCommand()
        // rather than command(), because the server stays silent until the message ends.
        if (_bodyLines.empty()) sendCommand(COMMAND_DATABLOCK, " \r\n");
        for (const std::string& line : _bodyLines)
            for (const std::string& piece : bodyPieces(line)) sendCommand(COMMAND_DATABLOCK, piece + "\r\n");
        // The line with a lone dot ends the message, and the reply to it tells whether the server
        // took the mail.
        command(COMMAND_DATAEND, "\r\n.\r\n");
    } catch (const ECSmtp&) {
        // Failures inside are swallowed there, so the rethrow passes on the error that stopped the
        // mail.
        disconnectServer();
        throw;
    }
}

void CSmtp::formatHeader(char* buffer)
{
    time_t now = _clock();
    // A clock value of zero or less counts as a failure to get the time.
    if (now <= 0) fail(409);
    tm local{};
    if (!localtime_r(&now, &local)) fail(409);
    if (_recipients.empty()) fail(203);
    char date[96];
    std::snprintf(date, sizeof date, "Date: %d %s %d %d:%d:%d\r\n", local.tm_mday, MONTHS[local.tm_mon],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    std::string header = date;
    if (_senderAddress.empty()) fail(201);
    header += "From: ";
    if (!_senderName.empty()) header += oneLine(_senderName);
    header += " <" + oneLine(_senderAddress) + ">\r\n";
    // Values other than 2 and 4 are sent as normal priority.
    if (_priority == 2)
        header += "X-Priority: 2 (High)\r\n";
    else if (_priority == 4)
        header += "X-Priority: 4 (Low)\r\n";
    else
        header += "X-Priority: 3 (Normal)\r\n";
    header += "To: ";
    for (size_t i = 0; i < _recipients.size(); ++i) {
        if (i > 0) header += ",";
        // The entries are joined by commas without blanks, so names A and B with addresses a and b
        // give "A<a>,B<b>".
        header += oneLine(_recipients[i].first) + "<" + oneLine(_recipients[i].second) + ">";
    }
    header += "\r\n";
    header += _subject.empty() ? "Subject:  \r\n" : "Subject: " + oneLine(_subject) + "\r\n";
    header += "MIME-Version: 1.0\r\n";
    header += "Content-type: text/plain; charset=\"" + oneLine(_characterSet) + "\"\r\n";
    header += "Content-Transfer-Encoding: 7bit\r\n";
    // The empty line separates the headers from the body lines that sendMail() sends next.
    header += "\r\n";
    // A header block that does not fit the send buffer is refused like any failed data send.
    if (header.size() >= BUFFER_SIZE) fail(commandEntry(COMMAND_DATABLOCK)->errorCode);
    // Copies the NUL as well, which sendData() needs. The caller's buffer must hold BUFFER_SIZE
    // bytes.
    std::memcpy(buffer, header.c_str(), header.size() + 1);
}

} // namespace Uvra
