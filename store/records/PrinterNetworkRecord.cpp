/*
 * Keeps one process-wide password behind a mutex; each new network record copies it through its
 * member initialiser.
 */
#include "PrinterNetworkRecord.h"

#include <mutex>

namespace Uvra {

namespace {

// A function-local static exists before its first use, even for a record built during static
// initialisation.
std::mutex& passwordLock() {
    static std::mutex lock;
    return lock;
}

DruString& configuredPassword() {  // guarded by passwordLock()
    static DruString password;
    return password;
}

}  // namespace

void PrinterNetworkRecord::setDefaultSystemPassword(const DruString& password) {
    std::lock_guard<std::mutex> guard(passwordLock());
    configuredPassword() = password;
}

DruString PrinterNetworkRecord::defaultSystemPassword() {
    std::lock_guard<std::mutex> guard(passwordLock());
    return configuredPassword();
}

}  // namespace Uvra
