#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "DruHttpRequest.h"
#include "DruHttpServerFacade.h"
#include "DruLooper.h"
#include "DruRecursiveLock.h"
#include "DruWorkPool.h"
#include "IOCPDispatcher.h"
#include "JsonBody.h"
#include "VekLoginThrottle.h"

namespace Uvra {

class DruHttpResponse;
class DruStringTokenizer;
class JodFrontEndOperations;
class VekInquiryQueue;
class VekUserManager;

// Owns the front end's socket dispatcher so that it is built before, and destroyed after, the
// HTTP facade that runs on it.
class JodFrontEndDispatcherHolder {
protected:
    JodFrontEndDispatcherHolder();
    IOCPDispatcher _dispatcher;
};

// The web console's API on the front-end port: each HTTPS connection carries one request, which
// is parsed on an I/O worker and queued; the front end's own thread answers the queued requests
// one at a time, in arrival order: Basic authorization, routing by the words of the path, the
// command, one reply, then the connection is closed.
//
// Nor does a command that may wait for the database: those run on a database worker of their
// own, one at a time in arrival order, so a hung database holds up only the commands that need
// it; the others are still answered by the thread.
//
// Password hashing never runs on that thread: a credential not remembered from an earlier
// success is verified by a few password workers, in turns that the login throttle spaces out
// after failures (a request that comes before its turn is answered 401 at once, unchecked); a
// verified request then queues again for the thread (a refused one is answered 401 by the
// worker). The user commands, which hash new passwords, run on the password workers too.
//
// Lock order: _requestLock is held only to append or take a request, never while a command or
// a reply runs; the operations take their own locks. No exception leaves a request: a command
// that raises is answered 500 (400 where the console's number could not be read).
class JodFrontEndServer : private JodFrontEndDispatcherHolder, public DruLooper, public DruHttpServerFacade {
public:
    static constexpr int32_t kSessions = 128;
    static constexpr int32_t kIdleTimeoutMs = 120000;
    // While every session is taken and others wait, no address keeps more than a quarter of them.
    static constexpr int32_t kFairShare = kSessions / 4;
    // Bounds of the requests received and not yet answered; a request past them is answered 500
    // at once. A request that waits for a password check counts against the bytes only: the
    // password workers bound how many wait, so guesses waiting for a worker do not take the
    // room of verified requests.
    static constexpr size_t kMaxQueuedRequests = 256;
    static constexpr int64_t kMaxQueuedBytes = int64_t(64) << 20;
    // Password workers: a quarter of the processors, at least one, at most this many.
    static constexpr unsigned kMaxPasswordWorkers = 4;

    // One queued request: the connection's handle (-1: none) and the parsed request.
    struct HttpRequest {
        int32_t handle = -1;
        DruHttpRequest request;
        bool malformed = false;   // the bytes did not parse: answered 400, no command runs
        int64_t size = 0;         // bytes received for it
        std::string address;      // the peer's address, for the login throttle
        bool authorized = false;  // its credential verified by a password worker
        bool setAside = false;    // waiting for a password check: counted by the workers' bound; guarded by _requestLock
        uint64_t actingUser = 0;  // the verified user's key
    };

    // The components must outlive the front end; a missing user list refuses every request, a
    // missing inquiry queue answers the commands that need a slot with 500.
    JodFrontEndServer(std::shared_ptr<VekUserManager> users, std::shared_ptr<VekInquiryQueue> inquiries,
                      std::shared_ptr<JodFrontEndOperations> operations);
    ~JodFrontEndServer() override;

    // Ends the thread (requests still queued are not answered), then the sockets.
    void stop() override;
    // On an I/O worker: parses and queues one whole request, wakes the thread.
    void httpRequestReceived(int32_t handle, const uint8_t* bytes, int32_t length) override;
    // A connection carries one request: a request that follows it on the connection would queue
    // and run unanswered, taking the room of other clients' requests.
    bool oneRequestPerConnection() const override { return true; }

    // The text after the first "Basic " of an Authorization value; false when there is none.
    static bool credentialOf(const DruString& value, DruString& credential);

