#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Uvra {

// One column of a table: its name as SQL writes it and its definition in CREATE TABLE.
// A credential column holds values in the credential protector's form only.
struct VekColumn {
    std::string_view name;
    std::string_view definition;
    bool credential = false;
};

// One table of the back end, described once (VekTables.h): the schema creates the table from
// it, the row readers take column positions from it and the statement builders column names.
// Looking up a column the table lacks does not compile.
template <size_t N>
struct VekTable {
    std::string_view name;
    uint8_t reserve2;  // the table is created at version 1.0.0.reserve2
    std::array<VekColumn, N> columns;
    std::string_view keys;  // key and index clauses inside CREATE TABLE, comma-separated
    std::string_view options;

    // The column's position in a row of "SELECT *".
    consteval size_t at(std::string_view column) const {
        for (size_t i = 0; i < N; ++i)
            if (columns[i].name == column) return i;
        throw "the table has no such column";
    }
    // The column's name, checked against the description. A credential column is only named
    // by `credentialCol`, so a statement cannot write one as plain text by mistake.
    consteval std::string_view col(std::string_view column) const {
        if (columns[at(column)].credential) throw "a credential column is named by credentialCol";
        return columns[at(column)].name;
    }
    consteval std::string_view credentialCol(std::string_view column) const {
        if (!columns[at(column)].credential) throw "the column is no credential column";
        return columns[at(column)].name;
    }
    std::span<const VekColumn> columnList() const { return columns; }
};

// A table from its columns in order; the count is taken from the list.
template <size_t N>
consteval VekTable<N> vekTable(std::string_view name, uint8_t reserve2, const VekColumn (&columns)[N],
                               std::string_view keys, std::string_view options) {
    VekTable<N> table{name, reserve2, {}, keys, options};
    for (size_t i = 0; i < N; ++i) table.columns[i] = columns[i];
    return table;
}
template <size_t N>
consteval VekTable<N> vekTable(std::string_view name, uint8_t reserve2, const std::array<VekColumn, N>& columns,
                               std::string_view keys, std::string_view options) {
    return VekTable<N>{name, reserve2, columns, keys, options};
}

}  // namespace Uvra
