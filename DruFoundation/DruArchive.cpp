/*
 * Stores keyed, typed items as a tree inside a DruStream. An item header holds key, type, next and
 * size, where next links siblings and a PATH's size holds the position of its first child.
 * _pathStack holds the open paths, root first, and lookups and writes act on its last entry. New
 * items go to the end of the stream and are then linked in, while existing values are overwritten
 * in place at the same size. attach must run before items are read or written, and a successful
 * lookup leaves the stream at the item's value, ready for the typed calls.
 */
#include "DruArchive.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "DruAssert.h"
#include "DruException.h"
#include "DruRangeException.h"
#include "DruStream.h"

namespace Uvra {

namespace {

constexpr const char16_t* kFindItem = u"DruArchive::findItem()";
constexpr const char16_t* kReadItem = u"DruArchive::readItem()";
constexpr const char16_t* kArrayRange = u"read...Array";

[[noreturn]] void raise(const char16_t* message, int32_t code) {
    throw DruException(DruString(message), code);
}

[[noreturn]] void corrupt() {
    raise(kReadItem, DruArchive::ERROR_CORRUPT);
}

// Ties a C++ type to its stored type code. There is no general definition, so using an unsupported
// type fails to compile.
template <typename T> struct ItemTypeOf;
template <> struct ItemTypeOf<bool> { static constexpr uint8_t value = DruArchive::BOOL; };
template <> struct ItemTypeOf<int8_t> { static constexpr uint8_t value = DruArchive::INT8; };
template <> struct ItemTypeOf<uint8_t> { static constexpr uint8_t value = DruArchive::UINT8; };
template <> struct ItemTypeOf<int16_t> { static constexpr uint8_t value = DruArchive::INT16; };
template <> struct ItemTypeOf<uint16_t> { static constexpr uint8_t value = DruArchive::UINT16; };
template <> struct ItemTypeOf<int32_t> { static constexpr uint8_t value = DruArchive::INT32; };
template <> struct ItemTypeOf<uint32_t> { static constexpr uint8_t value = DruArchive::UINT32; };
template <> struct ItemTypeOf<int64_t> { static constexpr uint8_t value = DruArchive::INT64; };
template <> struct ItemTypeOf<uint64_t> { static constexpr uint8_t value = DruArchive::UINT64; };
template <> struct ItemTypeOf<float> { static constexpr uint8_t value = DruArchive::FLOAT32; };
template <> struct ItemTypeOf<double> { static constexpr uint8_t value = DruArchive::FLOAT64; };

// Value width of a scalar type code; 0 for PATH, BINARY and unknown codes.
uint32_t widthOf(uint8_t type) {
    // Indexed by type code, like kNames in typeName; a new code needs an entry at the same index
    // in both.
    static constexpr uint8_t kWidths[] = {0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 0};
    return type < sizeof kWidths ? kWidths[type] : 0;
}

// Values go through the stream's typed operations so its byte order applies.
template <typename T> void putValue(DruStream& stream, T value) {
    if constexpr (std::is_same_v<T, bool>) {
        stream.writeUint8(value ? 1 : 0);
    } else if constexpr (std::is_same_v<T, float>) {
        stream.writeFloat32(value);
    } else if constexpr (std::is_same_v<T, double>) {
        stream.writeFloat64(value);
    } else if constexpr (sizeof(T) == 1) {
        stream.writeUint8(static_cast<uint8_t>(value));
    } else if constexpr (sizeof(T) == 2) {
        stream.writeUint16(static_cast<uint16_t>(value));
    } else if constexpr (sizeof(T) == 4) {
        stream.writeUint32(static_cast<uint32_t>(value));
    } else {
        stream.writeUint64(static_cast<uint64_t>(value));
    }
}

// Signed integers are read as the unsigned type of the same width and cast back, so their bits are
// kept: 0xFFFF read for an int16_t gives -1. For a bool, a byte other than 0 counts as true.
template <typename T> void getValue(DruStream& stream, T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        uint8_t byte = 0;
        stream.readUint8(byte);
        value = byte != 0;
    } else if constexpr (std::is_same_v<T, float>) {
        stream.readFloat32(value);
    } else if constexpr (std::is_same_v<T, double>) {
        stream.readFloat64(value);
    } else {
        std::make_unsigned_t<T> raw = 0;
        if constexpr (sizeof(T) == 1) stream.readUint8(raw);
        if constexpr (sizeof(T) == 2) stream.readUint16(raw);
        if constexpr (sizeof(T) == 4) stream.readUint32(raw);
        if constexpr (sizeof(T) == 8) stream.readUint64(raw);
        value = static_cast<T>(raw);
    }
}

template <typename T> void putValues(DruStream& stream, const T* values, uint32_t count) {
    if constexpr (std::is_same_v<T, bool>) {
        for (uint32_t i = 0; i < count; ++i) putValue(stream, values[i]);
    } else if constexpr (std::is_same_v<T, float>) {
        stream.writeFloat32s(values, count);
    } else if constexpr (std::is_same_v<T, double>) {
        stream.writeFloat64s(values, count);
    } else if constexpr (sizeof(T) == 1) {
        stream.writeBytes(values, count);
    } else {
        using U = std::make_unsigned_t<T>;
        const U* raw = reinterpret_cast<const U*>(values);
        if constexpr (sizeof(T) == 2) stream.writeUint16s(raw, count);
        if constexpr (sizeof(T) == 4) stream.writeUint32s(raw, count);
        if constexpr (sizeof(T) == 8) stream.writeUint64s(raw, count);
    }
}

template <typename T> void getValues(DruStream& stream, T* values, uint32_t count) {
    if constexpr (std::is_same_v<T, bool>) {
        for (uint32_t i = 0; i < count; ++i) getValue(stream, values[i]);
    } else if constexpr (std::is_same_v<T, float>) {
        stream.readFloat32s(values, count);
    } else if constexpr (std::is_same_v<T, double>) {
        stream.readFloat64s(values, count);
    } else if constexpr (sizeof(T) == 1) {
        stream.readBytes(values, count);
    } else {
        using U = std::make_unsigned_t<T>;
        U* raw = reinterpret_cast<U*>(values);
        if constexpr (sizeof(T) == 2) stream.readUint16s(raw, count);
        if constexpr (sizeof(T) == 4) stream.readUint32s(raw, count);
        if constexpr (sizeof(T) == 8) stream.readUint64s(raw, count);
    }
}

// Byte count of `count` elements; larger than any item can hold raises the size error.
uint32_t byteCount(uint32_t count, size_t width) {
    // Multiplying in 64 bits keeps the product from wrapping: 0x20000000 elements of 8 bytes need
    // 0x100000000 bytes, one more than the largest 32-bit value, and raise the error.
    uint64_t bytes = static_cast<uint64_t>(count) * width;
    if (bytes > std::numeric_limits<uint32_t>::max()) raise(kFindItem, DruArchive::ERROR_SIZE);
    return static_cast<uint32_t>(bytes);
}

}  // namespace

