#include "SignalThread.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

namespace Uvra {

namespace {

// Sent to the signal thread alone to end it.
constexpr int kQuitSignal = SIGUSR2;

struct SignalState {
    std::mutex lock;
    std::thread thread;           // guarded by lock
    pthread_t nativeThread{};     // guarded by lock
    bool running = false;         // guarded by lock
};

SignalState& signalState() {
    static SignalState state;
    return state;
}

void consoleSignals(sigset_t& set) {
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPWR}) sigaddset(&set, sig);
}

ConsoleEvent eventOf(int sig) {
    switch (sig) {
    case SIGINT: return ConsoleEvent::CtrlC;
    case SIGQUIT: return ConsoleEvent::CtrlBreak;
    case SIGHUP: return ConsoleEvent::Close;
    default: return ConsoleEvent::Shutdown;
    }
}

// Takes the default action of `sig` on this thread (ends the process for the signals we wait on).
void passOn(int sig) {
    struct sigaction byDefault{};
    byDefault.sa_handler = SIG_DFL;
    sigaction(sig, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    pthread_kill(pthread_self(), sig);
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
}

void waitLoop(SignalThread::Handler handler) {
    sigset_t waited;
    consoleSignals(waited);
    sigaddset(&waited, kQuitSignal);
    for (;;) {
        int sig = 0;
        if (sigwait(&waited, &sig) != 0) continue;
        if (sig == kQuitSignal) return;
        bool handled = false;
        try {
            handled = handler(eventOf(sig));
        } catch (...) {
            handled = true;  // a failing handler must not end the process by accident
        }
        if (!handled) passOn(sig);
    }
}

}  // namespace

bool SignalThread::install(Handler handler) {
    std::lock_guard<std::mutex> guard(signalState().lock);
    if (signalState().running) return false;
    sigset_t blocked;
    consoleSignals(blocked);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    // The quit signal is blocked only while the thread is made, so that the thread alone has it blocked.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, kQuitSignal);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &quit, &previous);
    try {
        signalState().thread = std::thread(waitLoop, std::move(handler));
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    if (!sigismember(&previous, kQuitSignal)) pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    signalState().nativeThread = signalState().thread.native_handle();
    signalState().running = true;
    return true;
}

void SignalThread::uninstall() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(signalState().lock);
        if (!signalState().running) return;
        pthread_kill(signalState().nativeThread, kQuitSignal);
        thread = std::move(signalState().thread);
        signalState().running = false;
    }
    thread.join();
}

}  // namespace Uvra
