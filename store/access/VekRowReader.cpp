/*
 * Turns cells of a database row, addressed by column position, into plain values, with a fallback
 * for a cell that does not fit. `time` goes through `text` and then timeFromDbText, so a NULL date
 * ends as the invalid time.
 */
#include "VekRowReader.h"

#include "DBData.h"
#include "DruException.h"
#include "DruStringTokenizer.h"

namespace Uvra {

DruTime timeFromDbText(const DruString& text) {
    DruTime result(DruTime::INVALID);
    if (text.isEmpty()) return result;
    DruStringTokenizer tokens(text, DruString(u"- :"), true);
    int parts[6];
    DruString token;
    for (int& part : parts) {
        if (!tokens.nextToken(token)) return result;
        try {
            part = token.toInt32();
        } catch (const DruException&) {
            return result;
        }
    }
    // "2024-03-05 10:20:30" arrives here as 2024, 3, 5, 10, 20, 30; a seventh token would not be
    // read.
    result.set(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
    return result;
}

uint64_t VekRowReader::key(const DBRecord& row, size_t column) { return row.uint64Value(column, 0); }

int32_t VekRowReader::number(const DBRecord& row, size_t column, int32_t fallback) {
    if (row.cellType(column) != DBData::TYPE_INT) return fallback;
    // Only the low 32 bits survive, so 4294967295 comes out as -1.
    return static_cast<int32_t>(static_cast<uint32_t>(row.uint64Value(column)));
}

uint32_t VekRowReader::unsignedNumber(const DBRecord& row, size_t column, uint32_t fallback) {
    if (row.cellType(column) != DBData::TYPE_INT) return fallback;
    return static_cast<uint32_t>(row.uint64Value(column));
}

DruString VekRowReader::text(const DBRecord& row, size_t column) { return row.textValue(column); }

DruTime VekRowReader::time(const DBRecord& row, size_t column) { return timeFromDbText(text(row, column)); }

}  // namespace Uvra