// Item headers met by one walk; a header met twice means links that share or loop.
class DruArchive::VisitedItems {
public:
    void visit(uint32_t position) {
        if (!_seen.insert(position).second) corrupt();
    }

private:
    std::unordered_set<uint32_t> _seen;
};

namespace {

const char* typeName(uint8_t type) {
    static constexpr const char* kNames[] = {"PATH",   "BOOL",  "INT8",   "UINT8",   "INT16",
                                             "UINT16", "INT32", "UINT32", "INT64",   "UINT64",
                                             "FLOAT32", "FLOAT64", "BINARY"};
    return type < std::size(kNames) ? kNames[type] : nullptr;
}

template <typename T> T valueAt(const void* room) {
    T value;
    std::memcpy(&value, room, sizeof value);
    return value;
}

// Formats one item as text, for example [3:INT16]=-5. A PATH shows no value, a BINARY just three
// dots, and a code without a name appears as UNKNOWN with its number. FLOAT64 is the default case,
// as the other codes are handled before it.
std::string dumpEntry(uint8_t key, uint8_t type, const void* value) {
    char text[128];
    const char* name = typeName(type);
    unsigned k = key;
    if (!name) {
        std::snprintf(text, sizeof text, "[%u:UNKNOWN(%u)]", k, unsigned(type));
    } else if (type == DruArchive::PATH) {
        std::snprintf(text, sizeof text, "[%u:PATH]", k);
    } else if (type == DruArchive::BINARY) {
        std::snprintf(text, sizeof text, "[%u:BINARY]=...", k);
    } else if (!value) {
        std::snprintf(text, sizeof text, "[%u:%s]", k, name);
    } else {
        switch (type) {
        case DruArchive::BOOL:
            std::snprintf(text, sizeof text, "[%u:BOOL]=%s", k, valueAt<uint8_t>(value) ? "true" : "false");
            break;
        case DruArchive::INT8: std::snprintf(text, sizeof text, "[%u:%s]=%d", k, name, valueAt<int8_t>(value)); break;
        case DruArchive::INT16: std::snprintf(text, sizeof text, "[%u:%s]=%d", k, name, valueAt<int16_t>(value)); break;
        case DruArchive::INT32: std::snprintf(text, sizeof text, "[%u:%s]=%d", k, name, valueAt<int32_t>(value)); break;
        case DruArchive::UINT8: std::snprintf(text, sizeof text, "[%u:%s]=%u", k, name, valueAt<uint8_t>(value)); break;
        case DruArchive::UINT16: std::snprintf(text, sizeof text, "[%u:%s]=%u", k, name, valueAt<uint16_t>(value)); break;
        case DruArchive::UINT32: std::snprintf(text, sizeof text, "[%u:%s]=%u", k, name, valueAt<uint32_t>(value)); break;
        case DruArchive::INT64:
            std::snprintf(text, sizeof text, "[%u:%s]=%" PRId64, k, name, valueAt<int64_t>(value));
            break;
        case DruArchive::UINT64:
            std::snprintf(text, sizeof text, "[%u:%s]=%" PRIu64, k, name, valueAt<uint64_t>(value));
            break;
        case DruArchive::FLOAT32:
            std::snprintf(text, sizeof text, "[%u:%s]=%f", k, name, double(valueAt<float>(value)));
            break;
        default:
            std::snprintf(text, sizeof text, "[%u:%s]=%f", k, name, valueAt<double>(value));
            break;
        }
    }
    return text;
}

// Builds the toString text from the callbacks of scan. Pointing valueRoom at _room makes scan
// decode scalars into it; eight aligned bytes are enough for the widest of them.
class DumpScanner : public DruArchive::Scanner {
public:
    DumpScanner() { valueRoom = _room; }
    void begin() override { _text.assign(1, '{'); }
    void item(uint8_t key, uint8_t type, const void* value) override {
        _text += '\n';
        // Two spaces per level plus one level for the outer brace, so items at depth 0 are
        // indented by 2 and those at depth 2 by 6.
        _text.append(2 * (depth + 1), ' ');
        _text += dumpEntry(key, type, value);
    }
    void end() override { _text += "\n}"; }
    const std::string& text() const { return _text; }

private:
    alignas(8) uint8_t _room[8] = {};
    std::string _text;
};

}  // namespace

