/*
 * Runs the service singleton through its ServiceThread on a thread of its own, and passes a quit
 * on to it.
 */
#include "VekServiceThread.h"

#include "VekBackEndService.h"

namespace Uvra {

VekServiceThread::VekServiceThread() : DruThread(DruString("VekServiceThread")) {}

void VekServiceThread::quit() { VekBackEndService::instance()->serviceThread().stop(); }

void VekServiceThread::execute() {
    VekBackEndService* service = VekBackEndService::instance();
    service->serviceThread().runService(service);
}

}  // namespace Uvra
