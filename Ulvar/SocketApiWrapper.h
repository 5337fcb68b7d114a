#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace Uvra {

class SocketAddress;

// Thin wrappers over the POSIX socket calls (IPv4 only). Every failure throws SocketException
// named after the operation, with the Winsock-style code of the failure (callers keep tables of
// those codes). Every socket is made close-on-exec. Stateless apart from the once-per-process
// initialisation.
class SocketApiWrapper {
public:
    static constexpr int INVALID_SOCKET = -1;
    static constexpr uint32_t OPEN_FILE_TARGET = 16384;  // room for 7700 sessions and more

    // Once per process: SIGPIPE ignored (a write to a closed peer fails with an error instead),
    // and the open-file limit raised toward OPEN_FILE_TARGET (at most to the hard limit).
    static void initialize();
    static bool isInitialized();

    // New socket, or INVALID_SOCKET; never throws.
    static int openStreamSocket();
    static int openDatagramSocket();
    static void closeSocket(int socket);
    // address: the 32-bit IPv4 address in network order (0 = every local address).
    static void bind(int socket, uint16_t port, uint32_t address);
    static void listen(int socket, int backlog);
    static void configureBlocking(int socket, bool blocking);
    static void getPeerName(int socket, sockaddr_in& address);
    static void getSocketName(int socket, sockaddr_in& address);
    static int recvFrom(int socket, void* buffer, uint32_t size, sockaddr_in& from);
    // True when the peer's bytes wait to be read on the stream socket (nothing is taken).
    static bool hasWaitingInput(int socket) { return waitingInput(socket) > 0; }
    // 1 when the peer's bytes wait to be read on the stream socket, 0 while nothing has come,
    // -1 once the peer has closed it or it has failed (nothing is taken).
    static int waitingInput(int socket);
    // An empty address text sends to the broadcast address.
    static int sendTo(int socket, const void* bytes, uint32_t length, const SocketAddress& address);
    static void setBroadcast(int socket, int flag);
    static void setReuseAddress(int socket, int flag);
    static void setRecvBufSize(int socket, uint32_t bytes);
    static void setSendBufSize(int socket, uint32_t bytes);
    // flag 1: Nagle on (TCP_NODELAY 0); otherwise off.
    static void setNagleAlgorithm(int socket, int flag);
    static void setLinger(int socket, bool on, uint16_t seconds);
    static void setDscp(int socket, int dscp);
    // The host's IPv4 address as dotted text (the last one found); false when it cannot be found.
    static bool resolveHost(const char* name, std::string& text);

    // Destination of a send to an empty address: 255.255.255.255 unless changed (tests keep
    // broadcasts on the loopback network). Network order.
    static void setBroadcastAddress(uint32_t address);
    static uint32_t broadcastAddress();

    // Winsock-style code for an errno value (the errno itself when there is no counterpart), the
    // code of the last failure on this thread, and the system's text for a code of either kind.
    static int winsockCode(int errnoValue);
    static int lastError();
    static std::string systemText(int code);
};

}  // namespace Uvra