// Enters one path for a scope; leaving the scope (also by an exception) returns to the path
// the archive was in.
class DruArchive::PathScope {
public:
    PathScope(DruArchive& archive, uint8_t key) : _archive(archive), _depth(archive._pathStack.size()) {
        archive.pathInto(key);
    }
    ~PathScope() {
        _archive._pathStack.resize(_depth);
        // _lastItem belongs to the path just left, so it is cleared and linkItem will look for the
        // last sibling anew.
        _archive._lastItem = Item();
    }
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;

private:
    DruArchive& _archive;
    size_t _depth;
};

DruArchive::~DruArchive() = default;

// ---- stream layout -------------------------------------------------------------------------

DruArchive::Item DruArchive::readItemAt(uint32_t position) const {
    // Positions are absolute in the stream, not relative to _base, so archive bytes moved to
    // another offset would no longer have valid links.
    DRUASSERT(_stream != nullptr, "archive not attached");
    const uint64_t length = _stream->length();
    // The sums are done in 64 bits so that a position near the 32-bit limit cannot wrap and pass
    // the checks.
    const uint64_t end = static_cast<uint64_t>(position) + ITEM_HEADER_SIZE;
    if (position < static_cast<uint64_t>(_base) + HEADER_SIZE || end > length) corrupt();
    _stream->setPosition(position);
    Item item;
    item.position = position;
    _stream->readUint8(item.key);
    _stream->readUint8(item.type);
    _stream->readUint32(item.next);
    _stream->readUint32(item.size);
    // Links only ever point forward past the item itself, so every walk ends.
    if (item.type == PATH) {
        if (item.size != 0 && item.size < end) corrupt();
        if (item.next != 0 && item.next < end) corrupt();
    } else {
        // A sibling may not start inside this item's value. With an item at 100, a ten-byte header
        // and size 4, the value ends at 114, so next must be 0 or at least 114.
        const uint64_t valueEnd = end + item.size;
        if (valueEnd > length) corrupt();
        if (item.next != 0 && item.next < valueEnd) corrupt();
    }
    return item;
}

DruArchive::Item DruArchive::readHeader() const {
    if (static_cast<uint64_t>(_base) + EMPTY_SIZE > _stream->length()) corrupt();
    _stream->setPosition(_base);
    uint32_t magic = 0;
    _stream->readUint32(magic);
    if (magic != MAGIC) raise(u"DruArchive::readHeader()", ERROR_MAGIC);
    uint8_t version = 0;
    _stream->readUint8(version);
    if (version > VERSION) raise(u"DruArchive::readHeader()", ERROR_VERSION);
    uint8_t reserved[15];
    _stream->readBytes(reserved, sizeof reserved);
    for (uint8_t b : reserved) {
        if (b != 0) raise(u"DruArchive::readHeader()", ERROR_HEADER);
    }
    Item root = readItemAt(_base + HEADER_SIZE);
    if (root.key != 0 || root.type != PATH) raise(u"DruArchive::readHeader()", ERROR_HEADER);
    root.next = 0;  // the root has no siblings, whatever the field holds
    return root;
}

