/*
 * Runs the blocking and non-blocking socket channels against one another over TCP on the loopback
 * network. Options are stored in the channel, apart from the socket, so open() can replace the
 * socket and apply them again. A listener has to be opened and bound before accept() can fill the
 * channel it is given. Data moves through packets: write() sends from position to limit, and
 * read() fills the room left up to the limit. Where a blocking channel would wait, the
 * non-blocking ones answer with -1 or an exception.
 */
#include "SocketChannel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "NonBlockingServerSocketChannel.h"
#include "NonBlockingSocketChannel.h"
#include "Packet.h"
#include "ServerSocketChannel.h"
#include "SocketException.h"

using namespace Uvra;

namespace {

// Already in network byte order, so it can go straight into a sockaddr_in.
const uint32_t LOOPBACK = htonl(INADDR_LOOPBACK);

// Waits (bounded) until the non-blocking call stops answering "try again".
template <class F>
int retry(F call)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int n;
    // errno is read right after the call, before anything else can change it. Any other error ends
    // the wait at once, as does a count, zero included.
    while ((n = call()) == -1 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return n;
}

struct Connected {
    ServerSocketChannel listener;
    SocketChannel client;
    NonBlockingSocketChannel server;
    Connected()
    {
        listener.open();
        listener.bindAndListen(0, SOMAXCONN, LOOPBACK);
        client.open();
        // The system completes the handshake for a listening socket by itself, so this blocking
        // connect returns before accept() is called and one thread is enough.
        EXPECT_TRUE(client.connect(SocketAddress(DruString("127.0.0.1"), listener.localAddress().port())));
        listener.accept(server);
    }
};

int option(int fd, int level, int name)
{
    // Remains -1 when the query fails, so a failure cannot pass for an option that is off.
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(fd, level, name, &value, &length);
    return value;
}

}  // namespace

TEST(SocketChannelTest, OpenReplacesTheSocketAndAppliesStoredOptions)
{
    SocketChannel channel;
    EXPECT_FALSE(channel.isOpen());
    // There is no socket yet, so these values are only stored until open() applies them.
    EXPECT_TRUE(channel.setNagle(false));
    EXPECT_TRUE(channel.setDscp(46));
    // DSCP has six bits, so 63 is the largest value that fits.
    EXPECT_FALSE(channel.setDscp(64)) << "out of range: refused, nothing stored";
    EXPECT_FALSE(channel.setPriority(7));
    channel.open();
    int first = channel.socket();
    EXPECT_EQ(184, option(first, IPPROTO_IP, IP_TOS));
    EXPECT_EQ(1, option(first, IPPROTO_TCP, TCP_NODELAY));

    channel.open();
    EXPECT_TRUE(channel.isOpen());
    EXPECT_EQ(184, option(channel.socket(), IPPROTO_IP, IP_TOS)) << "options apply to the new socket";
    // On an open channel the new value reaches the socket directly: 10 * 4 = 40.
    EXPECT_TRUE(channel.setDscp(10));
    EXPECT_EQ(40, option(channel.socket(), IPPROTO_IP, IP_TOS));
    channel.close(false);
    EXPECT_FALSE(channel.isOpen());
    channel.close(false);  // closing a closed channel is harmless
}

TEST(SocketChannelTest, ListenOnPortZeroRecordsTheChosenPort)
{
    NonBlockingServerSocketChannel listener;
    listener.open();
    listener.setReuseAddress(true);
    listener.bindAndListen(0, SOMAXCONN, LOOPBACK);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(listener.socket(), reinterpret_cast<sockaddr*>(&bound), &length);
    EXPECT_TRUE(listener.isBound());
    EXPECT_NE(0, listener.localAddress().port());
    // The recorded port is compared with the system's own answer, since the 0 that was asked for
    // says nothing about the port in use.
    EXPECT_EQ(ntohs(bound.sin_port), listener.localAddress().port());

    NonBlockingSocketChannel target;
    try {
        // No connection is waiting, so the call gives up at once and reports the "would block"
        // code 10035.
        listener.accept(target);
        ADD_FAILURE() << "accepted with nothing pending";
    } catch (const SocketException& e) {
        EXPECT_EQ("ServerSocketChannel::accept:isInvalidFd", e.message().toUtf8());
        EXPECT_EQ(10035, e.code());
    }
    listener.close(false);
    EXPECT_FALSE(listener.isBound());
    // Closing also forgets the recorded address, so a stale port cannot be taken for a live one.
    EXPECT_EQ(0, listener.localAddress().port());
}

