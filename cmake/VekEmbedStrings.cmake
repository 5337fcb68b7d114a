# Writes OUTPUT: the source of VekShippedStrings, holding the text of INPUT (the shipped English
# string table) as a raw string literal. Run with cmake -P.
file(READ "${INPUT}" text)
if(text MATCHES "\\)vek_strings\"")
  message(FATAL_ERROR "${INPUT} holds the literal's closing delimiter")
endif()
set(source "// Made by the build from service/strings.en.json; do not edit.
#include \"VekShippedStrings.h\"

namespace Uvra {

std::string_view VekShippedStrings::json() {
    static constexpr char text[] = R\"vek_strings(${text})vek_strings\";
    return std::string_view(text, sizeof text - 1);
}

}  // namespace Uvra
")
file(WRITE "${OUTPUT}" "${source}")
