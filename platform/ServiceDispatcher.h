#pragma once

#include "ServiceManager.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Uvra {

// The service side of the service manager: run by the program the manager launched.
//
// `run` refuses at once unless the process was launched by the manager's supervisor (its parent is
// the supervisor named in the environment) or by systemd (INVOCATION_ID set). Otherwise it opens
// the service's owner-only control socket in the registry folder, runs `serviceMain` on a thread of
// its own and serves controls on the calling thread (one at a time, to the registered handler)
// until `serviceMain` has returned. Only peers of the same user (or root) may send controls. The
// sender gets the handler's answer: 0 when the control was carried out. Codes from 128 to 255 are
// the service's own (the stop, pause and continue checks of the accepted controls do not apply).
class ServiceDispatcher {
public:
    using ServiceMain = std::function<void()>;
    using ControlHandler = std::function<void(uint32_t control)>;
    // A handler that answers each control: 0 when it was carried out, else a code of failure.
    using AnsweringControlHandler = std::function<uint32_t(uint32_t control)>;

    static bool launchedByManager();

    // Returns after serviceMain has returned; false at once when refused or the socket fails.
    static bool run(const std::string& name, ServiceMain serviceMain);
    // Same, with an explicit manager (tests); `launchCheck` false skips the launched-by check.
    static bool run(const ServiceManager& manager, const std::string& name, ServiceMain serviceMain,
                    bool launchCheck);

    // Registers the handler of controls for the dispatched service; false when none is dispatched.
    static bool registerControlHandler(const std::string& name, ControlHandler handler);
    // The same with a handler whose answer reaches the sender (the registration that
    // `RegisterServiceCtrlHandlerEx` makes).
    static bool registerControlHandlerEx(const std::string& name, AnsweringControlHandler handler);

    // Reports the service's status to the manager (the status file); false when none is dispatched.
    static bool setStatus(ServiceState state, uint32_t acceptedControls, uint32_t exitCode = 0);
};

}  // namespace Uvra
