/*
 * Keeps a set of loopback connections busy against a server under test and reconnects each one as
 * soon as the server ends it. One driver thread owns all the connections: run opens those that are
 * due, polls them for the events that wanted names, and lets advance carry each through
 * connecting, an optional TLS handshake, sending and holding. When advance returns false, close
 * releases the connection and schedules the next attempt. The constructor starts the thread and
 * the destructor stops it.
 */
#include "ConnectionFlood.h"

#include "LoopbackConnect.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace Uvra::test {

namespace {

using Clock = std::chrono::steady_clock;

// How long a connection that could not be made waits before it tries again.
constexpr auto kRetryPause = std::chrono::milliseconds(20);
// The longest wait of the driver: how soon it notices that it is to stop.
constexpr int kLongestWaitMs = 20;

} // namespace

// One slot of the flood, reused for each connection it makes. While idle it has no socket and fd
// is -1. The bytes must stay unchanged until sent, as a TLS write is repeated from the same
// position.
struct ConnectionFlood::Connection {
    enum class Stage { idle, connecting, handshake, sending, holding };
    Stage stage = Stage::idle;
    uint32_t from = 0;
    int fd = -1;
    SSL* tls = nullptr;
    std::string bytes;
    size_t sent = 0;
    bool replied = false;
    bool tlsWantsWrite = false;
    Clock::time_point next{};  // idle: when to connect; sending a trickle: when the next byte goes
};

std::vector<uint32_t> ConnectionFlood::loopbackAddresses(uint32_t first, int count)
{
    std::vector<uint32_t> out;
    for (int i = 0; i < count; ++i) out.push_back(0x7F000000u + first + uint32_t(i));
    return out;
}

ConnectionFlood::ConnectionFlood(Options options) : _options(std::move(options))
{
    _driver = std::thread([this] { run(); });
}

ConnectionFlood::~ConnectionFlood()
{
    // The driver looks at the flag once a round, so the join waits for the current round, whose
    // poll lasts at most 20 ms.
    _stop = true;
    _driver.join();
}

void ConnectionFlood::open(Connection& c)
{
    c.fd = connectLoopback(_options.port, c.from, SOCK_NONBLOCK);
    if (c.fd < 0) {
        c.stage = Connection::Stage::idle;
        c.next = Clock::now() + kRetryPause;
        return;
    }
    c.bytes = _options.bytes ? _options.bytes(_opened++) : std::string();
    c.sent = 0;
    c.replied = false;
    c.tlsWantsWrite = false;
    c.stage = Connection::Stage::connecting;
}

void ConnectionFlood::close(Connection& c, bool byServer)
{
    // The TLS object does not own the descriptor given to SSL_set_fd, so the socket is closed
    // separately.
    if (c.tls) SSL_free(c.tls);
    c.tls = nullptr;
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    if (byServer) {
        ++_ended;
        if (c.replied) ++_replies;
    }
    // The error queue belongs to the thread and SSL_get_error consults it, so an entry left by
    // this connection could make another one's ordinary retry look like a failure.
    ERR_clear_error();
    c.stage = Connection::Stage::idle;
    // Back at once once the server has ended it; a connection that could not be made pauses.
    c.next = Clock::now() + (byServer ? Clock::duration::zero() : Clock::duration(kRetryPause));
}

short ConnectionFlood::wanted(const Connection& c) const
{
    switch (c.stage) {
    case Connection::Stage::connecting: return POLLOUT;
    case Connection::Stage::handshake: return c.tlsWantsWrite ? POLLOUT : POLLIN;
    // A socket is writable most of the time, so asking for POLLOUT between trickled bytes would
    // wake the loop without pause; run times those by next.
    case Connection::Stage::sending: return _options.trickleMs > 0 ? POLLIN : POLLIN | POLLOUT;
    case Connection::Stage::holding: return POLLIN;
    default: return 0;
    }
}

// Reads until nothing is waiting. True means the connection is still open, false that the peer
// ended it or it failed.
bool ConnectionFlood::readReply(Connection& c)
{
    char buffer[4096];
    for (;;) {
        int n = 0;
        if (c.tls) {
            n = SSL_read(c.tls, buffer, sizeof buffer);
            if (n <= 0) {
                const int error = SSL_get_error(c.tls, n);
                return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
            }
        } else {
            n = int(::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT));
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        if (!c.replied && n >= 9 && std::string(buffer, 9) == "HTTP/1.1 ") c.replied = true;
    }
}

