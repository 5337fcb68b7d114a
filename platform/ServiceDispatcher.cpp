/*
 * Hosts one service in the current process. The calling thread claims the process-wide state,
 * opens the control socket, starts the service body on a second thread and then polls for controls
 * until the body returns and writes a byte to a wake pipe. The body registers its handler and
 * reports its status through the same state, and its last report decides which controls reach the
 * handler. Both calls succeed only while a service is dispatched, so they belong inside the body.
 */
#include "ServiceDispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace Uvra {

namespace {

// Process-wide state of the one dispatched service.
struct Dispatch {
    std::mutex lock;
    // Non-null while a service is dispatched; run, the handler registration and setStatus all test
    // it for that.
    std::unique_ptr<ServiceManager> manager;             // guarded by lock
    std::string name;                                    // guarded by lock
    ServiceDispatcher::AnsweringControlHandler handler;  // guarded by lock
    uint32_t acceptedControls = 0;                       // guarded by lock
    // 0 when the process has no launching supervisor, for example under systemd.
    int supervisorPid = 0;                               // guarded by lock
};

Dispatch& dispatch() {
    static Dispatch state;
    return state;
}

// The variable alone proves nothing, since child processes inherit it. The number must also be the
// parent's pid, so a program that the service itself starts gets 0.
int launchingSupervisor() {
    const char* text = getenv(ServiceManager::kLaunchedByVariable);
    if (text == nullptr || *text == '\0' || std::strlen(text) > 10) return 0;
    long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + (*c - '0');
    }
    return static_cast<int>(value) == getppid() ? static_cast<int>(value) : 0;
}

int openControlSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well, as the copy below takes size + 1 bytes.
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A socket file left by an earlier run would make bind fail with "address in use".
    unlink(path.c_str());
    // The mask applies as bind creates the socket file, so group and others have no access even
    // before the chmod. It is process-wide and is therefore restored at once.
    mode_t previous = umask(0077);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(previous);
    if (!ok || chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the service's last report accepts `control` (interrogation and custom codes always pass).
bool accepts(uint32_t accepted, uint32_t control) {
    switch (control) {
    case SERVICE_CONTROL_STOP: return (accepted & SERVICE_ACCEPT_STOP) != 0;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0;
    default: return true;
    }
}

void serveOneControl(int listenFd) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    // Controls are served one at a time on the polling thread, so a silent client would otherwise
    // hold up later controls and the end of run.
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    uint32_t control = 0;
    // Stays 1, a failure, for a refused peer, a short message, a control that is not accepted or a
    // missing handler.
    uint32_t reply = 1;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && (peer.uid == getuid() || peer.uid == 0) &&
        recv(fd, &control, sizeof control, MSG_WAITALL) == sizeof control) {
        ServiceDispatcher::AnsweringControlHandler handler;
        {
            std::lock_guard<std::mutex> guard(dispatch().lock);
            // The handler is copied under the lock but called after its release. A handler that
            // calls setStatus takes the same non-recursive mutex and would deadlock otherwise.
            if (accepts(dispatch().acceptedControls, control)) handler = dispatch().handler;
        }
        if (handler) reply = handler(control);
    }
    // Without MSG_NOSIGNAL, a sender that has already gone would raise SIGPIPE, which by default
    // ends the process.
    send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
    close(fd);
}

}  // namespace

bool ServiceDispatcher::launchedByManager() {
    const char* invocation = getenv("INVOCATION_ID");
    return launchingSupervisor() != 0 || (invocation != nullptr && *invocation != '\0');
}

bool ServiceDispatcher::run(const std::string& name, ServiceMain serviceMain) {
    return run(ServiceManager(), name, std::move(serviceMain), true);
}

bool ServiceDispatcher::run(const ServiceManager& manager, const std::string& name, ServiceMain serviceMain,
                            bool launchCheck) {
    if (launchCheck && !launchedByManager()) return false;
    {
        std::lock_guard<std::mutex> guard(dispatch().lock);
        // The claim comes before the socket is opened, so a second call cannot unlink the socket
        // of the first.
        if (dispatch().manager) return false;  // one dispatcher per process
        dispatch().manager = std::make_unique<ServiceManager>(manager.registryFolder());
        dispatch().name = name;
        dispatch().supervisorPid = launchingSupervisor();
    }
    std::string path = manager.socketPath(name);
    int listenFd = openControlSocket(path);
    int wake[2] = {-1, -1};
    if (listenFd < 0 || pipe2(wake, O_CLOEXEC) != 0) {
        if (listenFd >= 0) close(listenFd);
        std::lock_guard<std::mutex> guard(dispatch().lock);
        // Gives the claim back, so a later run can try again.
        dispatch().manager.reset();
        return false;
    }
    // Capturing serviceMain by reference works because run joins the thread before it returns.
    std::thread mainThread([&serviceMain, wakeFd = wake[1]] {
        serviceMain();
        char done = 1;
        (void)!write(wakeFd, &done, 1);
    });
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Tested before the listener: once the body has returned, a control still waiting is not
        // served.
        if (fds[1].revents != 0) break;
        if (fds[0].revents != 0) serveOneControl(listenFd);
    }
    // Must precede the closes. After a failed poll the body may still be running, and it will yet
    // write to wake[1].
    mainThread.join();
    close(listenFd);
    unlink(path.c_str());
    close(wake[0]);
    close(wake[1]);
    std::lock_guard<std::mutex> guard(dispatch().lock);
    // From here setStatus returns false, so the last report has to be made before serviceMain
    // returns.
    dispatch().manager.reset();
    dispatch().handler = nullptr;
    dispatch().acceptedControls = 0;
    return true;
}

bool ServiceDispatcher::registerControlHandler(const std::string& name, ControlHandler handler) {
    // Wrapping an empty handler would give a non-empty lambda that throws when called. Passing
    // nullptr leaves no handler, and senders get 1.
    if (!handler) return registerControlHandlerEx(name, nullptr);
    return registerControlHandlerEx(name, [handler = std::move(handler)](uint32_t control) -> uint32_t {
        handler(control);
        return 0;
    });
}

bool ServiceDispatcher::registerControlHandlerEx(const std::string& name, AnsweringControlHandler handler) {
    std::lock_guard<std::mutex> guard(dispatch().lock);
    if (!dispatch().manager || dispatch().name != name) return false;
    // Replaces any earlier handler.
    dispatch().handler = std::move(handler);
    return true;
}

bool ServiceDispatcher::setStatus(ServiceState state, uint32_t acceptedControls, uint32_t exitCode) {
    std::lock_guard<std::mutex> guard(dispatch().lock);
    if (!dispatch().manager) return false;
    // After a Stopped report, stop, pause and continue no longer reach the handler, whatever flags
    // the caller passed.
    dispatch().acceptedControls = state == ServiceState::Stopped ? 0 : acceptedControls;
    ServiceStatus status;
    status.state = state;
    status.acceptedControls = acceptedControls;
    status.exitCode = exitCode;
    status.pid = getpid();
    status.supervisorPid = dispatch().supervisorPid;
    return dispatch().manager->writeStatus(dispatch().name, status);
}

}  // namespace Uvra