// The field order fixes the offsets that linkItem patches: key at 0, type at 1, next at 2 and size
// at 6.
void DruArchive::writeItemHeader(const Item& item) {
    _stream->writeUint8(item.key);
    _stream->writeUint8(item.type);
    _stream->writeUint32(item.next);
    _stream->writeUint32(item.size);
}

void DruArchive::writeLink(uint32_t fieldPosition, uint32_t value) {
    _stream->setPosition(fieldPosition);
    _stream->writeUint32(value);
}

uint32_t DruArchive::seekEnd() {
    DRUASSERT(_stream != nullptr, "archive not attached");
    uint32_t end = _stream->length();
    _stream->setPosition(end);
    return end;
}

// Writes only the header, at the end of the stream. Callers write the value, if there is one, and
// then call linkItem, so an item cannot be reached before its value is there.
DruArchive::Item DruArchive::appendItem(uint8_t key, uint8_t type, uint32_t size) {
    Item item;
    item.position = seekEnd();
    item.init(key, type, size);
    writeItemHeader(item);
    return item;
}

void DruArchive::notifyAdded(uint8_t key) {
    if (_observer) _observer->archiveItemAdded(*this, key);
}

void DruArchive::notifyOverwritten(uint8_t key) {
    if (_observer) _observer->archiveItemOverwritten(*this, key);
}

void DruArchive::attach(DruStream& stream, bool create) {
    _stream = &stream;
    _base = stream.position();
    Item root;
    if (create) {
        stream.writeUint32(MAGIC);
        stream.writeUint8(VERSION);
        // The magic takes four bytes and the version one; the zeros fill the rest of the header,
        // and readHeader refuses any other value there.
        stream.fill(0, HEADER_SIZE - 5);
        root.position = _base + HEADER_SIZE;
        writeItemHeader(root);
        _version = VERSION;
    } else {
        try {
            root = readHeader();
        } catch (...) {
            _stream = nullptr;  // detached: nothing half-read stays in use
            _pathStack.clear();
            throw;
        }
        _stream->setPosition(_base + 4);
        _stream->readUint8(_version);
    }
    _pathStack.assign(1, root);
    _lastItem = Item();
}

// ---- paths and children --------------------------------------------------------------------

bool DruArchive::findChild(uint8_t key, Item& out) {
    // Walks the children of the current path in link order and takes the first one with the key,
    // so the cost grows with the number of siblings. After a miss the stream position has no
    // meaning, and appendItem seeks to the end itself.
    DRUASSERT(!_pathStack.empty(), "archive not attached");
    uint32_t position = _pathStack.back().size;
    while (position != 0) {
        Item item = readItemAt(position);
        if (item.key == key) {
            out = item;
            return true;  // the stream stands at the value
        }
        position = item.next;
    }
    return false;
}

// Returns false only when the key is absent; a wrong type or size raises an error. For a PATH the
// size is a link, so it is not compared.
bool DruArchive::findItem(uint8_t key, uint8_t type, uint32_t size) {
    Item item;
    if (!findChild(key, item)) return false;
    if (item.type != type) raise(kFindItem, ERROR_TYPE);
    if (type != PATH && item.size != size) raise(kFindItem, ERROR_SIZE);
    return true;
}

bool DruArchive::itemInfo(uint8_t key, uint8_t& type, uint32_t& size) {
    Item item;
    if (!findChild(key, item)) return false;
    type = item.type;
    // For a PATH this is the position of its first child, not a byte count.
    size = item.size;
    return true;
}

// Makes an appended item reachable by patching one link: the path's first-child field when the
// path is empty, otherwise the next field of its last child. The copy of the path on _pathStack is
// updated too, as findChild starts from it. The stream is left after the patched link, not at the
// item's value.
void DruArchive::linkItem(const Item& item) {
    Item& path = _pathStack.back();
    if (path.size == 0) {
        path.size = item.position;
        writeLink(path.position + 6, item.position);
    } else {
        // Key 0 marks _lastItem as unknown, as after a change of path. The last sibling is then
        // found by walking the links; once it is known, a run of appends does not walk them again.
        if (_lastItem.key == 0) {
            Item last = readItemAt(path.size);
            while (last.next != 0) last = readItemAt(last.next);
            _lastItem = last;
        }
        writeLink(_lastItem.position + 2, item.position);
    }
    _lastItem = item;
}