// Returns false when the connection is over. Stages fall through, so a plain connection can finish
// connecting and send its bytes in one call.
bool ConnectionFlood::advance(Connection& c, short revents)
{
    if (c.stage == Connection::Stage::connecting) {
        if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return true;
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return false;
        ++_made;
        if (_options.tls) {
            c.tls = SSL_new(_options.tls);
            SSL_set_fd(c.tls, c.fd);
            SSL_set_connect_state(c.tls);
            c.stage = Connection::Stage::handshake;
        } else {
            c.stage = Connection::Stage::sending;
        }
        c.next = Clock::now();
        revents = 0;
    }
    if (c.stage == Connection::Stage::handshake) {
        const int r = SSL_do_handshake(c.tls);
        if (r != 1) {
            const int error = SSL_get_error(c.tls, r);
            c.tlsWantsWrite = error == SSL_ERROR_WANT_WRITE;
            return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
        }
        c.stage = Connection::Stage::sending;
        revents = 0;
    }
    if (c.stage == Connection::Stage::sending) {
        // What the server sent meanwhile (its end, most likely) is read first.
        if ((revents & (POLLIN | POLLHUP | POLLERR)) && !readReply(c)) return false;
        const bool trickle = _options.trickleMs > 0;
        while (c.sent < c.bytes.size() && (!trickle || Clock::now() >= c.next)) {
            const size_t n = trickle ? 1 : c.bytes.size() - c.sent;
            // After a write that must be retried, neither position nor length changes, as OpenSSL
            // by default requires for a repeated SSL_write. MSG_NOSIGNAL turns a plain write to a
            // closed peer into an error, not a signal that could end the process.
            const int r = c.tls ? SSL_write(c.tls, c.bytes.data() + c.sent, int(n))
                                : int(::send(c.fd, c.bytes.data() + c.sent, n, MSG_NOSIGNAL));
            if (r <= 0) {
                const int tlsError = c.tls ? SSL_get_error(c.tls, r) : 0;
                const bool retry = c.tls ? (tlsError == SSL_ERROR_WANT_WRITE || tlsError == SSL_ERROR_WANT_READ)
                                         : (errno == EAGAIN || errno == EWOULDBLOCK);
                return retry;
            }
            c.sent += size_t(r);
            if (trickle) c.next = Clock::now() + std::chrono::milliseconds(_options.trickleMs);
        }
        if (c.sent < c.bytes.size()) return true;
        c.stage = Connection::Stage::holding;
        return true;
    }
    if (c.stage == Connection::Stage::holding && (revents & (POLLIN | POLLHUP | POLLERR))) return readReply(c);
    return true;
}

void ConnectionFlood::run()
{
    // The vector is not resized after this, so the pointers kept in owners stay valid.
    std::vector<Connection> connections(size_t(std::max(_options.connections, 0)));
    for (size_t i = 0; i < connections.size(); ++i) {
        connections[i].from = _options.sources.empty() ? 0x7F000001u : _options.sources[i % _options.sources.size()];
        connections[i].next = Clock::now();
    }
    std::vector<pollfd> fds;
    std::vector<Connection*> owners;
    while (!_stop.load()) {
        const auto now = Clock::now();
        auto wake = now + std::chrono::milliseconds(kLongestWaitMs);
        fds.clear();
        owners.clear();
        for (Connection& c : connections) {
            if (c.stage == Connection::Stage::idle && now >= c.next) open(c);
            const bool trickling = _options.trickleMs > 0 && c.stage == Connection::Stage::sending && c.sent < c.bytes.size();
            if (c.stage == Connection::Stage::idle || trickling) wake = std::min(wake, c.next);
            if (c.fd < 0) continue;
            fds.push_back(pollfd{c.fd, wanted(c), 0});
            owners.push_back(&c);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        ::poll(fds.data(), fds.size(), int(std::clamp<long long>(wait, 0, kLongestWaitMs)));
        for (size_t i = 0; i < fds.size(); ++i) {
            Connection& c = *owners[i];
            // Called even without events, since a trickled byte falls due by time. A failure while
            // still connecting does not count as ended by the server, and the slot pauses before
            // it tries again.
            if (!advance(c, fds[i].revents)) close(c, c.stage != Connection::Stage::connecting);
        }
    }
    for (Connection& c : connections) {
        if (c.fd >= 0) close(c, false);
    }
}

} // namespace Uvra::test
