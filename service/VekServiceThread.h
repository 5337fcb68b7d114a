#pragma once

#include "DruThread.h"

namespace Uvra {

// The OS thread that carries the service's life: runs the singleton's ServiceThread steps
// (start-up, idle loop, shut-down) on itself. One per process, made by the service path of main.
class VekServiceThread : public DruThread {
public:
    VekServiceThread();
    // Passes the stop on to the singleton's ServiceThread.
    void quit() override;

protected:
    void execute() override;
};

}  // namespace Uvra