TEST(SocketChannelTest, AcceptOnAnUnboundListenerThrows)
{
    ServerSocketChannel listener;
    listener.open();
    SocketChannel target;
    try {
        // The channel checks its own state before it asks the system, which is why the code is 0
        // and not a translated errno.
        listener.accept(target);
        ADD_FAILURE() << "accept on an unbound listener";
    } catch (const SocketException& e) {
        EXPECT_EQ(0, e.code());
        EXPECT_EQ("Socket is not bound yet", e.systemText().toUtf8());
        EXPECT_EQ("ServerSocketChannel::accept:isBound", e.message().toUtf8());
    }
}

TEST(SocketChannelTest, PacketsTravelBetweenConnectedChannels)
{
    Connected c;
    EXPECT_TRUE(c.client.isConnected());
    EXPECT_EQ("127.0.0.1", c.server.peerAddress().address().toUtf8());
    EXPECT_EQ(c.client.localAddress().port(), c.server.peerAddress().port());
    EXPECT_EQ(c.listener.localAddress().port(), c.client.peerAddress().port());
    // The listener is a blocking one, so the mode follows from the type of the channel that
    // receives the connection.
    EXPECT_TRUE(fcntl(c.server.socket(), F_GETFL) & O_NONBLOCK);

    Packet out;
    out.writeHeader(0x1234, PTYPE_NEW);
    out.writeBytes("abc", 3);
    out.flip(false);
    // The write covers the 8-byte header and the 3-byte body, and moves the position to the limit.
    EXPECT_EQ(11, c.client.write(out));
    EXPECT_EQ(11u, out.position());

    Packet in;
    in.resetToHeader();
    // The limit stands at 8, so the read stops after the header even if the body has already
    // arrived.
    EXPECT_EQ(8, retry([&] { return c.server.read(in); }));
    ASSERT_TRUE(in.prepareBody(0xA00000));
    EXPECT_EQ(3, retry([&] { return c.server.read(in); }));
    EXPECT_EQ(0x1234u, in.command());
    EXPECT_EQ(0u, in.available());

    // The packet is full, so it needs room again; otherwise the read would have nothing to ask for
    // and would not show an empty socket.
    in.reset();
    EXPECT_EQ(-1, c.server.read(in)) << "nothing more: would block";
}

TEST(SocketChannelTest, AbortiveCloseResetsThePeerAndRenewKeepsTheChannelOpen)
{
    Connected c;
    // An abortive close sends a reset instead of an orderly end. The channel then gets a fresh
    // socket, again in non-blocking mode.
    c.server.closeAndRenew(true);
    EXPECT_TRUE(c.server.isOpen());
    EXPECT_NE(-1, c.server.socket());
    EXPECT_TRUE(fcntl(c.server.socket(), F_GETFL) & O_NONBLOCK);
    char byte;
    // The raw call waits until the reset arrives. It bypasses the client channel, whose own
    // connected state therefore stays true.
    EXPECT_EQ(-1, ::recv(c.client.socket(), &byte, 1, 0));
    EXPECT_EQ(ECONNRESET, errno);
    EXPECT_TRUE(c.client.isConnected());
    c.server.close(false);
    EXPECT_FALSE(c.server.isOpen());
    EXPECT_EQ("", c.server.peerAddress().address().toUtf8());
}

TEST(SocketChannelTest, ConnectToAClosedPortFails)
{
    ServerSocketChannel listener;
    listener.open();
    listener.bindAndListen(0, 1, LOOPBACK);
    // Binding and closing again gives a port number that nothing is listening on, so a connection
    // to it is refused.
    uint16_t port = listener.localAddress().port();
    listener.close(false);

    SocketChannel blocking;
    blocking.open();
    // The blocking form reports the refusal as false, not as an exception.
    EXPECT_FALSE(blocking.connect(SocketAddress(DruString("127.0.0.1"), port)));
    EXPECT_FALSE(blocking.isConnected());

    NonBlockingSocketChannel nonBlocking;
    nonBlocking.open();
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = LOOPBACK;
    bool done = false;
    try {
        // A refusal may be known at once, which throws, or may still be pending, which returns
        // false. Both ways leave `done` false.
        done = nonBlocking.implConnect(target);
        if (!done) {  // in progress: the refusal shows up as the socket's error
            pollfd p{nonBlocking.socket(), POLLOUT, 0};
            // The socket becomes ready when the attempt ends, whether it worked or not, so the
            // outcome has to be read from SO_ERROR.
            ASSERT_EQ(1, poll(&p, 1, 5000));
            EXPECT_EQ(ECONNREFUSED, option(nonBlocking.socket(), SOL_SOCKET, SO_ERROR));
        }
    } catch (const SocketException& e) {
        EXPECT_EQ(10061, e.code());
        // No operation name was given on this path, so the message is the class name and the
        // caller has to go by the code.
        EXPECT_EQ("SocketException", e.message().toUtf8());
    }
    EXPECT_FALSE(done);
}
