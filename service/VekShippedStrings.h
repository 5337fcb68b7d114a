#pragma once

#include <string_view>

namespace Uvra {

// The English string table shipped with the service (service/strings.en.json), built into the
// program: the texts that stand in for any the configured table lacks. The source file is made
// from the JSON file by the build.
class VekShippedStrings {
public:
    // The JSON text, as in the file.
    static std::string_view json();
};

}  // namespace Uvra
