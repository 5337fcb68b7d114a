#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// One part of a request body: the part's header lines and its data bytes. Copies of a part share
// the data array, which is never changed after the part is made.
class DruHttpPart : public DruObject {
public:
    using Headers = std::map<DruString, DruString>;
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    DruHttpPart();
    DruHttpPart(const DruHttpPart&) = default;
    DruHttpPart& operator=(const DruHttpPart&) = default;
    ~DruHttpPart() override;

    // Parses one multipart part: an optional header block ended by "\r\n\r\n", then the data.
    // With stripLineEnds, every trailing "\r\n" pair is removed from the data (setData).
    static DruHttpPart parse(const uint8_t* bytes, uint32_t length, bool stripLineEnds = true);
    // The text of the first "\r\n\r\n"-ended block (UTF-8 decoded, the terminator included) and
    // the index just after it; 0 and an empty text when the bytes hold no such block.
    static uint32_t readHeaderBlock(const uint8_t* bytes, uint32_t length, DruString& out);

    // Copies the bytes into a new array after dropping every trailing "\r\n" pair.
    void setData(const uint8_t* bytes, uint32_t length);
    // Copies the bytes as they are.
    void setExactData(const uint8_t* bytes, uint32_t length);
    // Shares the first size bytes of an existing array (size must not exceed it).
    void shareData(Bytes data, uint32_t size);

    const Headers& headers() const { return _headers; }
    // The value of the header with exactly that name, or the empty text.
    DruString header(const DruString& name) const;
    int32_t size() const { return _size; }
    // The data bytes (size() of them); null for a part without data.
    const uint8_t* data() const { return _data ? _data->data() : nullptr; }
    const Bytes& sharedData() const { return _data; }

    // Number of bytes left after dropping every trailing "\r\n" pair.
    static uint32_t lengthWithoutLineEnds(const uint8_t* bytes, uint32_t length);

private:
    void readHeaderLines(const DruString& text);

    Headers _headers;
    int32_t _size = 0;
    Bytes _data;
};

}  // namespace Uvra
