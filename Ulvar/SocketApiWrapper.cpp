/*
 * Thin layer over the IPv4 socket calls that reports errors as Winsock codes. A failed operation
 * on an open socket throws a SocketException carrying the translated errno, while opening, name
 * lookup and the input probe report failure through their return values. Opening a socket runs the
 * one-time process set-up first, so callers need no separate initialize call. One table serves
 * both directions, errno to code and code to system text.
 */
#include "SocketApiWrapper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "SocketAddress.h"
#include "SocketException.h"

namespace Uvra {

namespace {

std::once_flag initOnce;
// Separate from the once flag, which cannot be queried; it lets isInitialized answer without
// running the set-up.
std::atomic<bool> initialized{false};
// Kept in network byte order, because sendTo stores it in s_addr unconverted; the default is all
// ones and reads the same in either order.
std::atomic<uint32_t> broadcastTarget{INADDR_BROADCAST};

// Both searches run from the front and stop at the first match, so row order matters: 10054
// belongs to ECONNRESET and EPIPE, and turning it back into an errno gives ECONNRESET, whose row
// comes first.
struct CodePair {
    int errnoValue;
    int winsock;
};

// errno values and the Winsock codes that callers compare against.
constexpr CodePair CODES[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},        {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},          {EWOULDBLOCK, 10035},   {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},  {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},  {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},      {ENETUNREACH, 10051},
    {ENETRESET, 10052},    {ECONNABORTED, 10053},    {ECONNRESET, 10054},    {ENOBUFS, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},     {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},    {ELOOP, 10062},         {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},     {EUSERS, 10068},
    {EDQUOT, 10069},       {ESTALE, 10070},          {EREMOTE, 10071},
    {ECANCELED, 995},  // the operation was aborted by a close
    {EPIPE, 10054},    // the peer is gone: Windows reports a reset
};

// Call it directly after the failed call: the code comes from errno, which a later library call
// may overwrite.
[[noreturn]] void throwLast(const char* operation)
{
    throw SocketException(SocketApiWrapper::lastError(), nullptr, DruString(operation));
}

void setOption(int socket, int level, int name, int value, const char* operation)
{
    if (setsockopt(socket, level, name, &value, sizeof value) != 0) throwLast(operation);
}

// Raises the soft limit towards the target without passing the hard limit. With a hard limit of
// 4096 below the target, a soft limit of 1024 becomes 4096. A limit already high enough is not
// lowered, and a failure is ignored because the process can run with what it has.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = SocketApiWrapper::OPEN_FILE_TARGET;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) wanted = limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Returns INVALID_SOCKET instead of throwing, so the caller must check the result. SOCK_CLOEXEC
// keeps the descriptor from leaking into programs started through exec.
int openSocket(int type)
{
    SocketApiWrapper::initialize();
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    return fd < 0 ? SocketApiWrapper::INVALID_SOCKET : fd;
}

}  // namespace

void SocketApiWrapper::initialize()
{
    std::call_once(initOnce, [] {
        // Without this, writing to a connection whose peer has gone could end the process; now the
        // write fails with EPIPE, which the table maps to 10054.
        signal(SIGPIPE, SIG_IGN);
        raiseOpenFileLimit();
        initialized = true;
    });
}

bool SocketApiWrapper::isInitialized() { return initialized; }

int SocketApiWrapper::openStreamSocket() { return openSocket(SOCK_STREAM); }

int SocketApiWrapper::openDatagramSocket() { return openSocket(SOCK_DGRAM); }

void SocketApiWrapper::closeSocket(int socket)
{
    if (::close(socket) != 0) throwLast("SocketApiWrapper::closeSocket");
}

void SocketApiWrapper::bind(int socket, uint16_t port, uint32_t address)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The address must arrive in network byte order, as only the port is converted here; 0 binds
    // to all local interfaces.
    a.sin_addr.s_addr = address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throwLast("SocketApiWrapper::bind");
}

void SocketApiWrapper::listen(int socket, int backlog)
{
    if (::listen(socket, backlog) != 0) throwLast("SocketApiWrapper::listen");
}

void SocketApiWrapper::configureBlocking(int socket, bool blocking)
{
    // The current flags are read first so that only O_NONBLOCK changes and the other status flags
    // survive.
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0) throwLast("SocketApiWrapper::configureBlocking");
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(socket, F_SETFL, flags) != 0) throwLast("SocketApiWrapper::configureBlocking");
}

