#pragma once
#include <cstdint>
#include <vector>

#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

class DruArchive;
class DruStream;

// Receives the changes an archive makes; optional, not owned by the archive.
class DruArchiveObserver {
public:
    virtual ~DruArchiveObserver() = default;
    virtual void archivePathCreated(DruArchive& archive) = 0;
    virtual void archiveItemAdded(DruArchive& archive, uint8_t key) = 0;
    virtual void archiveItemOverwritten(DruArchive& archive, uint8_t key) = 0;
};

// A keyed binary container laid over a DruStream: a tree of typed items, each addressed by a
// one-byte key within its parent path. Items are appended at the end of the stream and linked
// into their path; a key that exists is overwritten in place. Positions are absolute stream
// positions. Structural errors raise DruException with the codes below; a missing key in a
// plain read is not an error (false).
//
// Every walk is bounded by the stream's length and by positions that only grow along a sibling
// chain and from a path to its first child, so damaged data ends with ERROR_CORRUPT rather than
// a hang or an out-of-range read.
//
// The stream is not owned and must outlive the archive's use of it. One thread at a time; two
// archives over one stream disturb each other's stream position.
class DruArchive : public DruObject {
public:
    enum Type : uint8_t {
        PATH = 0,
        BOOL = 1,
        INT8 = 2,
        UINT8 = 3,
        INT16 = 4,
        UINT16 = 5,
        INT32 = 6,
        UINT32 = 7,
        INT64 = 8,
        UINT64 = 9,
        FLOAT32 = 10,
        FLOAT64 = 11,
        BINARY = 12,
    };

    enum Error : int32_t {
        ERROR_MAGIC = 1,      // header magic is wrong
        ERROR_VERSION = 2,    // header version above VERSION
        ERROR_HEADER = 3,     // reserved header byte not zero, or a bad root item
        ERROR_PATH = 4,       // no such path to enter
        ERROR_MISSING = 5,    // a required key is missing
        ERROR_TYPE = 6,       // the key exists with another type
        ERROR_SIZE = 7,       // the key exists with another size
        ERROR_CORRUPT = 8,    // a link or size points outside the data, backwards, or is truncated
    };

    static constexpr uint32_t MAGIC = 0x63569147;
    static constexpr uint8_t VERSION = 1;
    static constexpr uint32_t HEADER_SIZE = 20;
    static constexpr uint32_t ITEM_HEADER_SIZE = 10;
    static constexpr uint32_t EMPTY_SIZE = HEADER_SIZE + ITEM_HEADER_SIZE;
    // From an array's PATH header to its data in the layout a fresh write produces.
    static constexpr uint32_t ARRAY_DATA_OFFSET = 34;

    // One item header as read from (or about to be written to) the stream.
    struct Item {
        uint32_t position = 0;  // where the header lies; not stored
        uint8_t key = 0;
        uint8_t type = 0;
        uint32_t next = 0;      // next sibling's header, 0 for the last
        uint32_t size = 0;      // PATH: first child's header (0 = none); others: value length

        void init(uint8_t newKey, uint8_t newType, uint32_t newSize) {
            key = newKey;
            type = newType;
            size = newSize;
            next = 0;
        }
    };

    // The visitor that scan() drives. With a valueRoom (at least 8 bytes) scalar values are
    // read into it before item() is called; BINARY values are never read.
    class Scanner {
    public:
        virtual ~Scanner() = default;
        virtual void begin() {}
        virtual void opened(const DruArchive&) {}
        virtual void item(uint8_t /*key*/, uint8_t /*type*/, const void* /*value*/) {}
        virtual void end() {}

        uint32_t depth = 0;         // 0 for top-level items
        void* valueRoom = nullptr;
    };

    DruArchive() = default;
    DruArchive(const DruArchive&) = delete;
    DruArchive& operator=(const DruArchive&) = delete;
    ~DruArchive() override;

    // Makes `stream` current with the archive starting at its position. With `create` writes an
    // empty archive there; otherwise reads and checks the header (a failure leaves the archive
    // detached).
    void attach(DruStream& stream, bool create);
    DruStream* stream() const { return _stream; }
    uint32_t base() const { return _base; }
    uint8_t version() const { return _version; }
    void setObserver(DruArchiveObserver* observer) { _observer = observer; }
    uint8_t mark() const { return _mark; }
    void setMark() { _mark = 1; }
    void clearMark() { _mark = 0; }

