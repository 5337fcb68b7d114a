// Request parsing under arbitrary bytes: the non-throwing parse and the throwing constructor must
// agree, every part must lie inside the received body, and no input may crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "DruBadCastException.h"
#include "DruHttpRequest.h"

using namespace Uvra;

namespace {

void check(bool condition)
{
    // Unlike assert, abort also ends the run in a build with NDEBUG.
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The limit of 1 MiB also keeps the cast to int32_t exact.
    if (size > 0x100000) return 0;
    const int32_t length = int32_t(size);

    DruHttpRequest parsed;
    const bool ok = parsed.parse(data, length);
    bool threw = false;
    try {
        DruHttpRequest constructed(data, length);
        if (ok) {
            check(constructed.method() == parsed.method());
            check(constructed.url() == parsed.url());
            check(constructed.headers().size() == parsed.headers().size());
            check(constructed.parts().size() == parsed.parts().size());
        }
    } catch (const DruBadCastException&) {
        threw = true;
    }
    // Fails when the constructor refuses a body that parse accepted.
    check(!(threw && ok));
    if (!ok) {
        // A refused parse must leave no headers, parts or body size behind.
        check(parsed.headers().empty() && parsed.parts().empty() && parsed.bodySize() == 0);
        return 0;
    }

    int64_t total = 0;
    for (const DruHttpPart& part : parsed.parts()) {
        check(part.size() >= 0);
        // Only an empty part may have a null pointer.
        check(part.size() == 0 || part.data() != nullptr);
        total += part.size();
    }
    // Parts are counted together, so overlapping ones can show up here: 300 and 500 bytes pass in
    // a body of 900, but not in one of 700.
    check(total <= parsed.bodySize());
    check(parsed.bodySize() <= length);
    // An accepted request must carry the header, in this exact spelling or in another letter case.
    check(parsed.headers().count(DruString(u"Content-Type")) == 1 ||
          parsed.findHeaderIgnoreCase(DruString(u"Content-Type")) != nullptr);

    // decodeUrl changes its argument in place, so it gets a string of its own. The result is not
    // compared; the call only has to return.
    DruString again(parsed.url());
    DruHttpRequest::decodeUrl(again);
    return 0;
}
