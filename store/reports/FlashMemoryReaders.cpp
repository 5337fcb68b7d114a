/*
 * Turns flash-memory listings into FlashMemoryRecord entries appended to the caller's vector.
 * Template members each yield their own record as they are visited, while the NV-image members are
 * gathered into one record that is appended after the visit.
 */
#include "FlashMemoryReaders.h"

#include "JsonReport.h"

namespace Uvra {

namespace {

// Numeric text without a sign.
bool unsignedOf(const DruString& text, uint32_t& value) {
    // The sign is refused here because numericUint32 accepts a leading "-". The empty test must
    // come first, since it guards text[0].
    return !text.isEmpty() && text[0] != u'-' && numericUint32(text, value);
}

}  // namespace

bool parseTemplateList(JsonBody body, std::vector<FlashMemoryRecord>& out) {
    return JsonReport::read(body, [&out](const JsonMember& member) {
        constexpr std::string_view prefix = "template";
        if (!member.startsWith(prefix)) return;
        // "template12" leaves "12" and gives number 12; "template" alone or "template_x" leaves no
        // number and is skipped.
        DruString suffix(std::string(member.name().substr(prefix.size())));
        uint32_t number = 0;
        if (!unsignedOf(suffix, number)) return;
        FlashMemoryRecord record;
        record.ITEM_TYPE = FlashMemoryRecord::TYPE_TEMPLATE;
        record.ITEM_NUMBER = number;
        record.ITEM_NAME = member.text();
        out.push_back(std::move(record));
    });
}

bool parseNvImageList(JsonBody body, std::vector<FlashMemoryRecord>& out) {
    FlashMemoryRecord record;
    record.ITEM_TYPE = FlashMemoryRecord::TYPE_NV_IMAGE;
    record.ITEM_NUMBER = -1;
    bool read = JsonReport::read(body, [&record](const JsonMember& member) {
        if (member.startsWith("nv_list")) {
            record.ITEM_NAME = member.text();
            record.nvList = member.text();
            record.ITEM_NUMBER = 1;
        } else if (member.startsWith("nv_memory")) {
            const DruString& text = member.text();
            int32_t slash = text.indexOf(DruString(u"/"));
            if (slash < 0) return;
            uint32_t used = 0, total = 0;
            // Both halves are converted into locals first, so a bad total cannot leave a new
            // nvUsed beside an old nvTotal.
            if (unsignedOf(text.substring(0, static_cast<uint32_t>(slash)), used) &&
                unsignedOf(text.substring(static_cast<uint32_t>(slash) + 1), total)) {
                record.nvUsed = used;
                record.nvTotal = total;
            }
        }
    });
    if (read) out.push_back(std::move(record));
    return read;
}

}  // namespace Uvra