    // Paths. pathInto raises ERROR_PATH when the current path has no PATH child with the key.
    void createPath(uint8_t key);         // appends an empty PATH child; does not enter it
    void createPathNotify(uint8_t key);   // createPath, then the observer's notification
    void beginPath(uint8_t key) { createPath(key); }
    void addPath(uint8_t key) { createPath(key); }
    void pathInto(uint8_t key);
    void pathOut();                       // at the root does nothing
    void setPath(const std::vector<uint8_t>& keys);  // from the root
    std::vector<uint8_t> currentPath() const;        // keys below the root
    size_t pathDepth() const { return _pathStack.size() - 1; }

    // Children of the current path.
    bool findChild(uint8_t key, Item& out);           // leaves the stream at the item's value
    bool findItem(uint8_t key, uint8_t type, uint32_t size = 0);
    bool itemInfo(uint8_t key, uint8_t& type, uint32_t& size);
    void linkItem(const Item& item);                  // links a header just appended

    // Positions are counted from the base. Missing keys raise ERROR_MISSING.
    uint32_t readDataSize(uint8_t key);
    uint32_t readDataPosition(uint8_t key);
    uint32_t readArrayCount(uint8_t key);
    uint32_t readArrayDataPosition(uint8_t key);      // assumes the layout of a fresh write

    void writeUInt32Plain(uint8_t key, uint32_t value) { writeUInt32(key, value, DruString()); }
    bool readFirstUInt32(uint32_t /*ignored*/, uint32_t& value) { return readUInt32(1, value); }

    // Scalars: read returns false for a missing key and leaves `out` alone; write overwrites in
    // place or appends. Array reads take elements [start, start + count), or to the end when
    // count is 0; out-of-range requests raise DruRangeException. The trailing name is ignored.
    bool readBool(uint8_t key, bool& out);
    bool readBoolArray(uint8_t key, bool* out, uint32_t start, uint32_t count);
    void writeBool(uint8_t key, bool value, const DruString& name = DruString());
    void writeBoolArray(uint8_t key, const bool* data, uint32_t count, const DruString& name = DruString());
    void reserveBoolArray(uint8_t key, uint32_t count);
    void updateArray(uint8_t key, const bool* data, uint32_t count, uint32_t offset);

    bool readInt8(uint8_t key, int8_t& out);
    bool readInt8Array(uint8_t key, int8_t* out, uint32_t start, uint32_t count);
    void writeInt8(uint8_t key, int8_t value, const DruString& name = DruString());
    void writeInt8Array(uint8_t key, const int8_t* data, uint32_t count, const DruString& name = DruString());
    void reserveInt8Array(uint8_t key, uint32_t count);
    void updateArray(uint8_t key, const int8_t* data, uint32_t count, uint32_t offset);

    bool readUInt8(uint8_t key, uint8_t& out);
    bool readUInt8Array(uint8_t key, uint8_t* out, uint32_t start, uint32_t count);
    void writeUInt8(uint8_t key, uint8_t value, const DruString& name = DruString());
    void writeUInt8Array(uint8_t key, const uint8_t* data, uint32_t count, const DruString& name = DruString());
    void reserveUInt8Array(uint8_t key, uint32_t count);
    void updateArray(uint8_t key, const uint8_t* data, uint32_t count, uint32_t offset);

    bool readInt16(uint8_t key, int16_t& out);
    bool readInt16Array(uint8_t key, int16_t* out, uint32_t start, uint32_t count);
    void writeInt16(uint8_t key, int16_t value, const DruString& name = DruString());
    void writeInt16Array(uint8_t key, const int16_t* data, uint32_t count, const DruString& name = DruString());

    bool readUInt16(uint8_t key, uint16_t& out);
    bool readUInt16Array(uint8_t key, uint16_t* out, uint32_t start, uint32_t count);
    void writeUInt16(uint8_t key, uint16_t value, const DruString& name = DruString());
    void writeUInt16Array(uint8_t key, const uint16_t* data, uint32_t count, const DruString& name = DruString());

    bool readInt32(uint8_t key, int32_t& out);
    bool readInt32Array(uint8_t key, int32_t* out, uint32_t start, uint32_t count);
    void writeInt32(uint8_t key, int32_t value, const DruString& name = DruString());
    void writeInt32Array(uint8_t key, const int32_t* data, uint32_t count, const DruString& name = DruString());