// Adds an empty PATH without entering it and without telling the observer; callers that want a
// notice send it themselves.
void DruArchive::createPath(uint8_t key) {
    Item item = appendItem(key, PATH, 0);
    linkItem(item);
}

void DruArchive::createPathNotify(uint8_t key) {
    createPath(key);
    if (_observer) _observer->archivePathCreated(*this);
}

void DruArchive::pathInto(uint8_t key) {
    Item item;
    if (!findChild(key, item) || item.type != PATH) raise(u"DruArchive::pathInto", ERROR_PATH);
    _pathStack.push_back(item);
    _lastItem = Item();
}

void DruArchive::pathOut() {
    if (_pathStack.size() > 1) _pathStack.pop_back();
    _lastItem = Item();
}

// Starts again from the root. When a key is missing, pathInto throws and the archive stays in the
// last path that was entered.
void DruArchive::setPath(const std::vector<uint8_t>& keys) {
    if (_pathStack.size() > 1) _pathStack.resize(1);
    _lastItem = Item();
    for (uint8_t key : keys) pathInto(key);
}

std::vector<uint8_t> DruArchive::currentPath() const {
    std::vector<uint8_t> keys;
    for (size_t i = 1; i < _pathStack.size(); ++i) keys.push_back(_pathStack[i].key);
    return keys;
}

uint32_t DruArchive::readDataSize(uint8_t key) {
    Item item;
    if (!findChild(key, item)) raise(u"readDataSize", ERROR_MISSING);
    return item.size;
}

// The result counts from _base, the start of the archive, unlike the absolute positions in the
// links.
uint32_t DruArchive::readDataPosition(uint8_t key) {
    Item item;
    if (!findChild(key, item)) raise(u"readDataPosition", ERROR_MISSING);
    return item.position - _base + ITEM_HEADER_SIZE;
}

// An array is a PATH with the element count under key 1 and the raw elements as a BINARY under key
// 2.
uint32_t DruArchive::readArrayCount(uint8_t key) {
    if (!findItem(key, PATH)) raise(u"readArrayCount", ERROR_MISSING);
    PathScope scope(*this, key);
    uint32_t count = 0;
    if (!readScalar(1, count)) raise(u"readArrayCount", ERROR_MISSING);
    return count;
}

// The offset is added without reading the children, so the result counts on an array laid out in
// one piece, as writeArrayOf does for a new key: path header, count item, data header, elements.
uint32_t DruArchive::readArrayDataPosition(uint8_t key) {
    Item item;
    if (!findChild(key, item)) raise(u"readArrayDataPosition", ERROR_MISSING);
    return item.position - _base + ARRAY_DATA_OFFSET;
}

// ---- scalars and arrays --------------------------------------------------------------------

template <typename T> bool DruArchive::readScalar(uint8_t key, T& out) {
    if (!findItem(key, ItemTypeOf<T>::value, sizeof(T))) return false;
    getValue(*_stream, out);
    return true;
}

// Overwrites in place when the key is there, and appends when it is not; a key of another type
// raises an error. linkItem moves the stream, so the value has to be written before it.
template <typename T> void DruArchive::writeScalar(uint8_t key, T value) {
    if (findItem(key, ItemTypeOf<T>::value, sizeof(T))) {
        putValue(*_stream, value);
        notifyOverwritten(key);
        return;
    }
    Item item = appendItem(key, ItemTypeOf<T>::value, sizeof(T));
    putValue(*_stream, value);
    linkItem(item);
    notifyAdded(key);
}

// Reads count elements from start, or everything from start on when count is 0. With five
// elements, start 2 and count 0 read three, start 5 and count 0 read none, and start 3 with count
// 3 raises a range error because 6 is past the end.
template <typename T>
bool DruArchive::readArrayOf(uint8_t key, T* out, uint32_t start, uint32_t count) {
    if (!findItem(key, PATH)) return false;
    PathScope scope(*this, key);
    uint32_t n = 0;
    if (!readScalar(1, n)) return false;
    if (count != 0) {
        if (start >= n) throw DruRangeException(kArrayRange, 0, static_cast<int32_t>(n) - 1, static_cast<int32_t>(start));
        if (static_cast<uint64_t>(start) + count > n) {
            throw DruRangeException(kArrayRange, 1, static_cast<int32_t>(n - start), static_cast<int32_t>(count));
        }
    } else {
        if (start > n) throw DruRangeException(kArrayRange, 0, static_cast<int32_t>(n) - 1, static_cast<int32_t>(start));
        count = n - start;
    }
    // The count and the data are separate items, so they are checked against each other: the data
    // must be exactly the count times the element size, or findItem raises the size error.
    const uint64_t dataSize = static_cast<uint64_t>(n) * sizeof(T);
    if (dataSize > std::numeric_limits<uint32_t>::max()) corrupt();
    if (!findItem(2, BINARY, static_cast<uint32_t>(dataSize))) return false;
    _stream->setPosition(_stream->position() + start * static_cast<uint32_t>(sizeof(T)));
    getValues(*_stream, out, count);
    return true;
}

