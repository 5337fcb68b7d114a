#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Uvra::test {

// Many connections to 127.0.0.1:port that keep coming back, as an abusive host makes them, all
// driven by one thread: each connects from one of the source addresses, finishes a TLS handshake
// when there is a client context, sends its bytes (at once, or one byte every trickleMs), then
// holds the connection, reading whatever comes, until the server ends it; then it connects again
// at once. Runs from construction until destruction.
class ConnectionFlood {
public:
    struct Options {
        int port = 0;
        int connections = 0;
        std::vector<uint32_t> sources{0x7F000001};  // connection i comes from sources[i % size]
        SSL_CTX* tls = nullptr;                      // null: plain TCP
        // The bytes of the n-th connection made (n counts every connection of the flood).
        std::function<std::string(uint64_t)> bytes;
        int trickleMs = 0;                           // 0: all bytes at once
    };

    explicit ConnectionFlood(Options options);
    ~ConnectionFlood();
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;

    // Connections made (TCP connected), and those the server has ended.
    uint64_t connectionsMade() const { return _made.load(); }
    uint64_t endedByServer() const { return _ended.load(); }
    // Connections that got an HTTP reply before their end.
    uint64_t replies() const { return _replies.load(); }

    // Loopback addresses 127.0.0.first, 127.0.0.first+1, ... (count of them, carried into the
    // higher bytes past 255), in host order.
    static std::vector<uint32_t> loopbackAddresses(uint32_t first, int count);

private:
    struct Connection;

    void run();
    void open(Connection& c);
    void close(Connection& c, bool byServer);
    // Moves the connection on as far as it can go without waiting; false when it has ended.
    bool advance(Connection& c, short revents);
    bool readReply(Connection& c);
    short wanted(const Connection& c) const;

    Options _options;
    std::atomic<bool> _stop{false};
    std::atomic<uint64_t> _made{0};
    std::atomic<uint64_t> _ended{0};
    std::atomic<uint64_t> _replies{0};
    uint64_t _opened = 0;  // driver thread only
    std::thread _driver;
};

} // namespace Uvra::test
