/*
 * Runs statements over one MySQL client connection with autocommit off, so that a write or read
 * call is a transaction which the call itself ends. Such a call takes the lock, writes the bound
 * values into the text as literals, sends it, consumes its results and then commits or rolls back.
 * An error that means the connection is gone sets `_broken`, and the handle is closed only at the
 * end of the call, since the steps in between still use it. `connect` has to come first: it opens
 * the handle, sets up the session and selects the schema, and only then marks the agent connected.
 */
#include "MariaDBAgent.h"

#include <charconv>
#include <climits>
#include <cstring>

#include "DBBlob.h"
#include "DBFailureLog.h"
#include "DBFloat.h"
#include "DBInt.h"
#include "DBText.h"
#include "DruLockGuard.h"

namespace Uvra {

namespace {

// Without the multi-statement flag the server would reject the joined texts that `runScript`
// sends.
constexpr unsigned long CLIENT_FLAGS = 0x30000;  // multi-statements and multi-results
// Largest text sent at once by a grouped list; far below the server's default packet limit.
constexpr size_t SCRIPT_CHUNK_BYTES = 512 * 1024;
constexpr unsigned int BINARY_CHARSET = 63;

enum CellKind { KIND_NONE = 0, KIND_INT = 1, KIND_FLOAT = 2, KIND_TEXT = 3, KIND_BLOB = 4 };

// Column type to cell kind. Types with no kind of their own still take a (null) cell, so
// that the cells of later columns keep their column index.
CellKind columnKind(enum_field_types type) {
    switch (type) {
    // Decimals share the integer kind and lose their fraction in `integerOf`, while dates and
    // times further down stay text as the server sends them.
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_INT24: case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_NEWDECIMAL:
        return KIND_INT;
    case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE:
        return KIND_FLOAT;
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_TIME: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_NEWDATE: case MYSQL_TYPE_VARCHAR: case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING: case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_ENUM: case MYSQL_TYPE_SET:
    case MYSQL_TYPE_JSON:
        return KIND_TEXT;
    case MYSQL_TYPE_TINY_BLOB: case MYSQL_TYPE_MEDIUM_BLOB: case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        return KIND_BLOB;
    default:
        return KIND_NONE;
    }
}

// The integer of a column value. Unsigned columns keep their full 64-bit pattern; BIT
// values arrive as big-endian bytes; decimals keep their integer part. Never throws.
int64_t integerOf(const MYSQL_FIELD* field, const char* value, unsigned long length) {
    if (field->type == MYSQL_TYPE_BIT) {
        // The bytes 0x01 0x02 give 1 * 256 + 2 = 258. The cast to unsigned char keeps a byte above
        // 127 from spreading its sign over the higher bits.
        uint64_t bits = 0;
        for (unsigned long i = 0; i < length; ++i) bits = (bits << 8) | static_cast<unsigned char>(value[i]);
        return static_cast<int64_t>(bits);
    }
    const char* end = value + length;
    // The text is cut at the point, so the value is rounded toward zero: "12.75" gives 12 and
    // "-3.9" gives -3.
    if (field->type == MYSQL_TYPE_DECIMAL || field->type == MYSQL_TYPE_NEWDECIMAL) {
        const char* point = static_cast<const char*>(std::memchr(value, '.', length));
        if (point) end = point;
    }
    // A value above the signed range is parsed unsigned and its bits are copied:
    // 18446744073709551615 comes out as -1 and can be turned back by a cast to unsigned.
    if (field->flags & UNSIGNED_FLAG) {
        uint64_t u = 0;
        std::from_chars(value, end, u);
        int64_t bits;
        std::memcpy(&bits, &u, sizeof bits);
        return bits;
    }
    // `from_chars` leaves its target alone when it fails or overflows, so a text that is no number
    // gives 0.
    int64_t v = 0;
    std::from_chars(value, end, v);
    return v;
}

// Takes DOUBLE columns as well, so they are held with the precision of a float. A value outside
// the range of a float gives 0.
float floatOf(const char* value, unsigned long length) {
    float f = 0.0f;
    std::from_chars(value, value + length, f);
    return f;
}

// Null stands for SQL NULL, for a type without a kind and for a value longer than INT32_MAX. The
// caller stores the null like any other cell, so column positions hold.
DBData* makeCell(const MYSQL_FIELD* field, const char* value, unsigned long length) {
    if (!value || length > static_cast<unsigned long>(INT32_MAX)) return nullptr;
    switch (columnKind(field->type)) {
    case KIND_INT:
        return new DBInt(integerOf(field, value, length));
    case KIND_FLOAT:
        return new DBFloat(floatOf(value, length));
    case KIND_TEXT:
        return new DBText(value, length);
    case KIND_BLOB:
        // TEXT columns arrive with the same type codes as BLOB columns; only the character set
        // tells them apart.
        if (field->charsetnr == BINARY_CHARSET) return new DBBlob(value, length);
        return new DBText(value, length);
    default:
        return nullptr;
    }
}

// Doubles each backquote inside the name: a`b becomes `a``b`. Names need this because a
// placeholder turns into a value literal, which cannot stand for an identifier.
std::string quoteIdentifier(const std::string& name) {
    std::string quoted = "`";
    for (char c : name) {
        if (c == '`') quoted += '`';
        quoted += c;
    }
    return quoted + "`";
}

Query queryOf(const std::string& utf8) {
    DruString text;
    text.setUtf8(utf8);
    return Query(text);
}

}  // namespace

// Replaces the server's default modes for the session, so in strict mode a value that does not fit
// is an error and is not cut silently. NO_BACKSLASH_ESCAPES is absent, and `expandQuery` relies on
// that when it reads a backslash in a literal as an escape.
const char* const MariaDBAgent::SQL_MODE =
    "STRICT_TRANS_TABLES,STRICT_ALL_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION";

MariaDBAgent::MariaDBAgent() = default;

MariaDBAgent::~MariaDBAgent() { close(); }

// True says only that the session was opened. If the schema cannot be found, made or selected, the
// result is still true and `_connected` stays 0, so callers have to look at both.
bool MariaDBAgent::connect(const DBChannelConfig& config) {
    close();
    if (!openConnection(config)) return false;
    if (ensureSchema(config)) _connected = 1;
    return true;
}

bool MariaDBAgent::openConnection(const DBChannelConfig& config) {
    _mysql = mysql_init(nullptr);
    if (!_mysql) return false;
    unsigned int connectTimeout = config.connectTimeoutSeconds;
    unsigned int readTimeout = config.readTimeoutSeconds;
    unsigned int writeTimeout = config.writeTimeoutSeconds;
    // A lost connection must show as a failed call, so that the manager reconnects and the
    // schema is checked again; the client library never reconnects on its own.
    my_bool reconnect = 0;
    // These options act on the connection only if they are set between `mysql_init` and
    // `mysql_real_connect`.
    mysql_options(_mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(_mysql, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(_mysql, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_options(_mysql, MYSQL_OPT_RECONNECT, &reconnect);

    std::string host = config.host.toUtf8();
    std::string user = config.user.toUtf8();
    std::string password = config.password.toUtf8();
    // A host that starts with a slash is the path of a local socket: it goes into the socket
    // argument and "localhost" takes the host's place. An empty host is passed as null, which the
    // client library takes as the local machine.
    bool viaSocket = !host.empty() && host[0] == '/';
    if (!mysql_real_connect(_mysql, viaSocket ? "localhost" : (host.empty() ? nullptr : host.c_str()),
                            user.c_str(), password.c_str(), nullptr, 0,
                            viaSocket ? host.c_str() : nullptr, CLIENT_FLAGS)) {
        // Kept so that callers can tell a refused login from a server that cannot be reached.
        reportError(static_cast<int32_t>(mysql_errno(_mysql)), mysql_error(_mysql), Query());
        DBFailureLog::report("connect", errorCode(), errorMessage().toUtf8());
        // Only now, since the error number and message read above belong to the handle.
        mysql_close(_mysql);
        _mysql = nullptr;
        return false;
    }

    std::string charset = config.characterSet.toUtf8();
    std::string setMode = std::string("SET SESSION sql_mode = '") + SQL_MODE + "'";
    static const std::string readCommitted = "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED";
    // The chain stops at the first failure. With autocommit off nothing is kept until
    // `endTransaction` commits. The character set goes through the library call, not a SET NAMES
    // text, so that `mysql_real_escape_string` escapes for the same set.
    bool ok = mysql_set_server_option(_mysql, MYSQL_OPTION_MULTI_STATEMENTS_ON) == 0 &&
              mysql_autocommit(_mysql, 0) == 0 &&
              mysql_set_character_set(_mysql, charset.c_str()) == 0 &&
              mysql_real_query(_mysql, setMode.data(), setMode.size()) == 0 &&
              (!config.readCommitted || mysql_real_query(_mysql, readCommitted.data(), readCommitted.size()) == 0);
    if (!ok) {
        reportCurrentError(Query());
        close();
        return false;
    }
    _packetLimit = readPacketLimit();
    return true;
}

// Gives 0 when the limit cannot be read, and `sendText` then sends without testing the length.
unsigned long MariaDBAgent::readPacketLimit() {
    static const char sql[] = "SELECT @@max_allowed_packet";
    if (mysql_real_query(_mysql, sql, sizeof sql - 1) != 0) return 0;
    MYSQL_RES* result = mysql_store_result(_mysql);
    if (!result) return 0;
    unsigned long limit = 0;
    MYSQL_ROW row = mysql_fetch_row(result);
    unsigned long* lengths = row ? mysql_fetch_lengths(result) : nullptr;
    if (row && row[0] && lengths) std::from_chars(row[0], row[0] + lengths[0], limit);
    mysql_free_result(result);
    return limit;
}

bool MariaDBAgent::sendText(const std::string& text, const Query& query) {
    // The query packet holds a command byte before the text; a little room is kept besides.
    constexpr unsigned long PACKET_ROOM = 1024;
    // With a limit of 1048576 the longest text sent is 1047552 bytes. The comparison with
    // PACKET_ROOM comes first because the unsigned subtraction would wrap for a smaller limit. A
    // server drops the connection on an oversized packet, which would look like an outage and be
    // retried; 1153 is not counted as a connection error, so here the handle stays open.
    if (_packetLimit != 0 && (_packetLimit <= PACKET_ROOM || text.size() > _packetLimit - PACKET_ROOM)) {
        reportError(1153, "statement longer than the server's max_allowed_packet; not sent", query);
        DBFailureLog::report("call", 1153, "statement longer than the server's max_allowed_packet; not sent");
        return false;
    }
    if (mysql_real_query(_mysql, text.data(), text.size()) == 0) return true;
    reportCurrentError(query);
    return false;
}

bool MariaDBAgent::ensureSchema(const DBChannelConfig& config) {
    std::string name = config.databaseName.toUtf8();
    Query count = queryOf("SELECT COUNT(*) FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = ?;");
    // Bound as a value here, while the CREATE below needs the name as a quoted identifier.
    count.bindUtf8(name);
    DBResultSet rows;
    bool counted = executeTypeResultQuery(count, rows);
    DBRecord* first = counted ? rows.first() : nullptr;
    // A count that failed also leads to the CREATE. A schema that exists is never created again,
    // so an account without the right to create one can still connect.
    if (!first || first->int64Value(0) < 1) {
        Query create = queryOf("CREATE SCHEMA " + quoteIdentifier(name) +
                               " DEFAULT CHARACTER SET utf8 COLLATE utf8_unicode_ci;");
        if (!executeQueries({create})) {
            reportError(errorCode(), errorMessage().toUtf8(), create);
            return false;
        }
    }
    // The handle is open here: had the count lost it, the CREATE would have failed and returned
    // above.
    if (mysql_select_db(_mysql, name.c_str()) != 0) {
        reportCurrentError(Query());
        return false;
    }
    return true;
}

bool MariaDBAgent::checkConnection() {
    if (!_mysql) return false;
    if (mysql_ping(_mysql) == 0) return true;
    reportCurrentError(Query());
    // Cleared for whatever error the ping met, also for one that `isConnectionError` does not
    // list.
    _connected = 0;
    return false;
}

bool MariaDBAgent::ping() { return checkConnection(); }

void MariaDBAgent::close() {
    if (_mysql) mysql_close(_mysql);
    _mysql = nullptr;
    _connected = 0;
    // Has to fall together with the handle, or `endCall` would close the next connection after its
    // first call.
    _broken = false;
}

bool MariaDBAgent::isConnectionError(int32_t code) {
    // Errors outside this list, such as a duplicate key or a deadlock, leave the connection in
    // use.
    switch (code) {
    case 1053:  // server shutdown in progress
    case 1927:  // connection killed
    case 2002:  // cannot connect through the socket
    case 2003:  // cannot connect to the host
    case 2006:  // server has gone away
    case 2013:  // connection lost during a call (also a read or write that timed out)
    case 2055:  // connection lost, with the system error
        return true;
    default:
        return false;
    }
}

bool MariaDBAgent::beginCall() {
    _statementsCompleted = 0;
    if (_mysql) return true;
    // Uses the code of a lost connection, so a caller that sorts errors with `isConnectionError`
    // treats a missing handle the same way.
    reportError(2006, "not connected", Query());
    return false;
}

void MariaDBAgent::endCall() {
    if (_broken) close();
}

bool MariaDBAgent::endTransaction(bool commit) {
    if (!_mysql) return false;
    if ((commit ? mysql_commit(_mysql) : mysql_rollback(_mysql)) == 0) return true;
    reportCurrentError(Query());
    return false;
}

bool MariaDBAgent::executeQueries(const std::vector<Query>& queries) {
    DruLockGuard guard(_lock);
    if (!beginCall()) return false;
    // An empty list gives false with no error of its own, whereas a list of nothing but empty
    // queries commits and gives true.
    if (queries.empty()) return false;
    bool ok = true;
    for (const Query& query : queries) {
        if (query.isEmpty()) continue;
        if (!executeOne(query)) {
            ok = false;
            break;
        }
        // After a failure this is the number of statements that ran before the failing one, empty
        // ones not counted.
        ++_statementsCompleted;
    }
    // A failed statement rolls back the ones before it, except those the server commits by itself,
    // such as DDL. A commit that fails makes the whole call false, although each statement ran.
    bool ended = endTransaction(ok);
    endCall();
    return ok && ended;
}

// The same transaction as `executeQueries` with fewer round trips, as many statements travel in
// one text. `_statementsCompleted` stays 0 here, so it does not tell which statement failed.
bool MariaDBAgent::executeGroupedQueries(const std::vector<Query>& queries) {
    DruLockGuard guard(_lock);
    if (!beginCall()) return false;
    if (queries.empty()) return false;
    std::string script;
    bool ok = true;
    for (const Query& query : queries) {
        if (query.isEmpty()) continue;
        std::string sql;
        if (!expandQuery(query, sql)) {
            reportError(-1, "bound values do not match the statement's placeholders", query);
            ok = false;
            break;
        }
        // The join below adds the separators. A semicolon left at the end would give two in a row,
        // and the server rejects the empty statement between them.
        while (!sql.empty() && (sql.back() == ';' || static_cast<unsigned char>(sql.back()) <= ' '))
            sql.pop_back();
        if (sql.empty()) continue;
        // With 400 KiB collected and 200 KiB to add, the 400 KiB are sent first. A single
        // statement above the limit still goes out, alone, because the text is empty when it is
        // added. Chunks share the transaction, so a later failure undoes the earlier ones too.
        if (!script.empty() && script.size() + sql.size() > SCRIPT_CHUNK_BYTES) {
            if (!(ok = runScript(script))) break;
            script.clear();
        }
        if (!script.empty()) script += ";\n";
        script += sql;
    }
    if (ok && !script.empty()) ok = runScript(script);
    bool ended = endTransaction(ok);
    endCall();
    return ok && ended;
}

bool MariaDBAgent::runScript(const std::string& script) {
    // Used for reports only: they show the first statement of the text, also when a later one
    // failed. A text with one statement has no separator, and the whole of it is taken.
    Query first = queryOf(script.substr(0, script.find(";\n")));
    if (!sendText(script, first)) return false;
    // No result has two meanings: with a field count of 0 the statement returns no rows, otherwise
    // its rows could not be read.
    if (MYSQL_RES* result = mysql_store_result(_mysql)) {
        mysql_free_result(result);
    } else if (mysql_field_count(_mysql) != 0) {
        reportCurrentError(first);
        return false;
    }
    return drainResults(first);
}

// Rows the statement returns are read and dropped, because with results left unread the next
// command on the connection fails as out of sync.
bool MariaDBAgent::executeOne(const Query& query) {
    if (!runStatement(query)) return false;
    if (MYSQL_RES* result = mysql_store_result(_mysql)) {
        mysql_free_result(result);
    } else if (mysql_field_count(_mysql) != 0) {
        reportCurrentError(query);
        return false;
    }
    return drainResults(query);
}

bool MariaDBAgent::runStatement(const Query& query) {
    std::string sql;
    if (!expandQuery(query, sql)) {
        reportError(-1, "bound values do not match the statement's placeholders", query);
        return false;
    }
    return sendText(sql, query);
}

// Consumes the results of the remaining statements of a multi-statement text; false when
// one of them failed.
bool MariaDBAgent::drainResults(const Query& query) {
    while (mysql_more_results(_mysql)) {
        // The call gives 0 for another result, -1 for none and more than 0 for an error. The
        // server stops at the first statement that fails, so a failure in the second or a later
        // one shows up here.
        if (mysql_next_result(_mysql) > 0) {
            reportCurrentError(query);
            return false;
        }
        if (MYSQL_RES* result = mysql_store_result(_mysql)) mysql_free_result(result);
    }
    return true;
}

bool MariaDBAgent::executeTypeResultQuery(const Query& query, DBResultSet& resultSet) {
    DruLockGuard guard(_lock);
    if (!beginCall()) return false;
    bool ok = fetchTyped(query, resultSet);
    endCall();
    return ok;
}

bool MariaDBAgent::fetchTyped(const Query& query, DBResultSet& resultSet) {
    if (!runStatement(query)) {
        endRead();
        return false;
    }
    // Cleared only once the statement was accepted, so a failed send leaves the caller's earlier
    // rows in place.
    resultSet.clear();
    unsigned columns = mysql_field_count(_mysql);
    MYSQL_RES* result = mysql_store_result(_mysql);
    // A statement without a result set also ends here: it ran and is committed, but the call gives
    // false and reports no error.
    if (!result) {
        if (columns != 0) reportCurrentError(query);
        drainResults(query);
        endRead();
        return false;
    }
    bool ok = fetchTypedRows(result, columns, resultSet);
    mysql_free_result(result);
    // `drainResults` stands before `ok` so that it runs even when the rows failed; the same holds
    // for `endRead` below.
    ok = drainResults(query) && ok;
    return endRead() && ok;
}

bool MariaDBAgent::fetchTypedRows(MYSQL_RES* result, unsigned columns, DBResultSet& resultSet) {
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        // The lengths belong to the row just fetched. They are needed because a value may hold NUL
        // bytes, where a search for the end would stop early.
        unsigned long* lengths = mysql_fetch_lengths(result);
        DBRecord record;
        try {
            for (unsigned i = 0; i < columns; ++i)
                record.addCell(makeCell(mysql_fetch_field_direct(result, i), row[i], lengths[i]));
            resultSet.addRecord(record);
        } catch (const std::bad_alloc&) {
            // No partial result is handed out: when memory runs out, the cells of the current row
            // and the rows collected before it are dropped.
            record.clearCells();
            resultSet.clear();
            return false;
        }
    }
    return true;
}

bool MariaDBAgent::executeStringResultQuery(const Query& query, DBStringRows& rows) {
    DruLockGuard guard(_lock);
    if (!beginCall()) return false;
    bool ok = fetchStrings(query, rows);
    endCall();
    return ok;
}

// Follows the path of `fetchTyped`, but keeps each value as the bytes the server sent, without
// choosing a cell kind.
bool MariaDBAgent::fetchStrings(const Query& query, DBStringRows& rows) {
    if (!runStatement(query)) {
        endRead();
        return false;
    }
    rows.clear();
    unsigned columns = mysql_field_count(_mysql);
    MYSQL_RES* result = mysql_store_result(_mysql);
    if (!result) {
        if (columns != 0) reportCurrentError(query);
        drainResults(query);
        endRead();
        return false;
    }
    fetchStringRows(result, columns, rows);
    mysql_free_result(result);
    bool ok = drainResults(query);
    return endRead() && ok;
}

// A read ends its transaction at once, so the connection holds no snapshot and no table
// locks between calls (which would stall other sessions' DDL and the server's purge).
bool MariaDBAgent::endRead() { return endTransaction(true); }

void MariaDBAgent::fetchStringRows(MYSQL_RES* result, unsigned columns, DBStringRows& rows) {
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        unsigned long* lengths = mysql_fetch_lengths(result);
        std::vector<std::string> texts;
        // One text per column, so positions match the columns; SQL NULL becomes a marker text and
        // an empty value stays empty.
        texts.reserve(columns);
        for (unsigned i = 0; i < columns; ++i)
            texts.push_back(row[i] ? std::string(row[i], lengths[i]) : std::string("<null>"));
        rows.push_back(std::move(texts));
    }
}

bool MariaDBAgent::executeResultPointerQuery(const Query&, void*) { return false; }

bool MariaDBAgent::executeCallbackQuery(const Query&, int32_t, QueryCallback*) { return false; }

void MariaDBAgent::reportCurrentError(const Query& query) {
    if (!_mysql) {
        reportError(-1, std::string(), query);
        return;
    }
    // Read before anything else is sent, because the next library call may replace the handle's
    // error.
    int32_t code = static_cast<int32_t>(mysql_errno(_mysql));
    reportError(code, mysql_error(_mysql), query);
    DBFailureLog::report("call", code, mysql_error(_mysql));
    // The handle is closed when the call ends; until then the call finishes its steps on it.
    if (isConnectionError(code)) {
        _broken = true;
        _connected = 0;
    }
}

std::string MariaDBAgent::literalOf(const DBValue& value) {
    switch (value.kind) {
    case DBValue::Int64:
        return std::to_string(value.int64);
    case DBValue::Uint64:
        return std::to_string(value.uint64);
    case DBValue::Text: {
        // Each byte may become two, and the library adds a NUL: 3 bytes need room for 7.
        std::string escaped(value.bytes.size() * 2 + 1, '\0');
        unsigned long n = mysql_real_escape_string(_mysql, escaped.data(), value.bytes.data(),
                                                   value.bytes.size());
        // The largest unsigned value is the library's sign of failure. An empty string can pass it
        // on to `expandQuery`, as a real literal is never empty: even an empty text gives two
        // quotes.
        if (n == static_cast<unsigned long>(-1)) return std::string();
        escaped.resize(n);
        return "'" + escaped + "'";
    }
    case DBValue::Blob: {
        static const char digits[] = "0123456789ABCDEF";
        std::string hex = "X'";
        // Two digits per byte, the high half first: 0x4A gives 4 and 10, written "4A". Hex needs
        // no escaping and is not touched by the connection's character set.
        for (unsigned char c : value.bytes) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return hex + "'";
    }
    case DBValue::Null:
    default:
        return "NULL";
    }
}

// Walks the text once and puts the next value in place of each question mark that stands in plain
// SQL; those in quotes, backquotes and comments are copied. "a = ? AND b = '?'" with the value 5
// becomes "a = 5 AND b = '?'". On false, `sql` may hold a half-built text and must not be sent.
bool MariaDBAgent::expandQuery(const Query& query, std::string& sql) {
    std::string text = query.sql().toUtf8();
    const std::vector<DBValue>& values = query.values();
    // Without values the text is not scanned, so a question mark in it reaches the server as it
    // stands.
    if (values.empty()) {
        sql = std::move(text);
        return true;
    }
    // Text values are escaped by the connection, so there is no way to build them without a
    // handle.
    if (!_mysql) return false;
    enum State { NORMAL, SINGLE, DOUBLE, BACKQUOTE, LINE_COMMENT, BLOCK_COMMENT } state = NORMAL;
    size_t next = 0;
    sql.clear();
    const size_t n = text.size();
    // Going byte by byte works for UTF-8, because the bytes of a longer character are all above
    // 127 and match none of the marks tested here.
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        char following = i + 1 < n ? text[i + 1] : '\0';
        switch (state) {
        case NORMAL:
            if (c == '?') {
                // More placeholders than values; the opposite case is caught by the final
                // comparison.
                if (next >= values.size()) return false;
                std::string literal = literalOf(values[next++]);
                if (literal.empty()) return false;
                sql += literal;
                continue;
            }
            // Two dashes open a comment only before a blank, a control character or the end of the
            // text, so in "5--?" the question mark is still a placeholder.
            if (c == '\'') state = SINGLE;
            else if (c == '"') state = DOUBLE;
            else if (c == '`') state = BACKQUOTE;
            else if (c == '#') state = LINE_COMMENT;
            else if (c == '-' && following == '-' &&
                     (i + 2 >= n || static_cast<unsigned char>(text[i + 2]) <= ' '))
                state = LINE_COMMENT;
            else if (c == '/' && following == '*') {
                sql += "/*";
                ++i;
                state = BLOCK_COMMENT;
                continue;
            }
            break;
        case SINGLE:
        case DOUBLE:
            // A backslash and the character after it are copied as a pair, so an escaped quote
            // does not end the literal. A doubled quote needs no case of its own: the first closes
            // the literal and the second opens it again.
            if (c == '\\' && i + 1 < n) {
                sql += c;
                sql += text[++i];
                continue;
            }
            if (c == (state == SINGLE ? '\'' : '"')) state = NORMAL;
            break;
        case BACKQUOTE:
            // A backslash has no special meaning between backquotes, so only the mark itself is
            // looked for.
            if (c == '`') state = NORMAL;
            break;
        case LINE_COMMENT:
            if (c == '\n') state = NORMAL;
            break;
        case BLOCK_COMMENT:
            if (c == '*' && following == '/') {
                sql += "*/";
                ++i;
                state = NORMAL;
                continue;
            }
            break;
        }
        sql += c;
    }
    // Values left over are a mismatch too: three values for two placeholders give false.
    return next == values.size();
}

}  // namespace Uvra
