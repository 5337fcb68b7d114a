// Reads arbitrary bytes as an archive: every walk must end with a result or a DruException,
// never a hang, a crash or a read outside the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DruArchive.h"
#include "DruException.h"
#include "DruMemoryStream.h"

using namespace Uvra;

namespace {

// Tries keys 1 to 4 at the current level and reads each item found in the way its type calls for,
// going one level down into a PATH.
void readAround(DruArchive& archive) {
    uint32_t value = 0;
    archive.readUInt32(200, value);  // a full sibling walk
    for (uint8_t key = 1; key <= 4; ++key) {
        uint8_t type = 0;
        uint32_t size = 0;
        if (!archive.itemInfo(key, type, size)) continue;
        if (type == DruArchive::PATH) {
            uint8_t bytes[64];
            // Caught here so that a PATH that cannot be read as an array is still entered below.
            try {
                archive.readUInt8Array(key, bytes, 0, sizeof bytes);
            } catch (const DruException&) {
            }
            archive.pathInto(key);
            archive.readUInt32(200, value);
            // Back to the parent level, so that the next key is looked up among the same siblings.
            // A throw from the read before it skips this step.
            archive.pathOut();
        } else {
            std::vector<uint8_t> bytes;
            if (type == DruArchive::BINARY) archive.readBinary(key, bytes);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    // The input is const and belongs to the fuzzer, so the stream gets a copy of its own.
    std::vector<uint8_t> bytes(data, data + size);
    DruMemoryStream source;
    source.attach(bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()));
    DruArchive archive;
    try {
        archive.attach(source, false);
    } catch (const DruException&) {
        return 0;
    }
    // Each stage has its own try block: a throw while printing does not keep the walk and the copy
    // from running.
    try {
        archive.toString();
    } catch (const DruException&) {
    }
    try {
        readAround(archive);
    } catch (const DruException&) {
    }
    // Returns to the root, since a walk cut short by an exception may have stopped inside a PATH.
    archive.setPath({});
    DruMemoryStream copyStream;
    copyStream.init(64, true, 1 << 22, false);
    DruArchive copy;
    copy.attach(copyStream, true);
    try {
        copy.copyFrom(archive, 0, false);
        copy.toString();
    } catch (const DruException&) {
    }
    return 0;
}
