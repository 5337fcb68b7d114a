#include "CommonFacade.h"

#include "CommonSession.h"
#include "Dispatcher.h"
#include "DruAssert.h"
#include "DruLockGuard.h"
#include "InvalidHandleException.h"
#include "SessionContext.h"

namespace Uvra {

namespace {

constexpr int32_t FIRST_HANDLE = 1000;
constexpr int32_t NEVER_ISSUED = 2147483647;

// The process-wide handle counter shared by every facade.
DruMutex& handleCounterMutex()
{
    static DruMutex mutex(true);
    return mutex;
}
int32_t handleCounter = FIRST_HANDLE; // guarded by handleCounterMutex()
// Set once the counter has started again (or was moved by hand): only then can a drawn handle
// still be live, so only then is it looked up before use.
bool handlesRepeat = false; // guarded by handleCounterMutex()

} // namespace

int32_t CommonFacade::nextHandle()
{
    DruLockGuard guard(handleCounterMutex());
    int32_t taken = handleCounter;
    if (taken == NEVER_ISSUED) {
        taken = FIRST_HANDLE;
        handlesRepeat = true;
    }
    handleCounter = taken + 1;
    return taken;
}

bool CommonFacade::handlesMayRepeat()
{
    DruLockGuard guard(handleCounterMutex());
    return handlesRepeat;
}

void CommonFacade::setHandleCounter(int32_t next)
{
    DruLockGuard guard(handleCounterMutex());
    handleCounter = next;
    handlesRepeat = true;
}

CommonFacade::CommonFacade(int32_t maxChannels, Dispatcher* dispatcher, int32_t idleTimeout)
    : _maxChannels(maxChannels), _dispatcher(dispatcher), _mapMutex(false),
      _handleMap(maxChannels > 0 ? maxChannels : 1), _sendMutex(false), _responsePacket(true, Packet::DEFAULT_CAPACITY),
      _idleTimeout(idleTimeout)
{
    DRUASSERT(_maxChannels > 0, DruString("_maxChnnels must greater than 0"));
}

CommonFacade::~CommonFacade() = default;

void CommonFacade::stop()
{
    DruLockGuard guard(_mapMutex);
    _handleMap.clear();
    DruLockGuard closingGuard(_closingLock);
    _closingSet.clear();
}

void CommonFacade::received(int32_t, Packet&) {}

void CommonFacade::sent(int32_t, uint32_t, int32_t) {}

// Lookups read the map without the map mutex: every change is made under it, entries are read
// atomically, and an answer is the state at one moment (as it would be once the mutex is let go).
int32_t CommonFacade::handleOfChannel(int32_t channel) { return _handleMap.handle(channel); }

CommonSession* CommonFacade::sessionByHandle(int32_t handle)
{
    int32_t channel = _handleMap.liveChannel(handle);
    if (channel < 0) throw InvalidHandleException(DruString("CommonFacade::sessionByHandle"));
    return session(channel);
}

int32_t CommonFacade::connectionCount()
{
    DruLockGuard guard(_mapMutex);
    return _handleMap.count();
}

void CommonFacade::disconnect(int32_t handle, bool drain, bool abortive)
{
    DruLockGuard guard(_mapMutex);
    int32_t channel = _handleMap.channel(handle);
    if (channel < 0) throw InvalidHandleException(DruString("CommonFacade::disconnect"));
    CommonSession* target = session(channel);
    target->setDisconnectReasonDirect(CommonSession::REASON_CLOSED_HERE);
    target->close(drain, abortive);
}

void CommonFacade::sendPacket(int32_t handle, Packet& packet, int32_t queueClass, int32_t command, bool copy)
{
    sessionByHandle(handle)->sendPacket(packet, queueClass, command, copy);
}

void CommonFacade::setIdleTimeout(int32_t handle, uint32_t ms)
{
    if (handle == INVALID_HANDLE) {
        _dispatcher->setIdleTimeoutAll(ms);
        return;
    }
    try {
        sessionByHandle(handle)->setIdleTimeout(ms);
    } catch (const InvalidHandleException&) {
    }
}

bool CommonFacade::isSessionAlive(CommonSession* session)
{
    int32_t channel = session->channel();
    return channel >= 0 && _handleMap.handle(channel) != INVALID_HANDLE;
}

bool CommonFacade::packetReceived(CommonSession* session, Packet& packet)
{
    int32_t handle = handleOfChannel(session->channel());
    if (handle == INVALID_HANDLE) return false;
    PacketAnalyzer* analyzer = session->packetAnalyzer();
    return analyzer ? analyzer->analyze(handle, packet, this) : false;
}

void CommonFacade::packetSent(CommonSession* session, int32_t command, uint32_t)
{
    int32_t handle = handleOfChannel(session->channel());
    if (handle == INVALID_HANDLE) return;
    SessionContext* context = session->context();
    sent(handle, context ? context->remainingSize() : 0, command);
}

void CommonFacade::sessionClosed(CommonSession* session, int32_t reason)
{
    int32_t channel = session->channel();
    markClosing(channel);
    int32_t handle = handleOfChannel(channel);
    if (handle != INVALID_HANDLE) {
        try {
            sessionDisconnected(handle, reason, session->userValue());
        } catch (...) {
            // The connection ends all the same: its handle and channel are freed below.
        }
        DruLockGuard guard(_mapMutex);
        if (_handleMap.handle(channel) == handle) _handleMap.remove(channel);
    }
    // Freed either way, so the channel always returns to service.
    session->reset();
    unmarkClosing(channel);
}

void CommonFacade::markClosing(int32_t channel)
{
    if (channel < 0) return;
    DruLockGuard guard(_closingLock);
    _closingSet.insert(channel);
}

void CommonFacade::unmarkClosing(int32_t channel)
{
    if (channel < 0) return;
    DruLockGuard guard(_closingLock);
    _closingSet.erase(channel);
}

bool CommonFacade::isClosing(int32_t channel)
{
    DruLockGuard guard(_closingLock);
    return _closingSet.count(channel) != 0;
}

} // namespace Uvra
