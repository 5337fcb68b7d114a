#pragma once
#include <array>
#include <cstdint>

#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

class DruArchive;
class DruStream;

// A 16-byte UUID, nil or random version 4. Random ones come from OpenSSL's RAND_bytes, since
// their texts become nonces and keys.
class DruUuid : public DruObject {
public:
    using Bytes = std::array<uint8_t, 16>;

    explicit DruUuid(bool random = false);
    explicit DruUuid(const Bytes& bytes) : _bytes(bytes) {}
    DruUuid(const DruUuid&) = default;
    DruUuid& operator=(const DruUuid&) = default;
    ~DruUuid() override;

    void generate();
    bool isNil() const;
    const Bytes& bytes() const { return _bytes; }
    bool operator==(const DruUuid& other) const { return _bytes == other._bytes; }

    void writeToArchive(DruArchive& archive) override;
    void readFromArchive(DruArchive& archive) override;
    void writeToStream(DruStream& stream) override;
    void readFromStream(DruStream& stream) override;
    uint64_t hash() const override;
    DruString toString() const override;  // 8-4-4-4-12 lower-case hexadecimal

private:
    Bytes _bytes{};
};

}  // namespace Uvra
