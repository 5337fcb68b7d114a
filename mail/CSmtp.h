#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DruObject.h"
#include "ECSmtp.h"

namespace Uvra {

// SMTP client: one object carries one mail over one session (connect, optional TLS at once or
// after STARTTLS, EHLO, login with the best offered method, transfer, QUIT). Every step waits for
// the server within the time-out of its command row; every failure is thrown as ECSmtp.
//
// Used by one thread only. The server's replies are untrusted: a reply is read to its final line
// up to MAX_REPLY_BYTES (a longer one is refused), but only its first BUFFER_SIZE - 1 bytes are
// kept; a single TLS read larger than that is refused. The password and every credential line are
// never traced.
class CSmtp : public DruObject {
public:
    static constexpr int SECURITY_NONE = 0;
    static constexpr int SECURITY_STARTTLS = 1;
    static constexpr int SECURITY_TLS = 2;
    static constexpr size_t BUFFER_SIZE = 10240;
    // A reply that has not ended within this many bytes is refused (408), so that a server that
    // keeps sending cannot hold the sender's thread.
    static constexpr size_t MAX_REPLY_BYTES = size_t(1) << 20;

    // One row of the command table: time-outs in seconds, the reply code the command's final
    // reply must carry, and the error code thrown when it does not.
    struct Command {
        int number;
        const char* name;
        int sendTimeout;
        int receiveTimeout;
        int expectedReply;
        int errorCode;
    };
    enum CommandNumber {
        COMMAND_INIT = 0, COMMAND_EHLO, COMMAND_AUTHPLAIN, COMMAND_AUTHLOGIN, COMMAND_AUTHCRAMMD5,
        COMMAND_AUTHDIGESTMD5, COMMAND_DIGESTMD5, COMMAND_USER, COMMAND_PASSWORD, COMMAND_MAILFROM,
        COMMAND_RCPTTO, COMMAND_DATA, COMMAND_DATABLOCK, COMMAND_DATAEND, COMMAND_QUIT, COMMAND_STARTTLS
    };
    // The row of a command number; null for a number outside the table.
    static const Command* commandEntry(int number);

    CSmtp();
    ~CSmtp() override;
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    // Message and session fields; texts are UTF-8.
    void setServerHost(const std::string& host) { _serverHost = host; }
    void setServerPort(uint16_t port) { _serverPort = port; }
    void setSecurity(int security) { _security = security; }
    void setAuthenticate(bool on) { _authenticate = on; }
    void setLogin(const std::string& user) { _login = user; }
    void setPassword(const std::string& password) { _password = password; }
    void setSenderAddress(const std::string& address) { _senderAddress = address; }
    void setSenderName(const std::string& name) { _senderName = name; }
    void setSubject(const std::string& subject) { _subject = subject; }
    void setCharacterSet(const std::string& characterSet) { _characterSet = characterSet; }
    void setPriority(int32_t priority) { _priority = priority; }
    void addBodyLine(const std::string& line) { _bodyLines.push_back(line); }
    // Appends a recipient with an empty display name; a null address -> 209.
    void addRecipient(const char* address);
    void addRecipient(const char* name, const char* address);

    const std::string& localHostName() const { return _localHostName; }
    bool isConnected() const { return _connected; }
    bool isSocketOpen() const { return _socket >= 0; }
    bool isTlsActive() const { return _tls != nullptr; }
    // The last complete reply (or the last received data), zero-terminated.
    const char* lastReply() const { return _receiveBuffer.get(); }

    // Seams. Clock: seconds since 1970 (the Date line and the DIGEST-MD5 cnonce). Trusted
    // certificates: a PEM file used instead of the platform's default store. Wait limit: caps
    // every readiness wait (milliseconds, 0 = the table's time-outs). Trace: receives each text
    // sent or received, except credential lines (default: none).
    void setClock(std::function<time_t()> clock) { _clock = std::move(clock); }
    void setTrustedCertificates(const std::string& pemFile) { _trustedCertificates = pemFile; }
    void setWaitLimit(int milliseconds) { _waitLimitMs = milliseconds; }
    void setTrace(std::function<void(std::string_view)> trace) { _trace = std::move(trace); }

    // Session set-up: socket, optional TLS, greeting, EHLO, STARTTLS, login. True on success;
    // every failure thrown (the socket left as the failing step left it).
    bool connectServer(const char* host, uint16_t port, int security, bool authenticate);
    // QUIT when connected (a failing QUIT is ignored), then the socket is closed.
    void disconnectServer();
    void sayQuit();
    // Connects when the socket is not open and transfers the message; every failure closes the
    // session before it is passed on.
    void sendMail();

    // The port used for port 0: the system's "mail" service, else 25.
    static uint16_t mailServicePort();
    // EHLO keyword test on a reply text.
    static bool isKeywordSupported(const char* reply, const char* keyword);
    // Final line of a reply: three digits, then nothing or a blank.
    static bool isFinalReplyLine(std::string_view line);

    // Writes the header block into buffer (BUFFER_SIZE bytes), zero-terminated.
    void formatHeader(char* buffer);

private:
    void sendData(const Command& row);
    void receiveData(const Command& row);
    void receiveResponse(const Command& row);
    void sendCommand(int number, const std::string& text, bool secret = false);
    void command(int number, const std::string& text, bool secret = false);
    void startTls();
    void sayHello();
    void authenticate();
    void loginPlain();
    void loginLogin();
    void loginCramMd5();
    void loginDigestMd5();

    void openSocket(const char* host, uint16_t port);
    void createTlsContext();
    void closeSocket();
    void releaseTls();
    void waitFor(bool readable, bool writable, int seconds);
    void sendPlain(const Command& row, const char* text, size_t length);
    void sendTls(const Command& row, const char* text, size_t length);
    void receivePlain(const Command& row);
    void receiveTls(const Command& row);
    void trace(std::string_view text) const;
    int replyCode() const;

    std::string _localHostName;
    std::string _senderAddress;
    std::string _senderName;
    std::string _subject;
    std::string _characterSet = "US-ASCII";
    std::string _login;
    std::string _password;
    std::string _serverHost;
    uint16_t _serverPort = 0;
    bool _authenticate = true;
    int32_t _priority = 3;
    std::unique_ptr<char[]> _sendBuffer;
    std::unique_ptr<char[]> _receiveBuffer;
    size_t _receivedLength = 0;
    int _replyCode = 0;  // the code of the last reply's final line
    int _socket = -1;
    bool _connected = false;
    std::vector<std::pair<std::string, std::string>> _recipients;  // (display name, address)
    std::vector<std::string> _bodyLines;
    int32_t _security = SECURITY_NONE;
    SSL_CTX* _tlsContext = nullptr;
    SSL* _tls = nullptr;
    int _lastTlsWant = 0;  // SSL_ERROR_WANT_READ / _WRITE of the previous TLS call, else 0

    std::function<time_t()> _clock;
    std::string _trustedCertificates;
    int _waitLimitMs = 0;
    std::function<void(std::string_view)> _trace;
};

} // namespace Uvra