template <typename T> void DruArchive::writeArrayOf(uint8_t key, const T* data, uint32_t count) {
    // Computed first, so an array too large for an item is refused before anything is written.
    const uint32_t bytes = byteCount(count, sizeof(T));
    if (!findItem(key, PATH)) createPath(key);
    PathScope scope(*this, key);
    // A rewrite must keep the length; refuse it before the count changes.
    Item existing;
    const bool exists = findChild(2, existing);
    if (exists && existing.type != BINARY) raise(kFindItem, ERROR_TYPE);
    if (exists && existing.size != bytes) raise(kFindItem, ERROR_SIZE);
    // Observers get notices for keys 1 and 2 while the array's path is still open, not for the
    // array's own key.
    writeScalar<uint32_t>(1, count);
    if (exists) {
        _stream->setPosition(existing.position + ITEM_HEADER_SIZE);
        putValues(*_stream, data, count);
        notifyOverwritten(2);
    } else {
        Item item = appendItem(2, BINARY, bytes);
        putValues(*_stream, data, count);
        linkItem(item);
        notifyAdded(2);
    }
}

// Serves arrays of one-byte elements, so count is also the byte length. An array that already has
// its data keeps its contents, and a different length raises an error.
void DruArchive::reserveBytes(uint8_t key, uint32_t count) {
    if (!findItem(key, PATH)) createPath(key);
    PathScope scope(*this, key);
    Item existing;
    const bool exists = findChild(2, existing);
    if (exists && existing.type != BINARY) raise(kFindItem, ERROR_TYPE);
    if (exists && existing.size != count) raise(kFindItem, ERROR_SIZE);
    writeScalar<uint32_t>(1, count);
    if (!exists) {
        Item item = appendItem(2, BINARY, count);
        _stream->fill(0, count);  // reserved bytes read as zero
        linkItem(item);
        notifyAdded(2);
    }
}

// Changes part of an existing array and never its length. With a size of 10, offset 6 and count 4
// pass while count 5 raises the size error; the 64-bit sum cannot wrap.
void DruArchive::updateBytes(uint8_t key, const void* data, uint32_t count, uint32_t offset) {
    if (!findItem(key, PATH)) raise(u"updateArray", ERROR_MISSING);
    PathScope scope(*this, key);
    Item item;
    if (!findChild(2, item)) raise(u"updateArray", ERROR_MISSING);
    if (item.type != BINARY) raise(u"updateArray", ERROR_TYPE);
    if (static_cast<uint64_t>(offset) + count > item.size) raise(u"updateArray", ERROR_SIZE);
    _stream->setPosition(item.position + ITEM_HEADER_SIZE + offset);
    _stream->writeBytes(data, count);
    notifyOverwritten(key);
}

// Defines the four methods of one scalar type. A type added to the list below also needs entries
// in ItemTypeOf, widthOf and typeName. The unnamed DruString argument of the writers is not used.
#define DRU_ARCHIVE_SCALAR(Name, Type)                                                                    \
    bool DruArchive::read##Name(uint8_t key, Type& out) { return readScalar(key, out); }                  \
    bool DruArchive::read##Name##Array(uint8_t key, Type* out, uint32_t start, uint32_t count) {           \
        return readArrayOf(key, out, start, count);                                                       \
    }                                                                                                     \
    void DruArchive::write##Name(uint8_t key, Type value, const DruString&) { writeScalar(key, value); }   \
    void DruArchive::write##Name##Array(uint8_t key, const Type* data, uint32_t count, const DruString&) { \
        writeArrayOf(key, data, count);                                                                   \
    }

DRU_ARCHIVE_SCALAR(Bool, bool)
DRU_ARCHIVE_SCALAR(Int8, int8_t)
DRU_ARCHIVE_SCALAR(UInt8, uint8_t)
DRU_ARCHIVE_SCALAR(Int16, int16_t)
DRU_ARCHIVE_SCALAR(UInt16, uint16_t)
DRU_ARCHIVE_SCALAR(Int32, int32_t)
DRU_ARCHIVE_SCALAR(UInt32, uint32_t)
DRU_ARCHIVE_SCALAR(Int64, int64_t)
DRU_ARCHIVE_SCALAR(UInt64, uint64_t)
DRU_ARCHIVE_SCALAR(Float32, float)
DRU_ARCHIVE_SCALAR(Float64, double)
#undef DRU_ARCHIVE_SCALAR

