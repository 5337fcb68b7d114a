/*
 * Runs the wrapper over the system's socket calls against real sockets on the loopback network,
 * together with the SocketAddress values it takes and the SocketException it throws. Failures
 * carry an error number translated from errno into the Winsock range and the name of the operation
 * that failed. Ports are left to the system and read back from the socket. The broadcast address
 * belongs to the whole process, so the test that changes it also puts it back.
 */
#include "SocketApiWrapper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "DruArchive.h"
#include "DruMemoryStream.h"
#include "SocketAddress.h"
#include "SocketException.h"

using namespace Uvra;

namespace {

// A UDP socket on 127.0.0.1 with a port the system chose.
struct UdpEnd {
    int fd = SocketApiWrapper::openDatagramSocket();
    uint16_t port = 0;
    // The address is in network byte order, whereas the port passed to bind() is in host order.
    explicit UdpEnd(uint32_t address = htonl(INADDR_LOOPBACK))
    {
        // Port 0 lets the system choose, so the real port is known only after getSocketName().
        SocketApiWrapper::bind(fd, 0, address);
        sockaddr_in a{};
        SocketApiWrapper::getSocketName(fd, a);
        port = ntohs(a.sin_port);
        // A datagram that never arrives makes the receive fail after 5 seconds instead of blocking
        // the test for ever.
        timeval wait{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    // closeSocket() throws on failure, which must not leave a destructor, so the plain system call
    // is used.
    ~UdpEnd() { close(fd); }
};

}  // namespace

TEST(SocketApiWrapperTest, InitializeIgnoresSigpipeAndRaisesTheFileLimit)
{
    SocketApiWrapper::initialize();
    EXPECT_TRUE(SocketApiWrapper::isInitialized());
    struct sigaction current{};
    // With no new action given, sigaction() only reports the current one. If SIGPIPE were not
    // ignored, a write to a closed connection would end the process.
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(SIG_IGN, current.sa_handler);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit cannot pass the hard one, so with a hard limit of 4096 that is all that is
    // asked for, and otherwise 7800.
    EXPECT_GE(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 7800));
}

TEST(SocketApiWrapperTest, SocketsAreCloseOnExec)
{
    for (int fd : {SocketApiWrapper::openStreamSocket(), SocketApiWrapper::openDatagramSocket()}) {
        ASSERT_GE(fd, 0);
        // Without this flag a program started by exec would inherit the socket and keep it open
        // after its owner closed it.
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        SocketApiWrapper::closeSocket(fd);
    }
}

TEST(SocketApiWrapperTest, ErrorsMapToWinsockCodesWithSystemText)
{
    struct Case { int errnoValue; int code; };
    // ECONNRESET and EPIPE share 10054, so writing to a vanished peer looks the same as a reset.
    // The way back from 10054 to a text therefore has to pick one of them, and it picks
    // ECONNRESET.
    const Case cases[] = {
        {ECONNRESET, 10054}, {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {ECONNABORTED, 10053},
        {EWOULDBLOCK, 10035}, {EADDRINUSE, 10048}, {ENOTSOCK, 10038}, {ECANCELED, 995}, {EPIPE, 10054},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, SocketApiWrapper::winsockCode(c.errnoValue)) << c.errnoValue;
    EXPECT_EQ(strerror(ECONNRESET), SocketApiWrapper::systemText(10054));
    EXPECT_EQ("", SocketApiWrapper::systemText(12345));

    // No system text is given here, so it is looked up from the code. In the second exception the
    // text is given and the operation is not, so the class name serves as the message.
    SocketException e(10054, nullptr, DruString("SocketApiWrapper::bind"));
    EXPECT_EQ("SocketApiWrapper::bind", e.message().toUtf8());
    EXPECT_EQ(10054, e.code());
    EXPECT_EQ(std::string("\"SocketApiWrapper::bind - ") + strerror(ECONNRESET) + "\", 10054",
              e.toString().toUtf8());
    SocketException plain(0, "Socket is not bound yet");
    EXPECT_EQ("SocketException", plain.message().toUtf8());
    EXPECT_EQ("Socket is not bound yet", plain.systemText().toUtf8());
}

TEST(SocketApiWrapperTest, FailuresThrowNamedAfterTheOperation)
{
    int fd = SocketApiWrapper::openStreamSocket();
    // Being bound is enough to occupy the port; the socket need not listen.
    SocketApiWrapper::bind(fd, 0, htonl(INADDR_LOOPBACK));
    sockaddr_in taken{};
    SocketApiWrapper::getSocketName(fd, taken);
    int second = SocketApiWrapper::openStreamSocket();
    try {
        SocketApiWrapper::bind(second, ntohs(taken.sin_port), htonl(INADDR_LOOPBACK));
        // Without this line a bind that wrongly succeeded would skip the handler and let the test
        // pass.
        ADD_FAILURE() << "bind to a taken port succeeded";
    } catch (const SocketException& e) {
        EXPECT_EQ("SocketApiWrapper::bind", e.message().toUtf8());
        EXPECT_EQ(10048, e.code());
    }
    sockaddr_in peer{};
    // The socket is bound but not connected, so it has no peer to name.
    EXPECT_THROW(SocketApiWrapper::getPeerName(fd, peer), SocketException);
    close(second);
    close(fd);
    // The number is already closed. Nothing may open a descriptor in between, or the number could
    // be reused and this call would close the new one.
    EXPECT_THROW(SocketApiWrapper::closeSocket(fd), SocketException);
}

TEST(SocketApiWrapperTest, OptionsReachTheSocket)
{
    int fd = SocketApiWrapper::openStreamSocket();
    auto option = [fd](int level, int name) {
        // Stays -1 if the query fails, which none of the expected values match.
        int value = -1;
        socklen_t length = sizeof value;
        getsockopt(fd, level, name, &value, &length);
        return value;
    };
    SocketApiWrapper::setNagleAlgorithm(fd, 0);
    // The two settings are opposites: turning the Nagle algorithm off turns TCP_NODELAY on.
    EXPECT_EQ(1, option(IPPROTO_TCP, TCP_NODELAY));
    SocketApiWrapper::setNagleAlgorithm(fd, 1);
    EXPECT_EQ(0, option(IPPROTO_TCP, TCP_NODELAY));
    SocketApiWrapper::setReuseAddress(fd, 1);
    EXPECT_EQ(1, option(SOL_SOCKET, SO_REUSEADDR));
    SocketApiWrapper::setDscp(fd, 46);
    // The DSCP value fills the upper six bits of the byte, so 46 is read back as 46 * 4 = 184.
    EXPECT_EQ(184, option(IPPROTO_IP, IP_TOS));
    close(fd);
}

TEST(SocketApiWrapperTest, DatagramsOnLoopbackAndTheBroadcastTarget)
{
    UdpEnd receiver, sender;
    SocketAddress to(DruString("127.0.0.1"), receiver.port);
    EXPECT_EQ(4, SocketApiWrapper::sendTo(sender.fd, "ping", 4, to));
    char buffer[16];
    sockaddr_in from{};
    ASSERT_EQ(4, SocketApiWrapper::recvFrom(receiver.fd, buffer, sizeof buffer, from));
    EXPECT_EQ(sender.port, ntohs(from.sin_port));

    // An empty address text means broadcast; the test keeps it on the loopback network.
    UdpEnd anyReceiver(htonl(INADDR_ANY));
    uint32_t saved = SocketApiWrapper::broadcastAddress();
    EXPECT_EQ(htonl(INADDR_BROADCAST), saved);
    // This is the broadcast address of the loopback network. The receiver is bound to all
    // addresses because Linux does not hand broadcasts to a socket bound to 127.0.0.1.
    SocketApiWrapper::setBroadcastAddress(inet_addr("127.255.255.255"));
    // The system refuses to send to a broadcast address until the socket has this option.
    SocketApiWrapper::setBroadcast(sender.fd, 1);
    SocketAddress broadcast(DruString(""), anyReceiver.port);
    EXPECT_EQ(5, SocketApiWrapper::sendTo(sender.fd, "hello", 5, broadcast));
    // Restored before the receive, because the setting is shared and later tests rely on it.
    SocketApiWrapper::setBroadcastAddress(saved);
    EXPECT_EQ(5, SocketApiWrapper::recvFrom(anyReceiver.fd, buffer, sizeof buffer, from));

    // Names under .invalid are reserved and never resolve. The message checked below names the
    // lookup step, so the failure came before the send.
    SocketAddress nowhere(DruString("no-such-host.invalid"), 9);
    try {
        SocketApiWrapper::sendTo(sender.fd, "x", 1, nowhere);
        ADD_FAILURE() << "sent to an unknown host";
    } catch (const SocketException& e) {
        EXPECT_EQ("SocketApiWrapper::sendTo:getHostByName", e.message().toUtf8());
    }
}

TEST(SocketApiWrapperTest, ResolveHostAndAddressValues)
{
    std::string text;
    ASSERT_TRUE(SocketApiWrapper::resolveHost("localhost", text));
    EXPECT_EQ("127.0.0.1", text);
    EXPECT_FALSE(SocketApiWrapper::resolveHost("no-such-host.invalid", text));

    struct Case { const char* host; bool resolve; const char* address; bool resolved; };
    // A numeric address counts as resolved without a lookup. A name that is not to be resolved is
    // kept as text, and a failed lookup leaves the address empty.
    const Case cases[] = {
        {"10.1.2.3", false, "10.1.2.3", true},
        {"localhost", true, "127.0.0.1", true},
        {"localhost", false, "localhost", false},
        {"no-such-host.invalid", true, "", false},
        {"", true, "", false},
    };
    for (const Case& c : cases) {
        SocketAddress a(DruString(c.host), 10090, c.resolve);
        EXPECT_EQ(c.address, a.address().toUtf8()) << c.host;
        EXPECT_EQ(c.resolved, a.isResolved()) << c.host;
        EXPECT_EQ(10090, a.port());
    }
    EXPECT_EQ("address : 10.1.2.3, port : 10090", SocketAddress(DruString("10.1.2.3"), 10090).toString().toUtf8());

    DruMemoryStream stream;
    stream.init(64, true, 0, false);
    DruArchive out;
    out.attach(stream, true);
    SocketAddress(DruString("10.1.2.3"), 10090).writeToArchive(out);
    // Writing moved the stream to the end of the address, so it has to be rewound before reading.
    stream.setPosition(0);
    DruArchive in;
    in.attach(stream, false);
    SocketAddress back;
    back.readFromArchive(in);
    EXPECT_EQ("10.1.2.3", back.address().toUtf8());
    EXPECT_EQ(10090, back.port());

    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    raw.sin_port = htons(4242);
    raw.sin_addr.s_addr = htonl(0x7F000001);
    SocketAddress filled(raw);
    EXPECT_EQ("127.0.0.1", filled.address().toUtf8());
    // Only the number is known here and no reverse lookup is made, so the host name is a fixed
    // text.
    EXPECT_EQ("Unknown", filled.hostName().toUtf8());
    EXPECT_EQ(4242, filled.port());
    filled.clear();
    EXPECT_FALSE(filled.isResolved());
    EXPECT_EQ(0, filled.port());
}

TEST(SocketApiWrapperTest, LocalAddressIsLookedUpOnce)
{
    const SocketAddress& first = SocketAddress::localAddress();
    char name[64] = {};
    // The last byte is kept back as a terminator, since gethostname() need not end a name it has
    // to cut.
    gethostname(name, sizeof name - 1);
    // The stored host name is cut at 50 characters, so a longer system name is compared by its
    // start.
    EXPECT_EQ(std::string(name).substr(0, 50), first.hostName().toUtf8());
    EXPECT_EQ(0, first.port());
    // The same object comes back each time, so the first answer is kept and callers may hold on to
    // the reference.
    EXPECT_EQ(&first, &SocketAddress::localAddress());
}