    // Reply builders: the JSON texts of the console.
    void replyInquiryNumber(DruHttpResponse& response, uint32_t slot);
    void replyInquiryStatus(DruHttpResponse& response, uint32_t slot);
    void replyNetworkStatus(DruHttpResponse& response);
    void replyNextSchedule(DruHttpResponse& response, uint64_t scheduleKey);
    void replyBatteryInterval(DruHttpResponse& response);
    void replyDiscoveredPrinters(DruHttpResponse& response);

    // Requests waiting for the thread.
    size_t queuedRequests();
    // Requests received and not yet answered, wherever they wait or run.
    size_t pendingRequests();
    // Password checks and user commands waiting for a password worker (not those running).
    size_t waitingPasswordWork() { return _passwordWork.waitingJobs(); }
    // The port the listening socket is bound to (the system's choice when listen was given 0).
    int32_t listeningPort() { return JodFrontEndDispatcherHolder::_dispatcher.listeningPort(); }

protected:
    void step() override;
    void dispatchRequest(const std::shared_ptr<HttpRequest>& request);

private:
    using RequestPointer = std::shared_ptr<HttpRequest>;

    // Verifies the request's credential on a password worker in the throttle's turn; the
    // request then queues again (verified) or is answered 401.
    void checkPassword(const RequestPointer& request, const DruString& credential);
    // Routes, runs and answers an authorized request.
    void runCommand(const RequestPointer& request, uint64_t actingUser);
    // Whether the command of the path may call the database (the user commands aside).
    static bool needsDatabase(const DruString& url);
    void answerStatus(const RequestPointer& request, int32_t status);
    // A reply of that status alone, with its fixed text.
    static DruHttpResponse statusResponse(int32_t status);
    // The login id of a Basic credential, as the login throttle counts it (the password wiped).
    static std::string loginOf(const DruString& credential);
    // On an I/O worker: the request needs a password check whose turn has not come yet.
    bool comesBeforeItsTurn(const HttpRequest& request);
    // A request whose handling raised is answered 500, or at least stops counting against the bounds.
    void failRequest(const RequestPointer& request);
    // The request has been answered: it no longer counts against the bounds.
    void release(const HttpRequest& request);

    // What one command works with.
    struct Command {
        DruStringTokenizer& words;
        JsonBody body;
        DruHttpResponse& response;
        uint64_t actingUser;
    };

    void route(const DruString& first, Command& command);
    void handleTag(const DruString& second, Command& command);
    void handleDevice(const DruString& second, Command& command);
    void handleInfo(const DruString& second, Command& command);
    void handleResource(const DruString& second, Command& command);
    void handleProfile(const DruString& second, Command& command);
    void handleSchedule(const DruString& second, Command& command);
    void handleUser(const DruString& second, Command& command);
    void handleBattery(const DruString& second, Command& command);
    void handleLocalScan(const DruString& second, Command& command);
    void handleIpLocation(bool hasSecond, const DruString& second, Command& command);
    void handleRefresh(Command& command);

    // One row of a routing table: the second word, the operation and how it is answered.
    struct Route;
    // Runs the row whose word is the second word; false when no row has it.
    bool runRoutes(const Route* routes, size_t count, const DruString& second, Command& command);
    // A completed inquiry's number, or 500 when no slot can be taken.
    void replyCompletedInquiry(DruHttpResponse& response);
    void replyDeviceResult(DruHttpResponse& response, int32_t inquiry);

    // Sends the response and closes the connection; a connection that has gone is dropped.
    void answer(int32_t handle, const DruHttpResponse& response);
    static void setJson(DruHttpResponse& response, const DruString& text);
    static void finishBody(DruHttpResponse& response);

    std::shared_ptr<VekUserManager> _users;
    std::shared_ptr<VekInquiryQueue> _inquiries;
    std::shared_ptr<JodFrontEndOperations> _operations;

    VekLoginThrottle _throttle;

    DruRecursiveLock _requestLock;
    std::deque<RequestPointer> _requests;  // guarded by _requestLock
    size_t _pendingRequests = 0;           // received, not yet answered; guarded by _requestLock
    int64_t _queuedBytes = 0;              // their bytes; guarded by _requestLock

    // Stopped before the thread and the sockets: their jobs use both. Declared last so that
    // they are destroyed first.
    DruWorkPool _databaseWork;
    DruWorkPool _passwordWork;
};

}  // namespace Uvra