void DruArchive::reserveBoolArray(uint8_t key, uint32_t count) { reserveBytes(key, count); }
void DruArchive::reserveInt8Array(uint8_t key, uint32_t count) { reserveBytes(key, count); }
void DruArchive::reserveUInt8Array(uint8_t key, uint32_t count) { reserveBytes(key, count); }

void DruArchive::updateArray(uint8_t key, const bool* data, uint32_t count, uint32_t offset) {
    std::vector<uint8_t> bytes(data, data + count);  // bools as 0 or 1
    updateBytes(key, bytes.data(), count, offset);
}

void DruArchive::updateArray(uint8_t key, const int8_t* data, uint32_t count, uint32_t offset) {
    updateBytes(key, data, count, offset);
}

void DruArchive::updateArray(uint8_t key, const uint8_t* data, uint32_t count, uint32_t offset) {
    updateBytes(key, data, count, offset);
}

bool DruArchive::readBinary(uint8_t key, void* out, uint32_t size) {
    if (!findItem(key, BINARY, size)) return false;
    _stream->readBytes(out, size);
    return true;
}

bool DruArchive::readBinary(uint8_t key, std::vector<uint8_t>& out) {
    Item item;
    if (!findChild(key, item)) return false;
    if (item.type != BINARY) raise(kFindItem, ERROR_TYPE);
    out.resize(item.size);  // bounded: readItemAt checked the size against the data
    if (item.size != 0) _stream->readBytes(out.data(), item.size);
    return true;
}

// An existing item must have the same size, as findItem raises an error otherwise, so a BINARY
// cannot grow or shrink. Size 0 stores just the header, and the bytes pointer is then not read.
void DruArchive::writeBinary(uint8_t key, const void* bytes, uint32_t size, const DruString&) {
    if (findItem(key, BINARY, size)) {
        if (size != 0) _stream->writeBytes(bytes, size);
        notifyOverwritten(key);
        return;
    }
    Item item = appendItem(key, BINARY, size);
    if (size != 0) _stream->writeBytes(bytes, size);
    linkItem(item);
    notifyAdded(key);
}

bool DruArchive::readObject(uint8_t key, DruObject& object) {
    if (!findItem(key, PATH)) return false;
    PathScope scope(*this, key);
    object.readFromArchive(*this);
    return true;
}

void DruArchive::writeObject(uint8_t key, DruObject& object, const DruString&) {
    const bool existed = findItem(key, PATH);
    if (!existed) createPath(key);
    {
        // The scope closes before the notice is sent, so the observer finds the archive in the
        // path that holds the key.
        PathScope scope(*this, key);
        object.writeToArchive(*this);
    }
    if (existed) {
        notifyOverwritten(key);
    } else {
        notifyAdded(key);
    }
}

// ---- copy ------------------------------------------------------------------------------------

void DruArchive::copyShallow(DruArchive& source, const Item& item) {
    // Copies one item without its children into the current path. A target item with the same key
    // must agree in type and, for values, in size. An existing PATH is kept as it is, which lets
    // copyItem merge a subtree into one already there.
    Item existing;
    const bool exists = findChild(item.key, existing);
    if (exists && existing.type != item.type) raise(kFindItem, ERROR_TYPE);
    if (item.type == PATH) {
        if (!exists) {
            createPath(item.key);
            notifyAdded(item.key);
        }
        return;
    }
    if (exists && existing.size != item.size) raise(kFindItem, ERROR_SIZE);
    std::vector<uint8_t> value(item.size);  // bounded by the source's data
    source._stream->setPosition(item.position + ITEM_HEADER_SIZE);
    if (item.size != 0) source._stream->readBytes(value.data(), item.size);
    if (exists) {
        _stream->setPosition(existing.position + ITEM_HEADER_SIZE);
        if (item.size != 0) _stream->writeBytes(value.data(), item.size);
        notifyOverwritten(item.key);
    } else {
        Item added = appendItem(item.key, item.type, item.size);
        if (item.size != 0) _stream->writeBytes(value.data(), item.size);
        linkItem(added);
        notifyAdded(item.key);
    }
}

// Copies one item and, for a PATH, its whole subtree (iteratively, each source header once).
void DruArchive::copyItem(DruArchive& source, const Item& top, VisitedItems& visited) {
    visited.visit(top.position);
    copyShallow(source, top);
    if (top.type != PATH || top.size == 0) return;
    pathInto(top.key);
    // A position of 0 ends its level. The entries here match the paths opened in the target, so
    // each pop goes with one pathOut, and after the loop the target is back in the path it began
    // in.
    std::vector<uint32_t> pending{top.size};  // next source header to copy, per level
    while (!pending.empty()) {
        const uint32_t position = pending.back();
        if (position == 0) {
            pending.pop_back();
            pathOut();
            continue;
        }
        Item item = source.readItemAt(position);
        visited.visit(position);
        // The next sibling is stored before descending, so that the walk goes on with it once the
        // subtree is done.
        pending.back() = item.next;
        copyShallow(source, item);
        if (item.type == PATH && item.size != 0) {
            pathInto(item.key);
            pending.push_back(item.size);
        }
    }
}

