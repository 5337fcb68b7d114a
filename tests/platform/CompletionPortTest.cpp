/*
 * Exercises a queue of socket completions: a socket is associated under a key, receives and sends
 * are posted on the id this returns, and each result is taken as a record from the lane that
 * serves the connection. A post that succeeds yields one record, possibly an aborted one, while a
 * refused post yields an error and no record. The buffer of a post has to stay alive until its
 * record is taken. Most tests hold both ends of a connection, driving the remote end directly and
 * the local one through the port. They dissociate the id before the descriptor behind it is
 * closed.
 */
#include "CompletionPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace Uvra;

namespace {

// An upper limit and not a delay: a take returns as soon as a record is there, so only a failing
// test waits this long.
constexpr int WAIT_MS = 5000;

// The existing flags are read first and kept; setting O_NONBLOCK alone would clear the others.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Owns both descriptors of a local stream connection. A test that closes an end itself must set it
// to -1, or the destructor would close the number again, which may belong to another descriptor by
// then.
struct Pair {
    int local = -1;   // associated with the port, non-blocking
    int remote = -1;  // driven by the test, blocking
    Pair() {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        local = fds[0];
        remote = fds[1];
        setNonBlocking(local);
    }
    ~Pair() {
        if (local >= 0) close(local);
        if (remote >= 0) close(remote);
    }
};

// A connected loopback TCP pair; the port is chosen by the system.
struct TcpPair {
    int local = -1, remote = -1;
    // One thread can play both sides because the kernel completes the handshake through the listen
    // backlog, so connect() returns before accept4() is called.
    TcpPair() {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        EXPECT_EQ(0, listen(listener, 1));
        // The address was bound with port 0; this call fills in the port the system chose, which
        // connect() needs below.
        EXPECT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
        remote = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(0, connect(remote, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        // The accepted end is non-blocking from the start, as in Pair. It does not depend on the
        // listener, which can be closed at once.
        local = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        close(listener);
    }
    ~TcpPair() {
        if (local >= 0) close(local);
        if (remote >= 0) close(remote);
    }
};

// Takes from lane 0 only, so it fits ports with a single lane. A timeout marks the test as failed
// but does not stop it, and the caller then gets a record that was not filled by a completion.
CompletionRecord take(CompletionPort& port) {
    CompletionRecord r;
    EXPECT_TRUE(port.getQueuedCompletion(0, r, WAIT_MS));
    return r;
}

uint64_t associate(CompletionPort& port, int fd, uintptr_t key) {
    // Starts at -1 so that the check below proves associate() writes 0 on success.
    int error = -1;
    uint64_t id = port.associate(fd, key, error);
    EXPECT_NE(0u, id);
    EXPECT_EQ(0, error);
    return id;
}

}  // namespace

TEST(CompletionPortTest, ReceiveCompletesWithTheBytesTheKeyAndTheConnection) {
    CompletionPort port;
    Pair p;
    uint64_t id = associate(port, p.local, 77);
    char buffer[16];
    int error = -1;
    // Nothing has been written yet, so the receive is pending and is completed by the write that
    // follows.
    ASSERT_TRUE(port.postReceive(id, buffer, sizeof buffer, error));
    EXPECT_EQ(0, error);
    ASSERT_EQ(5, write(p.remote, "hello", 5));
    CompletionRecord r = take(port);
    EXPECT_EQ(77u, r.key);
    EXPECT_EQ(CompletionPort::OP_RECEIVE, r.operation);
    EXPECT_EQ(5u, r.bytes);
    EXPECT_EQ(0, r.error);
    EXPECT_EQ(id, r.connection);
    EXPECT_EQ("hello", std::string(buffer, 5));
    port.dissociate(id);
}

TEST(CompletionPortTest, DataAlreadyWaitingIsStillDeliveredThroughTheQueue) {
    CompletionPort port;
    Pair p;
    uint64_t id = associate(port, p.local, 5);
    ASSERT_EQ(3, write(p.remote, "abc", 3));
    // Smaller than the three waiting bytes on purpose: the first receive takes "ab", and "c" must
    // still be there for the second.
    char buffer[2];
    int error;
    // The post may transfer at once, but the result only reaches a worker as a queued record.
    ASSERT_TRUE(port.postReceive(id, buffer, sizeof buffer, error));
    CompletionRecord r = take(port);
    EXPECT_EQ(2u, r.bytes);
    EXPECT_EQ("ab", std::string(buffer, 2));
    ASSERT_TRUE(port.postReceive(id, buffer, sizeof buffer, error));
    EXPECT_EQ(1u, take(port).bytes);
    EXPECT_EQ('c', buffer[0]);
    port.dissociate(id);
}

// A receive that waits when the peer ends the connection completes: an orderly close as a
// zero-byte receive without an error, an abortive one (a reset) with its error.
TEST(CompletionPortTest, APeerEndingTheConnectionCompletesTheWaitingReceive) {
    const struct {
        const char* how;
        bool tcp;
        bool abortive;
        int error;
    } cases[] = {{"close", false, false, 0}, {"reset by a loopback peer", true, true, ECONNRESET}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        CompletionPort port;
        Pair stream;
        TcpPair tcp;
        // Both pairs exist in each case but only one is used. References are needed so that
        // setting remote to -1 below reaches the pair whose destructor would otherwise close it
        // again.
        int& local = c.tcp ? tcp.local : stream.local;
        int& remote = c.tcp ? tcp.remote : stream.remote;
        ASSERT_GE(local, 0);
        uint64_t id = associate(port, local, 9);
        char buffer[8];
        int error;
        ASSERT_TRUE(port.postReceive(id, buffer, sizeof buffer, error));
        if (c.abortive) {
            // Lingering switched on with zero seconds makes close() reset the TCP connection
            // instead of ending it in order, so the waiting receive sees ECONNRESET.
            linger abortive{1, 0};
            setsockopt(remote, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
        close(remote);
        remote = -1;
        CompletionRecord r = take(port);
        EXPECT_EQ(CompletionPort::OP_RECEIVE, r.operation);
        EXPECT_EQ(0u, r.bytes);
        EXPECT_EQ(c.error, r.error);
        port.dissociate(id);
    }
}

// Bytes and the peer's close arrive together and the set reports them before any receive is
// posted: the receive that takes the bytes comes back short, yet the close is still reported.
TEST(CompletionPortTest, ACloseThatCameWithTheLastBytesIsStillReported) {
    CompletionPort port;
    Pair p;
    uint64_t id = associate(port, p.local, 6);
    ASSERT_EQ(3, write(p.remote, "end", 3));
    close(p.remote);
    p.remote = -1;
    CompletionRecord r;
    // No receive is posted, so there is nothing to return. The call is here to let the port learn
    // of the bytes and the close before the first post.
    EXPECT_FALSE(port.getQueuedCompletion(0, r, 20));  // the lane sees the socket's events
    char buffer[16];
    int error;
    ASSERT_TRUE(port.postReceive(id, buffer, sizeof buffer, error));
    EXPECT_EQ(3u, take(port).bytes);
    // Three bytes in a 16-byte buffer is a short receive, after which the port normally waits for
    // a new event. The close was already reported and no further event will come, so without
    // remembering it this receive would never complete.
    ASSERT_TRUE(port.postReceive(id, buffer, sizeof buffer, error));
    r = take(port);
    EXPECT_EQ(0u, r.bytes);
    EXPECT_EQ(0, r.error);
    port.dissociate(id);
}

TEST(CompletionPortTest, SendCompletesOnlyWhenEveryByteIsOut) {
    CompletionPort port;
    TcpPair t;
    uint64_t id = associate(port, t.local, 4);
    std::vector<char> data(8 << 20);
    // Gives 7, 38, 69 and so on. As 31 is odd, the pattern repeats only after 256 bytes, so a lost
    // or swapped piece shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 31 + 7);
    int error;
    ASSERT_TRUE(port.postSend(id, data.data(), uint32_t(data.size()), error));
    std::vector<char> got;
    // The peer has to be drained on another thread, because take() below blocks until the whole
    // send is out and the send may need the reader to make room.
    std::thread reader([&] {
        char chunk[65536];
        while (got.size() < data.size()) {
            ssize_t n = read(t.remote, chunk, sizeof chunk);
            if (n <= 0) break;
            got.insert(got.end(), chunk, chunk + n);
        }
    });
    CompletionRecord r = take(port);
    // The send can complete while its last bytes are still on their way to the reader, so got is
    // complete, and may be read here, only after the join.
    reader.join();
    EXPECT_EQ(CompletionPort::OP_SEND, r.operation);
    EXPECT_EQ(0, r.error);
    EXPECT_EQ(data.size(), r.bytes);
    // Compared as a bool because EXPECT_EQ would print the contents of both vectors on a failure.
    EXPECT_TRUE(got == data);
    port.dissociate(id);
}

TEST(CompletionPortTest, PostsThatCannotStartFailWithoutARecord) {
    CompletionPort port;
    Pair p;
    uint64_t id = associate(port, p.local, 1);
    char buffer[4];
    int error = 0;
    // This receive stays pending for the rest of the test and is what the EALREADY case runs into.
    ASSERT_TRUE(port.postReceive(id, buffer, sizeof buffer, error));

    struct Case { const char* name; uint64_t id; uint32_t length; int expected; };
    // The empty buffer is posted while a receive is pending and must still give EINVAL, so the
    // length counts before the pending receive does.
    const Case cases[] = {
        {"second receive while one is pending", id, sizeof buffer, EALREADY},
        {"empty buffer", id, 0, EINVAL},
        {"unknown connection", id + 1000, sizeof buffer, ENOTSOCK},
    };
    for (const Case& c : cases) {
        error = 0;
        EXPECT_FALSE(port.postReceive(c.id, buffer, c.length, error)) << c.name;
        EXPECT_EQ(c.expected, error) << c.name;
    }
    CompletionRecord r;
    // The refused posts left no record, and the good receive is still waiting because nothing was
    // written.
    EXPECT_FALSE(port.getQueuedCompletion(0, r, 20));
    error = 0;
    EXPECT_EQ(0u, port.associate(-1, 1, error));
    EXPECT_EQ(EBADF, error);
    port.dissociate(id);
}

TEST(CompletionPortTest, DissociateAbortsEveryPendingOperationOnce) {
    CompletionPort port;
    Pair p;
    uint64_t id = associate(port, p.local, 42);
    // A small send buffer, together with a peer that never reads, keeps the 4 MB send below from
    // finishing.
    int size = 4096;
    setsockopt(p.local, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    char receiveBuffer[8];
    std::vector<char> big(4 << 20, 'x');  // more than the socket takes: the send stays pending
    int error;
    ASSERT_TRUE(port.postReceive(id, receiveBuffer, sizeof receiveBuffer, error));
    ASSERT_TRUE(port.postSend(id, big.data(), uint32_t(big.size()), error));
    CompletionRecord r;
    EXPECT_FALSE(port.getQueuedCompletion(0, r, 20));

    port.dissociate(id);
    // Keyed by operation because the two aborts may come in either order. Two records of the same
    // operation would fall on one entry and fail the size check.
    std::map<int, CompletionRecord> seen;
    for (int i = 0; i < 2; ++i) {
        r = take(port);
        seen[r.operation] = r;
    }
    ASSERT_EQ(2u, seen.size());
    for (auto& [op, rec] : seen) {
        EXPECT_EQ(CompletionPort::ERROR_ABORTED, rec.error) << op;
        EXPECT_EQ(42u, rec.key);
        EXPECT_EQ(id, rec.connection);
    }
    // A third record would mean that one of the operations was reported twice.
    EXPECT_FALSE(port.getQueuedCompletion(0, r, 20));
    EXPECT_FALSE(port.postReceive(id, receiveBuffer, sizeof receiveBuffer, error));
    EXPECT_EQ(ENOTSOCK, error);
    port.dissociate(id);  // a second dissociate is harmless
}

TEST(CompletionPortTest, ReusedFdNumberNeverReachesTheOldConnection) {
    CompletionPort port;
    // On the heap so that the test can close both descriptors halfway through by deleting it.
    auto* first = new Pair;
    int fdNumber = first->local;
    uint64_t oldId = associate(port, first->local, 100);
    char buffer[8];
    int error;
    ASSERT_TRUE(port.postReceive(oldId, buffer, sizeof buffer, error));
    // Data arrives just as the connection ends: whatever the I/O thread saw belongs to the old id.
    ASSERT_EQ(1, write(first->remote, "z", 1));
    // Must come before the delete: once the descriptor is closed, its number can be given to
    // another socket while the port still knows it.
    port.dissociate(oldId);
    delete first;
    // The receive may have got the byte or been aborted, depending on timing, so only the key and
    // the connection are checked.
    CompletionRecord r = take(port);
    EXPECT_EQ(100u, r.key);
    EXPECT_EQ(oldId, r.connection);

    Pair second;
    // New descriptors take the lowest free number, so the local end of the new pair should get the
    // one just released. Without that match the test would prove nothing about reuse.
    ASSERT_EQ(fdNumber, second.local) << "the system should hand out the freed number again";
    uint64_t newId = associate(port, second.local, 200);
    EXPECT_NE(oldId, newId);
    EXPECT_FALSE(port.postReceive(oldId, buffer, sizeof buffer, error));
    EXPECT_EQ(ENOTSOCK, error);
    ASSERT_TRUE(port.postReceive(newId, buffer, sizeof buffer, error));
    ASSERT_EQ(2, write(second.remote, "ok", 2));
    r = take(port);
    EXPECT_EQ(200u, r.key);
    EXPECT_EQ(newId, r.connection);
    EXPECT_EQ(2u, r.bytes);
    EXPECT_FALSE(port.getQueuedCompletion(0, r, 20));
    port.dissociate(newId);
}

// On the serving thread a receive waits for the thread's next take; a send to a writable socket
// leaves at once. Either way the record only comes from a take.
TEST(CompletionPortTest, OnTheServingThreadAReceiveWaitsForTheNextTakeAndASendLeavesAtOnce) {
    CompletionPort port;
    Pair p;
    uint64_t id = associate(port, p.local, 8);
    CompletionRecord r;
    // A timeout of 0 returns at once; the call is made for its effect of tying this thread to the
    // lane.
    EXPECT_FALSE(port.getQueuedCompletion(0, r, 0));  // this thread now serves lane 0
    ASSERT_EQ(4, write(p.remote, "ping", 4));
    char buffer[8] = {};
    int error;
    ASSERT_TRUE(port.postReceive(id, buffer, sizeof buffer, error));
    // The buffer starts zeroed, so a first byte that is still 0 shows that nothing was copied,
    // although "ping" was already waiting.
    EXPECT_EQ(0, buffer[0]) << "no transfer inside the post";
    r = take(port);
    EXPECT_EQ(8u, r.key);
    EXPECT_EQ(4u, r.bytes);
    EXPECT_EQ("ping", std::string(buffer, 4));

    ASSERT_TRUE(port.postSend(id, "pong", 4, error));
    char echoed[8] = {};
    // MSG_DONTWAIT makes this fail instead of block if the bytes have not left yet, so a send
    // delayed until the next take cannot pass.
    EXPECT_EQ(4, recv(p.remote, echoed, sizeof echoed, MSG_DONTWAIT)) << "sent inside the post";
    EXPECT_EQ("pong", std::string(echoed, 4));
    r = take(port);
    EXPECT_EQ(CompletionPort::OP_SEND, r.operation);
    EXPECT_EQ(4u, r.bytes);
    EXPECT_FALSE(port.getQueuedCompletion(0, r, 0));
    port.dissociate(id);
}

// A receive that fills its buffer is tried again at once; one that comes back short waits for the
// socket to report the next arrival.
TEST(CompletionPortTest, ReadinessIsRememberedBetweenReceives) {
    CompletionPort port;
    Pair p;
    uint64_t id = associate(port, p.local, 2);
    ASSERT_EQ(10, write(p.remote, "0123456789", 10));
    char buffer[4];
    int error;
    std::string got;
    // Ten bytes through a four-byte buffer come as 4, 4 and 2. Nothing new arrives in between, so
    // after a full receive the port has to try the socket again without waiting for an event.
    for (uint32_t expected : {4u, 4u, 2u}) {
        ASSERT_TRUE(port.postReceive(id, buffer, sizeof buffer, error));
        CompletionRecord r = take(port);
        ASSERT_EQ(expected, r.bytes);
        got.append(buffer, r.bytes);
    }
    EXPECT_EQ("0123456789", got);
    // The last receive was short and emptied the socket, so this one stays pending until "!" is
    // written.
    ASSERT_TRUE(port.postReceive(id, buffer, sizeof buffer, error));
    CompletionRecord r;
    EXPECT_FALSE(port.getQueuedCompletion(0, r, 20));
    ASSERT_EQ(1, write(p.remote, "!", 1));
    r = take(port);
    EXPECT_EQ(1u, r.bytes);
    EXPECT_EQ('!', buffer[0]);
    port.dissociate(id);
}

TEST(CompletionPortTest, ConnectionsSpreadOverLanesAndAHandOverWakesASleepingLane) {
    CompletionPort port(2);
    Pair a, b;
    uint64_t first = associate(port, a.local, 1);
    uint64_t second = associate(port, b.local, 2);
    int lane = port.laneOf(second);
    // Two connections on a port with two lanes must not share one; the rest of the test needs a
    // lane served only by the other thread.
    EXPECT_NE(port.laneOf(first), lane);
    CompletionRecord received;
    bool taken = false;
    std::thread server([&] { taken = port.getQueuedCompletion(lane, received, WAIT_MS); });
    // Whether the lane already sleeps or not, the post from this thread reaches it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(3, write(b.remote, "xyz", 3));
    char buffer[8];
    int error;
    ASSERT_TRUE(port.postReceive(second, buffer, sizeof buffer, error));
    // The server thread writes taken and received, so they may be read only after the join.
    server.join();
    ASSERT_TRUE(taken);
    EXPECT_EQ(2u, received.key);
    EXPECT_EQ(3u, received.bytes);
    EXPECT_EQ(second, received.connection);
    port.dissociate(first);
    port.dissociate(second);
    // A dissociated connection has no lane, which laneOf() reports as -1.
    EXPECT_EQ(-1, port.laneOf(second));
}

TEST(CompletionPortTest, PostedCompletionsAndTimeouts) {
    CompletionPort port;
    CompletionRecord r;
    EXPECT_FALSE(port.getQueuedCompletion(0, r, 10));
    // A port built without a count has lane 0 only, so index 1 is refused instead of waited on.
    EXPECT_FALSE(port.getQueuedCompletion(1, r, 0)) << "no such lane";
    // The arguments are lane, key, operation and byte count. They come back unchanged, and the
    // connection is 0 because no socket is involved.
    port.postQueuedCompletion(0, 1, 7, 3);
    ASSERT_TRUE(port.getQueuedCompletion(0, r, 0));
    EXPECT_EQ(1u, r.key);
    EXPECT_EQ(7, r.operation);
    EXPECT_EQ(3u, r.bytes);
    EXPECT_EQ(0u, r.connection);
}

// Many workers echo on many connections at once; a connection's records are taken only on its
// lane, so they never overlap in two workers.
TEST(CompletionPortTest, ManyWorkersEchoOnManyConnections) {
    constexpr int CONNECTIONS = 32, WORKERS = 8, ROUNDS = 50;
    // Shares the key space with the Conn pointers used as keys. No Conn can lie at address 1,
    // because its members need a stricter alignment.
    constexpr uintptr_t QUIT = 1;
    CompletionPort port(WORKERS);
    struct Conn {
        Pair pair;
        uint64_t id = 0;
        // One buffer serves both directions because a connection has a single operation pending at
        // a time: the send is posted from the receive's record, and the next receive from the
        // send's record.
        char buffer[64];
        std::atomic<int> busy{0};
        std::atomic<bool> overlapped{false};
    };
    // The keys are addresses of the elements, so each Conn has its own allocation and does not
    // move when the vector grows.
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < CONNECTIONS; ++i) {
        conns.push_back(std::make_unique<Conn>());
        Conn& c = *conns.back();
        c.id = associate(port, c.pair.local, reinterpret_cast<uintptr_t>(&c));
        int error;
        ASSERT_TRUE(port.postReceive(c.id, c.buffer, sizeof c.buffer, error));
    }
    std::vector<std::thread> workers;
    for (int w = 0; w < WORKERS; ++w) {
        workers.emplace_back([&, w] {
            CompletionRecord r;
            while (port.getQueuedCompletion(w, r, WAIT_MS) && r.key != QUIT) {
                Conn& c = *reinterpret_cast<Conn*>(r.key);
                if (port.laneOf(c.id) != w) c.overlapped = true;
                // A count other than 0 means that another worker is handling a record of the same
                // connection at this moment.
                if (c.busy.fetch_add(1) != 0) c.overlapped = true;
                c.busy.fetch_sub(1);  // the next record of c can only follow the post below
                int error;
                if (r.operation == CompletionPort::OP_RECEIVE && r.bytes > 0) {
                    port.postSend(c.id, c.buffer, r.bytes, error);
                } else if (r.operation == CompletionPort::OP_SEND && r.error == 0) {
                    port.postReceive(c.id, c.buffer, sizeof c.buffer, error);
                }
            }
        });
    }
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (auto& conn : conns) {
        Conn* c = conn.get();
        clients.emplace_back([c, &good] {
            for (int round = 0; round < ROUNDS; ++round) {
                std::string message = "round " + std::to_string(round);
                // A client that fails returns without raising good, so the failure shows up in the
                // final count.
                if (write(c->pair.remote, message.data(), message.size()) != ssize_t(message.size())) return;
                std::string echoed;
                char chunk[64];
                while (echoed.size() < message.size()) {
                    ssize_t n = read(c->pair.remote, chunk, sizeof chunk);
                    if (n <= 0) return;
                    echoed.append(chunk, size_t(n));
                }
                if (echoed != message) return;
            }
            ++good;
        });
    }
    for (auto& t : clients) t.join();
    // Sent only after the clients are done, one per lane, since each worker takes from its own
    // lane only. Sent earlier, it could end a worker while clients still wait for their echo.
    for (int w = 0; w < WORKERS; ++w) port.postQueuedCompletion(w, QUIT);
    for (auto& t : workers) t.join();
    EXPECT_EQ(CONNECTIONS, good.load());
    for (auto& c : conns) {
        EXPECT_FALSE(c->overlapped.load());
        // After the last echo each connection still has a receive pending. The workers are joined
        // by now, so none of them handles the aborted records this creates.
        port.dissociate(c->id);
    }
}

// Connections are dissociated while data flows and workers repost: every successful post still
// yields exactly one record, so a reference held per pending operation always drops to zero.
TEST(CompletionPortTest, DissociateDuringTrafficLeavesNoOperationWithoutItsRecord)
{
    constexpr int CONNECTIONS = 16, WORKERS = 4;
    constexpr uintptr_t QUIT = 1;
    CompletionPort port(WORKERS);
    struct Conn {
        Pair pair;
        uint64_t id = 0;
        char buffer[32];
        std::atomic<int> posted{0};
        std::atomic<int> completed{0};
    };
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < CONNECTIONS; ++i) {
        conns.push_back(std::make_unique<Conn>());
        Conn& c = *conns.back();
        c.id = associate(port, c.pair.local, reinterpret_cast<uintptr_t>(&c));
        int error;
        ASSERT_TRUE(port.postReceive(c.id, c.buffer, sizeof c.buffer, error));
        // Counts the receive just posted. No worker runs yet, so it is in place before any
        // completion can be counted.
        c.posted = 1;
    }
    std::vector<std::thread> workers;
    for (int w = 0; w < WORKERS; ++w) {
        workers.emplace_back([&, w] {
            CompletionRecord r;
            while (port.getQueuedCompletion(w, r, WAIT_MS) && r.key != QUIT) {
                Conn& c = *reinterpret_cast<Conn*>(r.key);
                int error;
                // Only a receive that brought bytes is followed by another, so an aborted record
                // ends the chain. A post refused after the dissociate is not counted, since it
                // yields no record.
                if (r.error == 0 && r.bytes > 0 && port.postReceive(c.id, c.buffer, sizeof c.buffer, error))
                    c.posted.fetch_add(1);
                // Counted after the new post, so the numbers go from 1 posted and 0 completed to 2
                // and 1. The other way round they would be equal for a moment and look settled in
                // the middle of the traffic.
                c.completed.fetch_add(1);
            }
        });
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            for (auto& c : conns) {
                // Nobody reads from a connection once it is dissociated, so its buffer can fill
                // up; MSG_DONTWAIT keeps the writer from blocking there, and MSG_NOSIGNAL turns a
                // broken connection into an error instead of SIGPIPE.
                ssize_t ignored = send(c->pair.remote, "data", 4, MSG_DONTWAIT | MSG_NOSIGNAL);
                (void)ignored;
            }
            std::this_thread::yield();
        }
    });
    for (auto& c : conns) {
        // Spreads the dissociations out, so that each one meets running traffic on the connections
        // that are left.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        port.dissociate(c->id);
    }
    stop = true;
    writer.join();
    // Limits the wait, so that a lost record makes the comparison below fail instead of hanging
    // the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto settled = [&] {
        for (auto& c : conns)
            if (c->posted.load() != c->completed.load()) return false;
        return true;
    };
    while (!settled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The workers are released only after the counts agree or the deadline has passed; a worker
    // that quit earlier could leave aborted records untaken on its lane.
    for (int w = 0; w < WORKERS; ++w) port.postQueuedCompletion(w, QUIT);
    for (auto& t : workers) t.join();
    for (auto& c : conns) EXPECT_EQ(c->posted.load(), c->completed.load());
    CompletionRecord r;
    EXPECT_FALSE(port.getQueuedCompletion(0, r, 20)) << "no record after the last one was taken";
}