void SocketApiWrapper::getPeerName(int socket, sockaddr_in& address)
{
    address = sockaddr_in{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throwLast("SocketApiWrapper::getPeerName");
}

void SocketApiWrapper::getSocketName(int socket, sockaddr_in& address)
{
    address = sockaddr_in{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throwLast("SocketApiWrapper::getSocketName");
}

int SocketApiWrapper::recvFrom(int socket, void* buffer, uint32_t size, sockaddr_in& from)
{
    from = sockaddr_in{};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) throwLast("SocketApiWrapper::recvFrom");
    // Zero is a valid result here, an empty datagram, and not an error.
    return int(n);
}

// Answers 1 when a byte is waiting, 0 when nothing has arrived yet, and -1 when the peer has
// closed its side or the socket failed. The byte is only peeked at, so the next real read still
// gets it, and MSG_DONTWAIT keeps the probe from blocking even on a blocking socket.
int SocketApiWrapper::waitingInput(int socket)
{
    if (socket < 0) return -1;
    char byte = 0;
    const ssize_t n = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return 1;
    // A recv result of 0 means an orderly end of stream, so it falls to -1 together with the real
    // errors; an interrupted call counts as no input yet.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

int SocketApiWrapper::sendTo(int socket, const void* bytes, uint32_t length, const SocketAddress& address)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(address.port());
    std::string text = address.address().toUtf8();
    // An empty address text selects the configured broadcast target; the kernel refuses a
    // broadcast unless setBroadcast has enabled it on the socket.
    if (text.empty()) {
        to.sin_addr.s_addr = broadcastTarget;
    } else if (inet_pton(AF_INET, text.c_str(), &to.sin_addr) != 1) {
        // Text that is not dotted is looked up on every send, which can block the calling thread;
        // pass a resolved address where that matters.
        std::string resolved;
        if (!resolveHost(text.c_str(), resolved) || inet_pton(AF_INET, resolved.c_str(), &to.sin_addr) != 1)
            throw SocketException(lastError(), nullptr, DruString("SocketApiWrapper::sendTo:getHostByName"));
    }
    ssize_t n = sendto(socket, bytes, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n < 0) throwLast("SocketApiWrapper::sendTo:sendTo");
    return int(n);
}

void SocketApiWrapper::setBroadcast(int socket, int flag)
{
    setOption(socket, SOL_SOCKET, SO_BROADCAST, flag == 1 ? 1 : 0, "SocketApiWrapper::setBroadcast");
}

void SocketApiWrapper::setReuseAddress(int socket, int flag)
{
    setOption(socket, SOL_SOCKET, SO_REUSEADDR, flag == 1 ? 1 : 0, "SocketApiWrapper::setReuseAddress");
}

void SocketApiWrapper::setRecvBufSize(int socket, uint32_t bytes)
{
    setOption(socket, SOL_SOCKET, SO_RCVBUF, int(bytes), "SocketApiWrapper::setRecvBufSize");
}

void SocketApiWrapper::setSendBufSize(int socket, uint32_t bytes)
{
    setOption(socket, SOL_SOCKET, SO_SNDBUF, int(bytes), "SocketApiWrapper::setSendBufSize");
}

void SocketApiWrapper::setNagleAlgorithm(int socket, int flag)
{
    // The option turns Nagle's algorithm off, so the flag is inverted: 1 gives TCP_NODELAY 0, and
    // any other value gives 1.
    setOption(socket, IPPROTO_TCP, TCP_NODELAY, flag == 1 ? 0 : 1, "SocketApiWrapper::setNagleAlgorithm");
}

void SocketApiWrapper::setLinger(int socket, bool on, uint16_t seconds)
{
    // On with 0 seconds makes close drop unsent data and reset the connection. The option takes a
    // struct, so the int helper cannot set it.
    linger value{on ? 1 : 0, seconds};
    if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0)
        throwLast("SocketApiWrapper::setLinger");
}

void SocketApiWrapper::setDscp(int socket, int dscp)
{
    // The DSCP value fills the upper six bits of the TOS byte, hence the shift by two bits: 46
    // becomes 184.
    setOption(socket, IPPROTO_IP, IP_TOS, dscp * 4, "NetworkChannel::setDscp");
}

bool SocketApiWrapper::resolveHost(const char* name, std::string& text)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &list);
    // EAI_AGAIN is a temporary resolver failure, so it gets one immediate second try; any error
    // left after that returns false with text untouched.
    if (rc == EAI_AGAIN) rc = getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0) return false;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        char dotted[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        // Each IPv4 entry overwrites the one before, so the last in the list is returned. With
        // none, text stays as the caller passed it and the result is still true.
        if (inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted)) text = dotted;
    }
    freeaddrinfo(list);
    return true;
}

void SocketApiWrapper::setBroadcastAddress(uint32_t address) { broadcastTarget = address; }

uint32_t SocketApiWrapper::broadcastAddress() { return broadcastTarget; }

int SocketApiWrapper::winsockCode(int errnoValue)
{
    for (const CodePair& pair : CODES)
        if (pair.errnoValue == errnoValue) return pair.winsock;
    // An errno without a row passes through unchanged, so callers can also meet plain errno
    // values.
    return errnoValue;
}

int SocketApiWrapper::lastError() { return winsockCode(errno); }

std::string SocketApiWrapper::systemText(int code)
{
    int errnoValue = code;
    for (const CodePair& pair : CODES)
        if (pair.winsock == code) {
            errnoValue = pair.errnoValue;
            break;
        }
    // A Winsock code without a row stays at 10000 or above and has no errno text; the check also
    // rejects zero and negative codes.
    if (errnoValue <= 0 || errnoValue >= 10000) return std::string();  // no system message
    char buffer[256] = {};
    // This strerror_r returns the text's address, which may be a static string rather than the
    // buffer, so the return value is what must be used.
    return strerror_r(errnoValue, buffer, sizeof buffer);
}

}  // namespace Uvra