// With a key, copies that one item from the source's current path; mirrorPath first creates or
// enters the same path below the target's current one. With key 0, copies the items under the
// source's root, whatever path the source is in. The target's path and the source's stream
// position are put back at the end, also on an error, but items copied before the error stay.
void DruArchive::copyFrom(DruArchive& source, uint8_t key, bool mirrorPath) {
    DRUASSERT(_stream != nullptr && source._stream != nullptr, "archive not attached");
    const uint32_t sourcePosition = source._stream->position();
    const std::vector<uint8_t> ownPath = currentPath();
    auto restore = [&] {
        setPath(ownPath);
        source._stream->setPosition(sourcePosition);
    };
    try {
        if (key != 0) {
            Item item;
            if (!source.findChild(key, item)) raise(u"copyFrom", ERROR_MISSING);
            if (mirrorPath) {
                for (uint8_t pathKey : source.currentPath()) {
                    Item existing;
                    if (!findChild(pathKey, existing)) {
                        createPath(pathKey);
                    } else if (existing.type != PATH) {
                        raise(u"DruArchive::copyFrom", ERROR_PATH);
                    }
                    pathInto(pathKey);
                }
            }
            VisitedItems visited;
            copyItem(source, item, visited);
        } else {
            VisitedItems visited;  // shared, so top-level items cannot share subtrees either
            uint32_t position = source._pathStack.front().size;
            while (position != 0) {
                Item item = source.readItemAt(position);
                position = item.next;
                copyItem(source, item, visited);
            }
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// ---- scan and dump ---------------------------------------------------------------------------

void DruArchive::scan(Scanner& scanner) const {
    // Walks the tree depth first with its own stack instead of recursion, so deep nesting does not
    // use up the call stack. The root is read anew from the stream, so the walk covers the whole
    // archive whatever path is open.
    DRUASSERT(_stream != nullptr, "archive not attached");
    const uint32_t saved = _stream->position();
    try {
        // begin comes before the header check, so a scanner can get begin without end when the
        // archive turns out to be corrupt.
        scanner.begin();
        const Item root = readHeader();
        scanner.opened(*this);
        scanner.depth = 0;
        VisitedItems visited;
        std::vector<uint32_t> pending;  // next header to visit, per level
        if (root.size != 0) pending.push_back(root.size);
        while (!pending.empty()) {
            const uint32_t position = pending.back();
            if (position == 0) {
                pending.pop_back();
                // The top level has depth 0 and was entered without an increment, so leaving it
                // does not lower the depth.
                if (!pending.empty()) --scanner.depth;
                continue;
            }
            const Item item = readItemAt(position);
            visited.visit(position);
            pending.back() = item.next;
            if (item.type == PATH) {
                scanner.item(item.key, PATH, nullptr);
                if (item.size != 0) {
                    ++scanner.depth;
                    pending.push_back(item.size);
                }
                continue;
            }
            const uint32_t width = widthOf(item.type);
            // BINARY and unknown codes have width 0 here and may have any size that fits the
            // stream.
            if (width != 0 && item.size != width) corrupt();
            if (scanner.valueRoom && width != 0) {
                uint8_t* room = static_cast<uint8_t*>(scanner.valueRoom);
                // Reading by width through the typed calls applies the stream's byte order, so the
                // scanner finds a native value at the start of its room.
                if (width == 1) _stream->readUint8(room[0]);
                if (width == 2) { uint16_t v; _stream->readUint16(v); std::memcpy(room, &v, 2); }
                if (width == 4) { uint32_t v; _stream->readUint32(v); std::memcpy(room, &v, 4); }
                if (width == 8) { uint64_t v; _stream->readUint64(v); std::memcpy(room, &v, 8); }
            }
            // For BINARY and unknown codes nothing was read into the room, so its contents say
            // nothing about this item.
            scanner.item(item.key, item.type, scanner.valueRoom);
        }
        scanner.end();
    } catch (...) {
        _stream->setPosition(saved);
        throw;
    }
    _stream->setPosition(saved);
}

DruString DruArchive::toString() const {
    // Without a stream the result is the same text as for an empty archive.
    if (!_stream) return DruString(u"{\n}");
    DumpScanner dumper;
    scan(dumper);
    return DruString(dumper.text().c_str());
}

}  // namespace Uvra
