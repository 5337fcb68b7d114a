#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace Uvra {

// The texts that the request parser, the analyser and the response writer share. All of them are
// compile-time constants, so they exist before any thread starts and are only ever read.
class DruHttpConstants {
public:
    // Bounds on what one request may make the parser allocate: header lines of the request, parts
    // of a multipart body and header lines of each part. Lines and parts past them are dropped.
    static constexpr uint32_t MAX_HEADER_LINES = 1000;
    static constexpr uint32_t MAX_PARTS = 100;
    static constexpr uint32_t MAX_PART_HEADER_LINES = 100;

    static constexpr std::u16string_view SPACE = u" ";
    static constexpr std::u16string_view HEADER_END = u"\r\n\r\n";
    static constexpr std::u16string_view LINE_END = u"\r\n";
    static constexpr std::u16string_view COLON = u":";
    static constexpr std::u16string_view SEMICOLON = u";";
    static constexpr std::u16string_view BOUNDARY_KEY = u"boundary=";
    static constexpr std::u16string_view DASHES = u"--";
    static constexpr std::u16string_view CONTENT_LENGTH = u"Content-Length";
    static constexpr std::u16string_view CONTENT_TYPE = u"Content-Type";
    static constexpr std::u16string_view DEVICE_SERVICE_PATH = u"/onvif/device_service";

    static constexpr std::array<std::u16string_view, 12> MONTH_NAMES = {
        u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    // Upper case, Sunday first.
    static constexpr std::array<std::u16string_view, 7> DAY_NAMES = {
        u"SUN", u"MON", u"TUE", u"WED", u"THU", u"FRI", u"SAT"};

    // One row of the first pass of URL decoding: every occurrence of escape becomes text.
    struct Escape {
        std::u16string_view text;
        std::u16string_view escape;
    };
    static constexpr size_t ESCAPE_COUNT = 99;
    // The rows in their fixed order: "%08" deleted, then TAB, LF, CR, then 0x20 to 0x7E in code
    // order, each with its upper-case two-digit escape.
    static const std::array<Escape, ESCAPE_COUNT>& escapeTable();

    // Reads a Content-Length value: one or more decimal digits and nothing else, at most
    // maximum. False (out untouched) for anything else, a sign or white space included.
    static bool readLength(std::u16string_view text, uint64_t maximum, uint64_t& out);
};

}  // namespace Uvra
