#pragma once

#include <functional>

namespace Uvra {

// Console events, numbered as the callers of a console control handler know them.
enum class ConsoleEvent : int {
    CtrlC = 0,      // SIGINT
    CtrlBreak = 1,  // SIGQUIT
    Close = 2,      // SIGHUP
    Shutdown = 6,   // SIGTERM, SIGPWR
};

// The one thread that receives the console signals with sigwait, in place of a console control
// handler. `install` blocks SIGINT, SIGQUIT, SIGHUP, SIGTERM and SIGPWR in the calling thread; call
// it before other threads start so that they inherit the mask and every such signal reaches this
// thread. The handler runs on that thread (never in a signal handler, so it may lock); when it
// returns false the signal is passed on: its default action is taken (SIGHUP and SIGTERM end the
// process).
class SignalThread {
public:
    using Handler = std::function<bool(ConsoleEvent)>;

    // False when a thread is installed already or cannot be started.
    static bool install(Handler handler);
    // Stops and joins the thread; the signals stay blocked. For tests and orderly ends.
    static void uninstall();
};

}  // namespace Uvra
