// Event-log texts from arbitrary formats and arguments, and stored credential values from
// arbitrary bytes: neither may crash, read past its input or exceed its bounds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "DruString.h"
#include "VekLogText.h"
#include "VekSecretProtector.h"

using namespace Uvra;

namespace {

// One instance serves all runs, so the key is created only once per process; it is never deleted.
const VekSecretProtector& protector() {
    static VekSecretProtector* instance = [] {
        auto* p = new VekSecretProtector();
        // The process id keeps parallel fuzz processes from using one another's key file.
        std::string path = "/tmp/vek-fuzz-credential-" + std::to_string(getpid()) + ".key";
        p->loadOrCreateKey(path);
        unlink(path.c_str());
        return p;
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string units;
    // Two bytes make one unit, low byte first: 0x41 0x00 gives 'A'. An odd last byte is dropped.
    for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    size_t half = units.size() / 2;
    // With five units the format gets two and the argument three.
    DruString format(units.substr(0, half));
    DruString argument(units.substr(half));
    DruString text = VekLogText::format(format, argument, -7, uint64_t(1) << 40, argument);
    if (text.length() > VekLogText::MAX_UNITS) std::abort();

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const char* prefix : {VekSecretProtector::PREFIX, VekSecretProtector::UNBOUND_PREFIX}) {
        DruString clear;
        // The result is ignored: a refused value is a normal outcome here.
        protector().reveal(DruString(std::string(prefix) + bytes), {"TB_SMTP", "PASSWORD", 1}, clear);
    }
    return 0;
}
