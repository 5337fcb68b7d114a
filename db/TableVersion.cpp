/*
 * Holds the four-part version of a table, prints it and orders it. The comparisons look at the
 * numbers alone, so a caller that cares about the description has to compare it separately.
 */
#include "TableVersion.h"

#include <string>
#include <tuple>

namespace Uvra {

TableVersion::TableVersion() = default;

TableVersion::TableVersion(uint8_t major_, uint8_t minor_, uint8_t reserve1_, uint8_t reserve2_,
                           const DruString& description_)
    : major(major_), minor(minor_), reserve1(reserve1_), reserve2(reserve2_),
      description(description_) {}

TableVersion::TableVersion(const TableVersion&) = default;
TableVersion& TableVersion::operator=(const TableVersion&) = default;
TableVersion::~TableVersion() = default;

DruString TableVersion::versionText() const {
    std::string text = std::to_string(major) + std::to_string(minor) + std::to_string(reserve1) +
                       std::to_string(reserve2);
    DruString result;
    result.setUtf8(text);
    return result;
}

bool TableVersion::sameNumbers(const TableVersion& other) const {
    return major == other.major && minor == other.minor && reserve1 == other.reserve1 &&
           reserve2 == other.reserve2;
}

bool TableVersion::isOlderThan(const TableVersion& a, const TableVersion& b) {
    return std::tie(a.major, a.minor, a.reserve1, a.reserve2) <
           std::tie(b.major, b.minor, b.reserve1, b.reserve2);
}

bool TableVersion::isAtLeast(const TableVersion& a, const TableVersion& b) {
    // Equal versions count as at least.
    return !isOlderThan(a, b);
}

DruString TableVersion::toString() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." +
                       std::to_string(reserve1) + "." + std::to_string(reserve2);
    DruString result;
    result.setUtf8(text);
    return result;
}

}  // namespace Uvra