    bool readUInt32(uint8_t key, uint32_t& out);
    bool readUInt32Array(uint8_t key, uint32_t* out, uint32_t start, uint32_t count);
    void writeUInt32(uint8_t key, uint32_t value, const DruString& name = DruString());
    void writeUInt32Array(uint8_t key, const uint32_t* data, uint32_t count, const DruString& name = DruString());

    bool readInt64(uint8_t key, int64_t& out);
    bool readInt64Array(uint8_t key, int64_t* out, uint32_t start, uint32_t count);
    void writeInt64(uint8_t key, int64_t value, const DruString& name = DruString());
    void writeInt64Array(uint8_t key, const int64_t* data, uint32_t count, const DruString& name = DruString());

    bool readUInt64(uint8_t key, uint64_t& out);
    bool readUInt64Array(uint8_t key, uint64_t* out, uint32_t start, uint32_t count);
    void writeUInt64(uint8_t key, uint64_t value, const DruString& name = DruString());
    void writeUInt64Array(uint8_t key, const uint64_t* data, uint32_t count, const DruString& name = DruString());

    bool readFloat32(uint8_t key, float& out);
    bool readFloat32Array(uint8_t key, float* out, uint32_t start, uint32_t count);
    void writeFloat32(uint8_t key, float value, const DruString& name = DruString());
    void writeFloat32Array(uint8_t key, const float* data, uint32_t count, const DruString& name = DruString());

    bool readFloat64(uint8_t key, double& out);
    bool readFloat64Array(uint8_t key, double* out, uint32_t start, uint32_t count);
    void writeFloat64(uint8_t key, double value, const DruString& name = DruString());
    void writeFloat64Array(uint8_t key, const double* data, uint32_t count, const DruString& name = DruString());

    // BINARY of exactly `size` bytes; the vector form takes whatever length is stored.
    bool readBinary(uint8_t key, void* out, uint32_t size);
    bool readBinary(uint8_t key, std::vector<uint8_t>& out);
    void writeBinary(uint8_t key, const void* bytes, uint32_t size, const DruString& name = DruString());

    // An object is a PATH holding what its writeToArchive writes.
    bool readObject(uint8_t key, DruObject& object);
    void writeObject(uint8_t key, DruObject& object, const DruString& name = DruString());

    // Copies the item `key` of the source's current path (with mirrorPath, into the same path
    // below this archive's current path), or with key 0 every top-level item of the source.
    void copyFrom(DruArchive& source, uint8_t key, bool mirrorPath);

    // Walks the whole archive in order; the stream position is restored afterwards.
    void scan(Scanner& scanner) const;

    // The dump text: "{", one indented line per item, "\n}".
    DruString toString() const override;

private:
    class PathScope;
    class VisitedItems;

    Item readItemAt(uint32_t position) const;
    Item readHeader() const;
    void writeItemHeader(const Item& item);
    void writeLink(uint32_t fieldPosition, uint32_t value);
    uint32_t seekEnd();
    Item appendItem(uint8_t key, uint8_t type, uint32_t size);
    void notifyAdded(uint8_t key);
    void notifyOverwritten(uint8_t key);

    template <typename T> bool readScalar(uint8_t key, T& out);
    template <typename T> void writeScalar(uint8_t key, T value);
    template <typename T> bool readArrayOf(uint8_t key, T* out, uint32_t start, uint32_t count);
    template <typename T> void writeArrayOf(uint8_t key, const T* data, uint32_t count);
    void reserveBytes(uint8_t key, uint32_t count);
    void updateBytes(uint8_t key, const void* data, uint32_t count, uint32_t offset);

    void copyItem(DruArchive& source, const Item& item, VisitedItems& visited);
    void copyShallow(DruArchive& source, const Item& item);

    uint32_t _base = 0;
    DruStream* _stream = nullptr;           // not owned
    uint8_t _version = VERSION;
    std::vector<Item> _pathStack;           // the root first, innermost path last
    Item _lastItem;                         // last child linked into the current path; key 0 = unknown
    DruArchiveObserver* _observer = nullptr; // not owned
    uint8_t _mark = 0;
};

}  // namespace Uvra
