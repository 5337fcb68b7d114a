/*
 * Takes HTTP requests from the console, authenticates them and turns the words of the URL into
 * calls on the operations object. A received request is parsed and queued under _requestLock;
 * step() takes it out on the front end's thread, and dispatchRequest either runs it there or posts
 * it to the password or database workers. A credential that needs hashing is checked on a password
 * worker, after which the request queues a second time, marked as authorized. runCommand routes
 * the words, sends the reply and closes the connection. _queuedBytes and _pendingRequests bound
 * the load, so a request that was queued must reach release() once, whichever path it takes.
 */
#include "JodFrontEndServer.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "CommonSession.h"
#include "DruException.h"
#include "DruHttpResponse.h"
#include "DruJsonText.h"
#include "DruLockGuard.h"
#include "DruStringTokenizer.h"
#include "DruTime.h"
#include "JodFrontEndOperations.h"
#include "SendQueueConfig.h"
#include "VekConstants.h"
#include "VekInquiryQueue.h"
#include "VekStringTable.h"
#include "VekUserManager.h"

namespace Uvra {

namespace {

// Means that no inquiry could be opened. It must be tested before the number is formatted, because
// as an int32_t it would print as -1.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

// The 10240-byte main queue of a reply grows on demand, so a large JSON list is never refused.
// The dispatcher has a few channels more than the facade's sessions: room for the connections
// the facade holds back while it is full.
constexpr uint32_t kSocketChannels = JodFrontEndServer::kSessions + ServerFacade::kSpareChannels;

// Hashing is heavy on the processor, so the checks get a quarter of the hardware threads: 12
// threads give 3 workers, before the upper bound is applied.
unsigned passwordWorkers()
{
    // The division gives 0 for fewer than four threads, and also when the library can't tell the
    // count and returns 0; the clamp then makes it 1.
    const unsigned quarter = std::thread::hardware_concurrency() / 4;
    return std::clamp(quarter, 1u, JodFrontEndServer::kMaxPasswordWorkers);
}

using DatabaseOperation = bool (JodFrontEndOperations::*)(JsonBody, uint64_t);
using DeviceOperation = int32_t (JodFrontEndOperations::*)(JsonBody, uint64_t);

// What runRoutes does once the operation is done. The value also selects the pointer of the route
// that is called: DeviceInquiry uses `device`, the other three use `database`.
enum class Then {
    Ok,             // 200 "OK"
    Inquiry,        // a completed inquiry's number
    ReloadInquiry,  // the scheduler reloads, then a completed inquiry's number
    DeviceInquiry,  // the device operation's inquiry number
};

// The item words of device/refresh.
const DruString* const kRefreshItems[] = {&CMD_BASE, &CMD_NETWORK, &CMD_BLUETOOTH, &CMD_POWER,    &CMD_SERIAL,
                                          &CMD_SNMP, &CMD_MEMORY,  &CMD_STATISTIC, &CMD_DIPSWITCH};

// Sets the status alone. The matching body text is put in later by finishBody.
void setHttpStatus(DruHttpResponse& response, int32_t status) { response._status = status; }

// A word that the numeric test accepts, converted by `convert`; false when refused or out of the
// unsigned type's range (a negative number included, which the conversion would wrap).
template <class T>
bool readNumber(const DruString& word, T (DruString::*convert)() const, T& value) {
    // The empty test comes first so that word[0] is read only when there is a character. On
    // refusal `value` keeps what it had.
    if (word.isEmpty() || !VekStringTable::isNumber(word) || word[0] == u'-') return false;
    try {
        value = (word.*convert)();
        return true;
    } catch (const DruException&) {
        // Only the conversion's own exception counts as a refused word; another kind goes on to
        // the caller.
        return false;
    }
}

}  // namespace

// One row of a routing table. The pointer that `then` does not select is null in the tables and
// must not be called. `word` is a reference, so the command words have to outlive the static
// tables.
struct JodFrontEndServer::Route {
    const DruString& word;
    DatabaseOperation database;
    DeviceOperation device;
    Then then;
};

// The facade's constructor is given the address of this dispatcher. A member of JodFrontEndServer
// would be constructed only after its bases, whereas a holder class can be a base and come before
// the facade.
JodFrontEndDispatcherHolder::JodFrontEndDispatcherHolder()
    : _dispatcher(kSocketChannels, 1, SendQueueConfig::webFrontEndMain(), SendQueueConfig::webFrontEndPriority(), 0,
                  "JOD FrontEnd Server")
{
}

// Null operations are replaced by the base class, whose answers are failures, so _operations is
// not null afterwards. Users and inquiries may stay null, and are tested where they are used. The
// database work has one worker, so its commands run one at a time.
JodFrontEndServer::JodFrontEndServer(std::shared_ptr<VekUserManager> users, std::shared_ptr<VekInquiryQueue> inquiries,
                                     std::shared_ptr<JodFrontEndOperations> operations)
    : DruLooper(DruString(u"JodFrontEndServer")),
      DruHttpServerFacade(kSessions, &(JodFrontEndDispatcherHolder::_dispatcher), kIdleTimeoutMs),
      _users(std::move(users)),
      _inquiries(std::move(inquiries)),
      _operations(operations ? std::move(operations) : std::make_shared<JodFrontEndOperations>()),
      _databaseWork("JodDatabaseWork", 1, kMaxQueuedRequests),
      _passwordWork("JodPasswordWork", passwordWorkers(), kMaxQueuedRequests)
{
    setFairShare(kFairShare);
    // The workers start in the body, when the members their jobs use have been constructed.
    _databaseWork.start();
    _passwordWork.start();
}

JodFrontEndServer::~JodFrontEndServer()
{
    // The thread and the I/O workers call into this object; both end before the members go.
    JodFrontEndServer::stop();
}

// The order matters. The workers' jobs push requests and wake the thread, so they stop first; the
// thread is then told to quit and waited for. The facade goes last because the jobs and the thread
// send their replies through it.
void JodFrontEndServer::stop()
{
    _passwordWork.stop();
    _databaseWork.stop();
    quit();
    join();
    DruHttpServerFacade::stop();
}

// ---- taking requests in ------------------------------------------------------------------------

void JodFrontEndServer::httpRequestReceived(int32_t handle, const uint8_t* bytes, int32_t length)
{
    // Shared, because the queue, the front end's thread and a worker's job hold the request in
    // turn.
    auto entry = std::make_shared<HttpRequest>();
    entry->handle = handle;
    // A parse failure is only noted here; the request still queues, and dispatchRequest answers it
    // with 400.
    entry->malformed = !entry->request.parse(bytes, length);
    // A negative length counts as 0. release() subtracts this same number, so it must not change
    // while the request is counted.
    entry->size = length > 0 ? length : 0;
    try {
        entry->address = sessionByHandle(handle)->peerAddress().address().toUtf8();
    } catch (...) {
        // The connection has gone: its reply is dropped when it is sent.
    }
    // A guess that comes before its turn is refused here and now: it never queues for the thread.
    if (!entry->malformed && comesBeforeItsTurn(*entry)) return answer(handle, statusResponse(401));
    bool queued = false;
    {
        DruLockGuard guard(_requestLock);
        // Both limits must have room. The count covers requests already handed to a worker as well
        // as those still in the queue, so slow commands hold back new ones.
        if (_pendingRequests < kMaxQueuedRequests && _queuedBytes + entry->size <= kMaxQueuedBytes) {
            _queuedBytes += entry->size;
            ++_pendingRequests;
            _requests.push_back(entry);
            queued = true;
        }
    }
    // The reply goes out through answer() and not answerStatus(), which would release a request
    // that was never counted.
    if (!queued) return answer(handle, statusResponse(500));
    wake();
}

// Runs before the request is queued. It says true only for a credential that would need a hash and
// whose login and address are not due yet; a missing or refused credential returns false and gets
// its 401 from dispatchRequest.
bool JodFrontEndServer::comesBeforeItsTurn(const HttpRequest& request)
{
    DruString credential;
    uint64_t user = 0;
    try {
        if (!_users || !credentialOf(request.request.header(DruString(u"Authorization")), credential) ||
            _users->quickCheck(credential, user) != VekUserManager::QuickCheck::needsHash)
            return false;
        // This only asks. The turn itself is taken by reserve() in checkPassword.
        return !_throttle.isDue(loginOf(credential), request.address);
    } catch (...) {
        return false;  // the front end's thread looks at it
    }
}

// Counts the requests waiting for the front end's thread. With one waiting and two on the database
// worker this gives 1, and pendingRequests() gives 3.
size_t JodFrontEndServer::queuedRequests()
{
    DruLockGuard guard(_requestLock);
    return _requests.size();
}

// Includes requests that a worker is running, until they are released, but not those set aside for
// a password check.
size_t JodFrontEndServer::pendingRequests()
{
    DruLockGuard guard(_requestLock);
    return _pendingRequests;
}

// Gives back what a request counts against. For a 500-byte request, queueing adds 500 bytes and
// one pending; setting it aside takes the one off, so releasing it then subtracts only the 500
// bytes. Without the setAside test the count would drop twice.
void JodFrontEndServer::release(const HttpRequest& request)
{
    DruLockGuard guard(_requestLock);
    _queuedBytes -= request.size;
    if (!request.setAside && _pendingRequests > 0) --_pendingRequests;
}

void JodFrontEndServer::step()
{
    // Empties the queue before it sleeps, so one wake is enough for several requests.
    for (;;) {
        RequestPointer next;
        {
            DruLockGuard guard(_requestLock);
            if (_requests.empty() || isStopping()) {
                // Suspending before the lock is released: a request queued after this point
                // wakes the sleep that follows.
                suspend();
                return;
            }
            // The request is moved out and the lock ends with this block, because dispatching may
            // take _requestLock again in checkPassword or release.
            next = std::move(_requests.front());
            _requests.pop_front();
        }
        // Whatever one request raises is that request's failure; the front end's thread goes on.
        try {
            dispatchRequest(next);
        } catch (...) {
            failRequest(next);
        }
    }
}

// answer() swallows its own failures and release() is the last step of answerStatus, so an
// exception here comes from building the reply, before the request was given back.
void JodFrontEndServer::failRequest(const RequestPointer& request)
{
    try {
        answerStatus(request, 500);
    } catch (...) {
        // Not even the answer could be made: at least give back what the request counts against.
        release(*request);
    }
}

// ---- one request -------------------------------------------------------------------------------

void JodFrontEndServer::dispatchRequest(const std::shared_ptr<HttpRequest>& request)
{
    // Tested before the headers and URL are used, since the parse did not succeed.
    if (request->malformed) return answerStatus(request, 400);
    uint64_t actingUser = request->actingUser;
    // A request whose password was hashed comes here a second time, with `authorized` and
    // `actingUser` already set, and skips the check.
    if (!request->authorized) {
        DruString credential;
        // Starting as refused means that a missing user manager or a missing credential ends in
        // 401 without a branch of its own.
        VekUserManager::QuickCheck quick = VekUserManager::QuickCheck::refused;
        try {
            if (_users && credentialOf(request->request.header(DruString(u"Authorization")), credential))
                quick = _users->quickCheck(credential, actingUser);
        } catch (...) {
            quick = VekUserManager::QuickCheck::refused;
        }
        if (quick == VekUserManager::QuickCheck::refused) return answerStatus(request, 401);
        // The request now belongs to the check: it comes back through the queue or is answered
        // there.
        if (quick == VekUserManager::QuickCheck::needsHash) return checkPassword(request, credential);
    }
    DruString first;
    DruStringTokenizer words(request->request.url(), DruString(u"/"), true);
    if (words.nextToken(first) && first == CMD_USER) {
        // The user commands hash passwords.
        RequestPointer held = request;
        // False means the job was not taken, so this thread has to answer and release the request
        // itself.
        if (!_passwordWork.post([this, held, actingUser] { runCommand(held, actingUser); }))
            answerStatus(request, 500);
        return;
    }
    if (needsDatabase(request->request.url())) {
        // The job keeps its own shared pointer, as the one in step() is gone once the dispatch
        // returns.
        RequestPointer held = request;
        if (!_databaseWork.post([this, held, actingUser] { runCommand(held, actingUser); }))
            answerStatus(request, 500);
        return;
    }
    // What is left is run on the front end's thread: scanner commands, registration, most of the
    // info commands and unknown words. A slow operation here would delay the requests behind it.
    runCommand(request, actingUser);
}

// Decides from the words alone, before the command is known to be valid: a database family with an
// unknown second word still goes to the worker and gets its 400 there. The user family is missing
// because dispatchRequest has already taken it out.
bool JodFrontEndServer::needsDatabase(const DruString& url)
{
    static const DruString* const families[] = {&CMD_DEVICE,   &CMD_TAG,        &CMD_PROFILE,
                                                &CMD_SCHEDULE, &CMD_RESOURCE,   &CMD_BATTERY,
                                                &CMD_IPLOCATION, &CMD_NOTIFYEMAIL, &CMD_SMTP};
    DruStringTokenizer words(url, DruString(u"/"), true);
    DruString first;
    DruString second;
    words.nextToken(first);
    words.nextToken(second);
    // Of the info commands only the network status counts rows in the database; polling an inquiry
    // does not wait behind database work.
    if (first == CMD_INFO) return second == CMD_NETWORK_STATUS;
    for (const DruString* family : families) {
        if (first == *family) return true;
    }
    return false;
}

// Makes the login part of the throttle's key. comesBeforeItsTurn and checkPassword both use it, so
// they ask about the same entry. The decoded password is not needed and is overwritten before the
// string goes.
std::string JodFrontEndServer::loginOf(const DruString& credential)
{
    DruString loginId;
    std::string password;
    VekUserManager::decodeCredential(credential, loginId, password);
    std::fill(password.begin(), password.end(), '\0');
    return loginId.toUtf8();
}

// Hands the slow check to a password worker, so the front end's thread goes on with other
// requests. A verified request is queued again; a refused one is answered from the worker.
void JodFrontEndServer::checkPassword(const RequestPointer& request, const DruString& credential)
{
    const std::string login = loginOf(credential);
    // Asked for before its turn, the check is not made, and the request does not wait for its
    // turn either: it is refused at once, so that it gives its session back.
    if (!_throttle.reserve(login, request->address).check) return answerStatus(request, 401);
    {
        // While it waits for its check the request does not use up a pending place, but its bytes
        // still count. The flag and the count change under one lock, so that release() sees them
        // agree.
        DruLockGuard guard(_requestLock);
        request->setAside = true;
        if (_pendingRequests > 0) --_pendingRequests;
    }
    RequestPointer held = request;
    // Credential and login are captured as copies, since the originals are locals of functions
    // that return before the job runs.
    auto job = [this, held, credential, login] {
        try {
            uint64_t user = 0;
            // A client that gave up has no use for the answer: its check is not made.
            if (!isHandleLive(held->handle)) return release(*held);
            if (!_users->isValidToken(credential, user)) {
                // A failure is recorded for login and address, a success for the login alone.
                _throttle.recordFailure(login, held->address);
                return answerStatus(held, 401);
            }
            _throttle.recordSuccess(login);
            // Both fields are written before the push. The front end's thread takes the request
            // out under the same lock and so sees them.
            held->authorized = true;
            held->actingUser = user;
            // Verified: the request queues again for the front end's thread. The push, the one
            // step that can fail, comes first, so a failure leaves the request counted once.
            DruLockGuard guard(_requestLock);
            // The limits are not tested again: a verified request is put back even when the queue
            // has filled up meanwhile.
            _requests.push_back(held);
            held->setAside = false;
            ++_pendingRequests;
        } catch (...) {
            return failRequest(held);
        }
        // The lock ended with the try block, so the woken thread can take it at once. The paths
        // that did not queue the request have returned by now.
        wake();
    };
    // If the job is refused the request is already set aside, so the release in answerStatus gives
    // back its bytes only.
    if (!_passwordWork.post(std::move(job))) answerStatus(request, 500);
}

// Runs on the front end's thread, the database worker or a password worker. The reply starts as
// 200 "OK" in text/html and handlers change only what differs; a URL without words therefore gets
// "OK".
void JodFrontEndServer::runCommand(const RequestPointer& request, uint64_t actingUser)
{
    DruHttpResponse response;
    response._status = 200;
    response._contentType = u"text/html";
    response.setBody(DruString(u"OK"));
    try {
        const auto& parts = request->request.parts();
        // Only the first part is used as the command's body. No parts, or a size that is not
        // positive, give an empty body.
        JsonBody body = parts.empty()
                            ? JsonBody("", 0)
                            : JsonBody(parts.front().data(), size_t(parts.front().size() > 0 ? parts.front().size() : 0));
        // The URL is split afresh from its start; the words consumed while dispatching came from
        // another tokenizer. Handlers draw their further words from this one.
        DruStringTokenizer words(request->request.url(), DruString(u"/"), true);
        Command command{words, body, response, actingUser};
        DruString first;
        if (words.nextToken(first)) route(first, command);
    } catch (...) {
        // A command that raised: the console gets a failure, the thread goes on.
        setHttpStatus(response, 500);
        // A handler may have set the JSON type before it raised, and the text that finishBody puts
        // in is not JSON.
        response._contentType = u"text/html";
    }
    finishBody(response);
    answer(request->handle, response);
    release(*request);
}

// For requests that were counted on arrival: the reply is followed by the release. Calling it
// twice for one request would spoil the byte count.
void JodFrontEndServer::answerStatus(const RequestPointer& request, int32_t status)
{
    answer(request->handle, statusResponse(status));
    release(*request);
}

DruHttpResponse JodFrontEndServer::statusResponse(int32_t status)
{
    DruHttpResponse response;
    response._status = status;
    response._contentType = u"text/html";
    // Set here because finishBody has no text for 401.
    if (status == 401) response.setBody(DruString(u"Unauthorized"));
    finishBody(response);
    return response;
}

// Takes what follows "Basic " in the header: for "Basic abcd" the word is at 0, the start is 6 and
// the credential is "abcd". A header of just "Basic " has a start equal to its length and gives an
// empty credential, still with true.
bool JodFrontEndServer::credentialOf(const DruString& value, DruString& credential)
{
    static const DruString basic(u"Basic ");
    const int32_t at = value.isEmpty() ? -1 : value.indexOf(basic);
    if (at < 0) return false;
    const uint32_t start = uint32_t(at) + basic.length();
    credential = start < value.length() ? value.substring(start) : DruString();
    return true;
}

// Replaces the body for these three statuses, whatever a handler had put there. It leaves the
// content type alone, so code that fails after setJson must set the type back itself.
void JodFrontEndServer::finishBody(DruHttpResponse& response)
{
    switch (response._status) {
    case 400: response.setBody(DruString(u"Bad Request")); break;
    case 404: response.setBody(DruString(u"Not Found")); break;
    case 500: response.setBody(DruString(u"Internal Server Error")); break;
    default: break;
    }
}

// Sends the reply and closes the connection, so a connection carries one request. No exception
// leaves it, which lets the callers release the request afterwards.
void JodFrontEndServer::answer(int32_t handle, const DruHttpResponse& response)
{
    if (handle == INVALID_HANDLE) return;
    try {
        sendHttpResponse(handle, response, false);
        disconnect(handle, true, false);
    } catch (...) {
        // The connection has gone or cannot take the reply: close what is left of it.
        try {
            disconnect(handle, false, false);
        } catch (...) {
        }
    }
}

// ---- routing -----------------------------------------------------------------------------------

void JodFrontEndServer::route(const DruString& first, Command& command)
{
    // Read up front, but its absence matters only further down: the mail settings work without it,
    // and the location command has a form with and a form without it.
    DruString second;
    const bool hasSecond = command.words.nextToken(second);
    if (first == CMD_NOTIFYEMAIL) {
        if (!_operations->updateNotifyEmail(command.body, command.actingUser)) setHttpStatus(command.response, 500);
        return;
    }
    if (first == CMD_SMTP) {
        if (!_operations->updateSmtp(command.body, command.actingUser)) setHttpStatus(command.response, 500);
        return;
    }
    if (first == CMD_IPLOCATION) return handleIpLocation(hasSecond, second, command);

    using Handler = void (JodFrontEndServer::*)(const DruString&, Command&);
    // Built once and shared by the threads that run commands; the handlers are member functions
    // called on this server.
    static const struct {
        const DruString& word;
        Handler handler;
    } handlers[] = {
        {CMD_LOCALSCAN, &JodFrontEndServer::handleLocalScan}, {CMD_INFO, &JodFrontEndServer::handleInfo},
        {CMD_USER, &JodFrontEndServer::handleUser},           {CMD_DEVICE, &JodFrontEndServer::handleDevice},
        {CMD_BATTERY, &JodFrontEndServer::handleBattery},     {CMD_TAG, &JodFrontEndServer::handleTag},
        {CMD_PROFILE, &JodFrontEndServer::handleProfile},     {CMD_SCHEDULE, &JodFrontEndServer::handleSchedule},
        {CMD_RESOURCE, &JodFrontEndServer::handleResource},
    };
    const bool isRegister = first == CMD_REGISTER;
    const Handler* handler = nullptr;
    for (const auto& entry : handlers) {
        // The scan does not stop at a match, so if a word were listed twice the later entry would
        // win.
        if (first == entry.word) handler = &entry.handler;
    }
    // The unknown first word is refused before the missing second one is looked at: an unknown
    // word alone gives 400, while a known family alone gives 200.
    if (!isRegister && !handler) {
        setHttpStatus(command.response, 400);
        return;
    }
    if (!hasSecond) return;  // the command needs a second word: 200 "OK", nothing called
    if (isRegister) {
        // The second word is the serial number itself, not a subcommand.
        if (!_operations->requestRegistration(second)) setHttpStatus(command.response, 500);
        return;
    }
    (this->*(*handler))(second, command);
}

// Finds the row for the second word, calls its operation and shapes the reply. A word without a
// row gives 400, a failed operation 500. The handlers ignore the result, because the response
// already holds the outcome.
bool JodFrontEndServer::runRoutes(const Route* routes, size_t count, const DruString& second, Command& command)
{
    for (size_t i = 0; i < count; ++i) {
        const Route& r = routes[i];
        if (second != r.word) continue;
        if (r.then == Then::DeviceInquiry) {
            replyDeviceResult(command.response, (_operations.get()->*r.device)(command.body, command.actingUser));
            return true;
        }
        if (!(_operations.get()->*r.database)(command.body, command.actingUser)) {
            setHttpStatus(command.response, 500);
            return true;
        }
        // The reload follows a successful change and comes before the reply, so the console hears
        // of the change after the scheduler was told to load it.
        if (r.then == Then::ReloadInquiry) _operations->reloadSchedules();
        if (r.then != Then::Ok) replyCompletedInquiry(command.response);
        return true;
    }
    setHttpStatus(command.response, 400);
    return false;
}

// The database operation is already done, but these commands answer with an inquiry number that
// the console can look up, so an inquiry is opened as completed. A 500 from here means that no
// slot was available, not that the change was undone.
void JodFrontEndServer::replyCompletedInquiry(DruHttpResponse& response)
{
    const uint32_t slot = _inquiries ? _inquiries->openCompleted() : kNoSlot;
    if (slot == kNoSlot) {
        setHttpStatus(response, 500);
        return;
    }
    replyInquiryNumber(response, slot);
}

// Only negative numbers are failures: -1 gives 500, while 0 and 7 are sent as inquiry numbers.
void JodFrontEndServer::replyDeviceResult(DruHttpResponse& response, int32_t inquiry)
{
    if (inquiry < 0) {
        setHttpStatus(response, 500);
        return;
    }
    replyInquiryNumber(response, uint32_t(inquiry));
}

using Ops = JodFrontEndOperations;

void JodFrontEndServer::handleUser(const DruString& second, Command& command)
{
    // The table is initialised once, on first use, which the language makes safe for several
    // password workers arriving together. These commands answer "OK" and no inquiry number.
    static const Route routes[] = {
        {CMD_CREATE, &Ops::saveUserInvite, nullptr, Then::Ok},
        {CMD_MODIFY, &Ops::saveUser, nullptr, Then::Ok},
        {CMD_DELETE, &Ops::deleteUser, nullptr, Then::Ok},
        {CMD_CONFIRM, &Ops::deleteUserInvite, nullptr, Then::Ok},
        {CMD_CHANGE_PWD, &Ops::updateUserPassword, nullptr, Then::Ok},
    };
    runRoutes(routes, std::size(routes), second, command);
}

void JodFrontEndServer::handleDevice(const DruString& second, Command& command)
{
    // Refresh needs further words from the URL, which a table row cannot pass on.
    if (second == CMD_REFRESH) return handleRefresh(command);
    // Device rows return the inquiry number of an exchange; the rows that only change the database
    // get a completed inquiry instead.
    static const Route routes[] = {
        {CMD_MODIFY, nullptr, &Ops::modifyDeviceSettings, Then::DeviceInquiry},
        {CMD_CONFIGURATION, nullptr, &Ops::printConfiguration, Then::DeviceInquiry},
        {CMD_FACTORY_RESET, nullptr, &Ops::factoryReset, Then::DeviceInquiry},
        {CMD_CALIBRATION, nullptr, &Ops::calibrate, Then::DeviceInquiry},
        {CMD_RESET_PRINTER, nullptr, &Ops::resetPrinter, Then::DeviceInquiry},
        {CMD_CREATE_PROFILE, &Ops::insertProfileFromPrinter, nullptr, Then::Inquiry},
        {CMD_APPLY_TAG, &Ops::replacePrinterTags, nullptr, Then::Inquiry},
        {CMD_APPLY_QUICK_TAG, &Ops::addPrintersToTags, nullptr, Then::Inquiry},
        {CMD_MODIFY_FRIENDLY_NAME, &Ops::updatePrinterNameLocation, nullptr, Then::Inquiry},
        {CMD_MEMORY_BATTERY, nullptr, &Ops::requestPrinterStatus, Then::DeviceInquiry},
        {CMD_FIRMWARE_UPDATE, nullptr, &Ops::updateFirmware, Then::DeviceInquiry},
        {CMD_DELETE, nullptr, &Ops::deleteDevice, Then::DeviceInquiry},
        {CMD_HOX_SETTING, nullptr, &Ops::applyHoxSetting, Then::DeviceInquiry},
        {CMD_HOX_SERIAL, nullptr, &Ops::applyHoxSerial, Then::DeviceInquiry},
        {CMD_HOX_CUSTOM_ADD, nullptr, &Ops::addHoxCustom, Then::DeviceInquiry},
        {CMD_HOX_CUSTOM_DEFAULT, nullptr, &Ops::defaultHoxCustom, Then::DeviceInquiry},
    };
    runRoutes(routes, std::size(routes), second, command);
}

// Accepts refresh/42, which refreshes printer 42 as a whole, and refresh/item/42 for one item of
// it. A missing third word gives 400, a key that is not a number 500.
void JodFrontEndServer::handleRefresh(Command& command)
{
    DruString third;
    if (!command.words.nextToken(third) || third.isEmpty()) {
        setHttpStatus(command.response, 400);
        return;
    }
    bool isItem = false;
    // The item words are tried first, and only another word is read as a key.
    for (const DruString* item : kRefreshItems) isItem = isItem || third == *item;
    uint64_t printerKey = 0;
    if (isItem) {
        DruString fourth;
        if (!command.words.nextToken(fourth) || !readNumber(fourth, &DruString::toUint64, printerKey)) {
            setHttpStatus(command.response, 500);
            return;
        }
        replyDeviceResult(command.response,
                          _operations->refreshDeviceItems(command.body, printerKey, third, command.actingUser));
        return;
    }
    if (!readNumber(third, &DruString::toUint64, printerKey)) {
        setHttpStatus(command.response, 500);
        return;
    }
    replyDeviceResult(command.response, _operations->refreshDevice(command.body, printerKey, command.actingUser));
}

void JodFrontEndServer::handleBattery(const DruString& second, Command& command)
{
    static const Route routes[] = {
        {CMD_MODIFY_FRIENDLY_NAME, &Ops::updateBatteryName, nullptr, Then::Inquiry},
    };
    runRoutes(routes, std::size(routes), second, command);
}

void JodFrontEndServer::handleTag(const DruString& second, Command& command)
{
    static const Route routes[] = {
        {CMD_CREATE, &Ops::insertTag, nullptr, Then::Ok},
        {CMD_MODIFY, &Ops::updateTag, nullptr, Then::Ok},
        {CMD_DELETE, &Ops::deleteTag, nullptr, Then::Ok},
        {CMD_ATTACH_PRINTER, &Ops::attachPrintersToTag, nullptr, Then::Ok},
        {CMD_DETACH_PRINTER, &Ops::detachPrintersFromTag, nullptr, Then::Ok},
    };
    runRoutes(routes, std::size(routes), second, command);
}

void JodFrontEndServer::handleProfile(const DruString& second, Command& command)
{
    // Create takes its data from a printer and calls the same operation as the device family's
    // create-profile command; modify is the one that calls insertProfile.
    static const Route routes[] = {
        {CMD_CREATE, &Ops::insertProfileFromPrinter, nullptr, Then::Inquiry},
        {CMD_MODIFY, &Ops::insertProfile, nullptr, Then::Inquiry},
        {CMD_HOX_CUSTOM_ADD, &Ops::insertHoxCustomProfile, nullptr, Then::Inquiry},
        {CMD_DELETE, &Ops::deleteProfile, nullptr, Then::Inquiry},
        {CMD_OBJECT, &Ops::attachResourcesToProfile, nullptr, Then::Inquiry},
        {CMD_DETACH_OBJECT, &Ops::detachResourcesFromProfile, nullptr, Then::Inquiry},
        {CMD_COPY, &Ops::copyProfile, nullptr, Then::Inquiry},
        {CMD_COMMAND, &Ops::updateProfileCommand, nullptr, Then::Inquiry},
        {CMD_MODIFY_FRIENDLY_NAME, &Ops::updateProfileName, nullptr, Then::Inquiry},
        {CMD_SETTING_ENABLE, &Ops::updateProfileSettingEnable, nullptr, Then::Inquiry},
        {CMD_APPLY_PRINTER, nullptr, &Ops::applyProfileToPrinters, Then::DeviceInquiry},
        {CMD_BASEDON_TAG_PRINTER, nullptr, &Ops::applyProfileToTags, Then::DeviceInquiry},
    };
    runRoutes(routes, std::size(routes), second, command);
}

void JodFrontEndServer::handleSchedule(const DruString& second, Command& command)
{
    // The first four rows make the scheduler load its schedules again; a new name does not.
    // Suspend and resume stand in the device column because they return an inquiry number
    // themselves.
    static const Route routes[] = {
        {CMD_CREATE, &Ops::insertSchedule, nullptr, Then::ReloadInquiry},
        {CMD_MODIFY, &Ops::updateSchedule, nullptr, Then::ReloadInquiry},
        {CMD_MODIFY_TAGS, &Ops::updateScheduleTags, nullptr, Then::ReloadInquiry},
        {CMD_DELETE, &Ops::deleteSchedule, nullptr, Then::ReloadInquiry},
        {CMD_MODIFY_FRIENDLY_NAME, &Ops::renameSchedule, nullptr, Then::Inquiry},
        {CMD_SUSPEND, nullptr, &Ops::suspendSchedule, Then::DeviceInquiry},
        {CMD_RESUME, nullptr, &Ops::resumeSchedule, Then::DeviceInquiry},
    };
    runRoutes(routes, std::size(routes), second, command);
}

void JodFrontEndServer::handleResource(const DruString& second, Command& command)
{
    // Changes to stored resources answer "OK", while pushing them to printers returns an inquiry
    // number.
    static const Route routes[] = {
        {CMD_CREATE, &Ops::insertResource, nullptr, Then::Ok},
        {CMD_MODIFY, &Ops::updateResource, nullptr, Then::Ok},
        {CMD_DELETE, &Ops::deleteResource, nullptr, Then::Ok},
        {CMD_APPLY_PRINTER, nullptr, &Ops::pushResourceToPrinters, Then::DeviceInquiry},
        {CMD_BASEDON_TAG_PRINTER, nullptr, &Ops::pushResourceToTags, Then::DeviceInquiry},
    };
    runRoutes(routes, std::size(routes), second, command);
}

void JodFrontEndServer::handleLocalScan(const DruString& second, Command& command)
{
    // Start and stop report nothing back, so they answer "OK" even when no scanner is there; only
    // the list can show that, as a 404.
    if (second == CMD_START) {
        _operations->startScan();
    } else if (second == CMD_STOP) {
        _operations->stopScan();
    } else if (second == CMD_LIST) {
        replyDiscoveredPrinters(command.response);
    } else {
        setHttpStatus(command.response, 400);
    }
}

void JodFrontEndServer::handleIpLocation(bool hasSecond, const DruString& second, Command& command)
{
    // Stays false for an unknown second word, which therefore gives 500 here and not the 400 of
    // the table-driven families.
    bool done = false;
    if (!hasSecond) {
        done = _operations->updateIpLocations(command.body, command.actingUser);
    } else if (second == CMD_UPDATE) {
        done = _operations->reapplyIpLocations(command.body, command.actingUser);
    }
    if (!done) setHttpStatus(command.response, 500);
}

void JodFrontEndServer::handleInfo(const DruString& second, Command& command)
{
    if (second == CMD_INQUIRY) {
        DruString third;
        uint32_t slot = 0;
        if (!command.words.nextToken(third) || !readNumber(third, &DruString::toUint32, slot)) {
            setHttpStatus(command.response, 400);
            return;
        }
        replyInquiryStatus(command.response, slot);
    } else if (second == CMD_NETWORK_STATUS) {
        replyNetworkStatus(command.response);
    } else if (second == CMD_NEXT_SCHEDULE) {
        DruString third;
        uint64_t key = 0;
        if (!command.words.nextToken(third) || !readNumber(third, &DruString::toUint64, key)) {
            setHttpStatus(command.response, 400);
            return;
        }
        // Caught here so that a failed lookup answers 400; left to runCommand it would be a 500.
        // The type is set back in case the JSON reply was partly made.
        try {
            replyNextSchedule(command.response, key);
        } catch (...) {
            setHttpStatus(command.response, 400);
            command.response._contentType = u"text/html";
        }
    } else if (second == CMD_INTERVAL) {
        replyBatteryInterval(command.response);
    } else if (second == CMD_MODIFY_INTERVAL) {
        // The result is ignored, so the console gets "OK" in either case.
        _operations->setBatteryInterval(command.body, command.actingUser);
    } else {
        setHttpStatus(command.response, 400);
    }
}

// ---- replies -----------------------------------------------------------------------------------

void JodFrontEndServer::setJson(DruHttpResponse& response, const DruString& text)
{
    response.setBody(text);
    response._contentType = u"application/json";
}

void JodFrontEndServer::replyInquiryNumber(DruHttpResponse& response, uint32_t slot)
{
    // The number is sent as a quoted string: slot 7 gives "inquiry":"7".
    setJson(response, DruString::withFormat(u"{\r\n\t\"inquiry\":\"%d\" \r\n}", int32_t(slot)));
}

void JodFrontEndServer::replyInquiryStatus(DruHttpResponse& response, uint32_t slot)
{
    // Without an inquiry queue the state is reported as failed, so the console gets an answer and
    // not an error status.
    const int32_t state = _inquiries ? _inquiries->state(slot) : VekInquiryQueue::STATE_FAILED;
    setJson(response, DruString::withFormat(u"{\r\n\t\"inquiry\":\"%d\",\r\n\t\"status\":\"%@\"\r\n}", int32_t(slot),
                                            VekInquiryQueue::stateWord(state)));
}

void JodFrontEndServer::replyNetworkStatus(DruHttpResponse& response)
{
    JodPrinterCounts counts;
    // When the rows cannot be counted the reply stays the plain 200 "OK" in text/html.
    if (!_operations->countPrintersByStatus(counts)) return;
    // The second figure of the total is a constant: 12 printers give "total":"12/0".
    setJson(response, DruString::withFormat(u"{\r\n\t\"online\":\"%d\",\r\n\t\"offline\":\"%d\",\r\n\t\"error\":\"%d\",\r\n"
                                            u"\t\"warning\":\"%d\",\r\n\t\"total\":\"%d/%d\"\r\n}",
                                            counts.online, counts.offline, counts.error, counts.warning, counts.total,
                                            0));
}

void JodFrontEndServer::replyNextSchedule(DruHttpResponse& response, uint64_t scheduleKey)
{
    DruString text = DruString::withFormat(u"{\r\n\t\"schedule_id\":\"%I64u\",\r\n\t\"next_schedule\":[\r\n", scheduleKey);
    bool first = true;
    // The times keep the order in which they were returned. With none, the reply is still JSON
    // with an empty list.
    for (uint32_t packed : _operations->nextOccurrences(scheduleKey)) {
        const DruString when = DruJsonText::escape(DruTime::fromPacked(packed).toString());
        // The comma goes in front of the second and later entries, so the loop need not know which
        // one is last.
        if (first) {
            text.appendFormat(u"\t\t\"%@\"\r\n", when);
        } else {
            text.appendFormat(u"\t\t,\"%@\"\r\n", when);
        }
        first = false;
    }
    text.append(u"\t]\r\n}");
    setJson(response, text);
}

void JodFrontEndServer::replyBatteryInterval(DruHttpResponse& response)
{
    setJson(response, DruString::withFormat(u"{\r\n\t\"battery\":\"%d\" \r\n}", _operations->batteryInterval()));
}

void JodFrontEndServer::replyDiscoveredPrinters(DruHttpResponse& response)
{
    // The list is a copy, so the scanner may go on finding printers while the text is built.
    const std::vector<JodFoundPrinter> found = _operations->foundPrinters();
    if (found.empty()) {
        setHttpStatus(response, 404);
        return;
    }
    DruString text(u"{\r\n\t\"device\":\r\n\t[\r\n");
    for (size_t i = 0; i < found.size(); ++i) {
        const JodFoundPrinter& p = found[i];
        // The address bytes are padded to two hex digits, so 10 becomes "0A". The text fields are
        // escaped because a quote in a model name would otherwise break the JSON.
        text.appendFormat(u"\t\t{\"registered\":\"%d\",\"mac\":\"%02X:%02X:%02X:%02X:%02X:%02X\","
                          u"\"ip\":\"%d.%d.%d.%d\",\"emulation\":\"%d\",\"printer_type\":\"%d\","
                          u"\"connection_type\":\"%d\",\"model_name\":\"%@\",\"serial_number\":\"%@\","
                          u"\"firmware_version\":\"%@\"}",
                          int32_t(p.registered), p.mac[0], p.mac[1], p.mac[2], p.mac[3], p.mac[4], p.mac[5],
                          int32_t(p.ipv4[0]), int32_t(p.ipv4[1]), int32_t(p.ipv4[2]), int32_t(p.ipv4[3]),
                          int32_t(p.emulation), int32_t(p.printerType), int32_t(p.connectionType),
                          DruJsonText::escape(p.modelName), DruJsonText::escape(p.serialNumber), DruJsonText::escape(p.firmwareVersion));
        // The comma is left out after the last entry: with three printers it follows entries 0 and
        // 1 but not 2.
        text.append(i + 1 < found.size() ? u",\r\n" : u"\r\n");
    }
    text.append(u"\t]\r\n}");
    setJson(response, text);
}

}  // namespace Uvra
