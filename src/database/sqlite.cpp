/*
 * Wraps SQLite handles in move-only owners and turns result codes into SqlError values that carry
 * SQLite's message. A connection prepares statements; these are bound, stepped and read column by
 * column, and give their handle up when dropped. A statement from prepare_cached shares a
 * StatementCache with its connection: dropping it puts the handle back for reuse while the cache
 * is open, and finalizes it otherwise. The connection therefore closes the cache before its own
 * handle. An SQL substring function and an online backup work on the same connection handles.
 */
#include "database/sqlite.h"

#include <sqlite3.h>

#include "core/text/unicode.h"
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace quvix::database {

namespace {

// Copies the message into the SqlError, so call it before the handle is closed or used again:
// SQLite owns the text and replaces it on later calls. A null db, as after an open that could not
// allocate a handle, falls back to the generic text for rc.
SqlError connection_error(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return SqlError{rc, msg ? msg : sqlite3_errstr(rc)};
}

const char* storage_class_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    case SQLITE_BLOB:
        return "Blob";
    default:
        return "Null";
    }
}

} // namespace

// Statements of prepare_cached not in use, oldest use first. Shared with the statements
// handed out, so that one dropped after its connection closed finds the cache closed.
struct StatementCache {
    // Upper bound on idle handles. Statements in use are not counted, because prepare_cached takes
    // them out of the list.
    static constexpr std::size_t kKept = 8;
    std::vector<sqlite3_stmt*> idle;
    // Turns false once, when the connection drops the cache. Statements still in use see it
    // through their shared pointer and finalize themselves instead of returning.
    bool open = true;
};

// ---- Connection ----------------------------------------------------------------------

Connection::~Connection() {
    // Idle statements go first. sqlite3_close_v2 accepts statements that are still in use and
    // frees the connection once the last of them is finalized.
    drop_statement_cache();
    if (m_db) sqlite3_close_v2(m_db);
}

// The sqlite3 handle keeps its address, so statements prepared earlier stay usable after the move.
// The source is left with neither handle nor cache, and its destructor does nothing.
Connection::Connection(Connection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_cache(std::move(other.m_cache)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    // Self-assignment must be skipped, or the connection would close the very handle it is about
    // to keep.
    if (this != &other) {
        drop_statement_cache();
        if (m_db) sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
        m_cache = std::move(other.m_cache);
    }
    return *this;
}

void Connection::drop_statement_cache() {
    if (!m_cache) return;
    for (sqlite3_stmt* stmt : m_cache->idle) sqlite3_finalize(stmt);
    m_cache->idle.clear();
    // Marks the cache closed for statements still holding it. Resetting the pointer afterwards
    // lets a later prepare_cached start a new cache.
    m_cache->open = false;
    m_cache.reset();
}

SqlResult<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
    int flags = mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY
                                           : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
    // Without SQLite's own mutex, a connection and its statements must not be used by two threads
    // at the same time.
    flags |= SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(core::text::path_to_utf8(path).c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle that holds the message, so the error is read
        // first and the handle closed after. Closing a null handle is a no-op.
        SqlError err = connection_error(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(err));
    }
    // With extended codes off, calls report primary codes that compare directly with constants
    // such as kSqliteBusy: a busy recovery gives 5, not 261 (5 + 256).
    sqlite3_extended_result_codes(db, 0);
    return Connection(db);
}

SqlResult<Connection> Connection::open_in_memory() {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        SqlError err = connection_error(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(err));
    }
    return Connection(db);
}

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so the mask keeps the top two bits and compares
// them with 10.
bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// instr steps through text one character at a time: after a lead byte (0xC0 and up) it skips
// the continuation bytes that follow. A needle that begins like a character (any valid UTF-8)
// can only match where a step lands, so the first byte match is the answer. Only a needle
// that begins with a continuation byte needs the landing rule: a continuation byte is a step
// unless the nearest byte before it that is not one is a lead byte.
bool contains_as_instr(std::string_view haystack, std::string_view needle) {
    // The needle must not be empty, since its first byte is read below; sql_contains answers that
    // case before calling.
    std::size_t at = haystack.find(needle);
    if (at == std::string_view::npos || !utf8_continuation(needle[0])) return at != std::string_view::npos;
    // Trying again from at + 1 also finds overlapping matches. For the needle A9, the haystack C3
    // A9 matches at 1, but the byte before it is a lead byte, so that match is rejected and the
    // result is false. In 41 A9 the byte before is plain ASCII, so the result is true.
    for (; at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
        std::size_t back = at;
        while (back > 0 && utf8_continuation(haystack[back - 1])) --back;
        // When back is 0, the continuation bytes reach the start of the text with no lead byte to
        // absorb them, so each one is a step.
        if (back == 0 || static_cast<unsigned char>(haystack[back - 1]) < 0xC0) return true;
    }
    return false;
}

// Registered with exactly two arguments, so SQLite refuses other counts and args[0] and args[1]
// exist.
void sql_contains(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // Text values are read as text (no conversion for a TEXT column); their bytes decide.
    const auto* haystack = sqlite3_value_text(args[0]);
    // The size is asked for after the text, because reading the text may convert the value and
    // change its length. The needle follows the same order.
    const int haystack_bytes = sqlite3_value_bytes(args[0]);
    const auto* needle = sqlite3_value_text(args[1]);
    const int needle_bytes = sqlite3_value_bytes(args[1]);
    // An empty needle is found in every non-NULL haystack, as instr returns 1 for it. Testing the
    // size before the pointers keeps that answer even if a pointer is null.
    if (needle_bytes == 0) {
        sqlite3_result_int(context, 1);
        return;
    }
    if (haystack == nullptr || needle == nullptr) {
        sqlite3_result_int(context, 0);
        return;
    }
    // find looks for the needle's first byte with memchr and compares only there.
    const std::string_view in(reinterpret_cast<const char*>(haystack), static_cast<std::size_t>(haystack_bytes));
    const std::string_view what(reinterpret_cast<const char*>(needle), static_cast<std::size_t>(needle_bytes));
    sqlite3_result_int(context, contains_as_instr(in, what) ? 1 : 0);
}

} // namespace

SqlResult<void> Connection::define_contains_function(const char* name) {
    // Deterministic lets SQLite reuse a result for equal arguments; innocuous permits the function
    // in views and triggers even where the schema is not trusted. The function belongs to this
    // connection, so each new connection has to define it again.
    int rc = sqlite3_create_function_v2(m_db, name, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                        sql_contains, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(connection_error(m_db, rc));
    return {};
}

SqlResult<void> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    std::string text(sql);
    char* errmsg = nullptr;
    // Statements run in order until one fails. Those before it keep their effect unless the caller
    // has wrapped them in a transaction.
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &errmsg);
    if (rc != SQLITE_OK) {
        SqlError err{rc, errmsg ? errmsg : sqlite3_errstr(rc)};
        // The message was allocated by SQLite and is freed here, after SqlError has taken its
        // copy.
        sqlite3_free(errmsg);
        return std::unexpected(std::move(err));
    }
    return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The size is passed, so the text needs no terminator. Only the first statement in it is
    // compiled, and a null tail pointer means the rest is not reported.
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(connection_error(m_db, rc));
    }
    // Blank or comment-only text compiles successfully to a null statement, so it is turned into
    // an error here and callers never receive a Statement without a handle.
    if (!stmt) return std::unexpected(SqlError{SQLITE_MISUSE, "empty SQL statement"});
    return Statement(stmt, m_db);
}

SqlResult<Statement> Connection::prepare_cached(std::string_view sql) {
    if (m_cache) {
        auto& idle = m_cache->idle;
        // Searches from the most recently returned handle. The text must match byte for byte, so a
        // different space or letter case is a miss.
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
            const char* text = sqlite3_sql(*it);
            if (text && std::string_view(text) == sql) {
                sqlite3_stmt* stmt = *it;
                // The base of a reverse iterator lies one past its element, so it is advanced once
                // to erase the match itself. Taking it off the list keeps one handle from serving
                // two callers: a second request for the same text while this one is in use
                // prepares another.
                idle.erase(std::next(it).base());
                Statement out(stmt, m_db);
                out.m_home = m_cache;
                return out;
            }
        }
    }
    auto prepared = prepare(sql);
    if (!prepared) return prepared;
    if (!m_cache) m_cache = std::make_shared<StatementCache>();
    // Setting the home is what sends the handle to the cache on release; a statement from plain
    // prepare has none and is finalized.
    prepared->m_home = m_cache;
    return prepared;
}

// Counts the rows of the latest completed INSERT, UPDATE or DELETE; other statements leave the
// number as it was.
std::int64_t Connection::changes() const { return sqlite3_changes64(m_db); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }
std::string Connection::last_error() const { return sqlite3_errmsg(m_db); }
// Autocommit is off between BEGIN and the COMMIT or ROLLBACK that ends it.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(m_db) == 0; }

std::string Connection::main_file_path() const {
    const char* name = sqlite3_db_filename(m_db, "main");
    return name ? std::string(name) : std::string();
}

SqlResult<void> Connection::close() {
    if (!m_db) return {};
    // Unlike sqlite3_close_v2, sqlite3_close refuses with a busy code while statements remain, so
    // the idle ones must be finalized first or they would block it.
    drop_statement_cache();
    int rc = sqlite3_close(m_db);
    if (rc != SQLITE_OK) {
        SqlError err = connection_error(m_db, rc);
        // Busy statements or backups: let SQLite finish the close when they end.
        sqlite3_close_v2(m_db);
        // Cleared on failure too: the handle now belongs to SQLite's deferred close, and the
        // destructor must not close it again.
        m_db = nullptr;
        return std::unexpected(std::move(err));
    }
    m_db = nullptr;
    return {};
}

SqlResult<void> Connection::close_without_checkpoint() {
    if (!m_db) return {};
    // If the setting is refused, the connection stays open and usable. The setting has to come
    // before the close, which is when the checkpoint would run.
    if (int rc = sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); rc != SQLITE_OK)
        return std::unexpected(connection_error(m_db, rc));
    return close();
}

// ---- Statement -----------------------------------------------------------------------

Statement::~Statement() { release(); }

Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_db(std::exchange(other.m_db, nullptr)),
      m_home(std::move(other.m_home)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_db = std::exchange(other.m_db, nullptr);
        m_home = std::move(other.m_home);
    }
    return *this;
}

void Statement::release() {
    // Emptying both members first makes a second release a no-op, and the local pointer keeps the
    // cache alive until the handle is dealt with.
    sqlite3_stmt* stmt = std::exchange(m_stmt, nullptr);
    std::shared_ptr<StatementCache> home = std::move(m_home);
    if (!stmt) return;
    if (!home || !home->open) {
        sqlite3_finalize(stmt);
        return;
    }
    // Reset, a kept statement holds no read snapshot and no lock of the database.
    sqlite3_reset(stmt);
    // A reset keeps bound values, so they are cleared separately; the next user starts with NULL
    // parameters and no pointer to borrowed text remains.
    sqlite3_clear_bindings(stmt);
    auto& idle = home->idle;
    // The front is the handle returned longest ago. With 8 idle, a ninth return finalizes the
    // front and appends itself, leaving 8.
    if (idle.size() >= StatementCache::kKept) {
        sqlite3_finalize(idle.front());
        idle.erase(idle.begin());
    }
    idle.push_back(stmt);
}

SqlError Statement::error(int rc) const { return connection_error(m_db, rc); }

SqlError Statement::type_error(int index, const char* expected) const {
    (void)expected;
    // Column indexes start at 0, unlike parameter indexes. A text value in column 2 named size
    // gives "Invalid column type Text at index: 2, name: size".
    const char* name = sqlite3_column_name(m_stmt, index);
    return SqlError{SQLITE_MISMATCH, std::string("Invalid column type ") +
                                         storage_class_name(sqlite3_column_type(m_stmt, index)) +
                                         " at index: " + std::to_string(index) + ", name: " + (name ? name : "")};
}

// Expands to a whole function body: both paths return, so nothing may follow it in a bind.
#define QUVIX_BIND_CHECK(call)                                                                                         \
    do {                                                                                                               \
        int rc_ = (call);                                                                                              \
        if (rc_ != SQLITE_OK) return std::unexpected(error(rc_));                                                      \
        return {};                                                                                                     \
    } while (0)

SqlResult<void> Statement::bind(int index, std::nullptr_t) { QUVIX_BIND_CHECK(sqlite3_bind_null(m_stmt, index)); }
SqlResult<void> Statement::bind(int index, std::int64_t value) {
    QUVIX_BIND_CHECK(sqlite3_bind_int64(m_stmt, index, value));
}
SqlResult<void> Statement::bind(int index, double value) {
    QUVIX_BIND_CHECK(sqlite3_bind_double(m_stmt, index, value));
}
SqlResult<void> Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
    // away at once.
    QUVIX_BIND_CHECK(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
SqlResult<void> Statement::bind(int index, BorrowedText value) {
    QUVIX_BIND_CHECK(
        sqlite3_bind_text64(m_stmt, index, value.text.data(), value.text.size(), SQLITE_STATIC, SQLITE_UTF8));
}
SqlResult<void> Statement::bind(int index, const Blob& value) {
    QUVIX_BIND_CHECK(sqlite3_bind_blob64(m_stmt, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT));
}
#undef QUVIX_BIND_CHECK

SqlResult<void> Statement::bind(int index, const SqlValue& value) {
    // The alternative held by the variant picks the overload, so nullptr binds NULL and a string
    // goes through the copying text bind.
    return std::visit([&](const auto& v) -> SqlResult<void> { return bind(index, v); }, value);
}

SqlResult<bool> Statement::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error(rc));
}

SqlResult<void> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

void Statement::reset() {
    // The result is ignored because sqlite3_reset repeats the error of the last step, which step
    // has already returned.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::column_count() const { return sqlite3_column_count(m_stmt); }
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(m_stmt); }

bool Statement::is_null(int index) const { return sqlite3_column_type(m_stmt, index) == SQLITE_NULL; }
int Statement::column_type(int index) const { return sqlite3_column_type(m_stmt, index); }

SqlValue Statement::value(int index) const {
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, index));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, index);
    case SQLITE_TEXT:
        return text_or_empty(index);
    case SQLITE_BLOB: {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, index));
        int n = sqlite3_column_bytes(m_stmt, index);
        Blob blob;
        // SQLite gives a null pointer for a zero-length blob. It becomes an empty Blob, distinct
        // from the nullptr that stands for NULL.
        if (data && n > 0) blob.bytes.assign(data, data + n);
        return blob;
    }
    default:
        return nullptr;
    }
}

SqlResult<std::string> Statement::text(int index) const {
    // The type is tested before the value is read, since a read may convert the column and make
    // its type meaningless afterwards. The other strict reads keep this order.
    if (sqlite3_column_type(m_stmt, index) != SQLITE_TEXT) return std::unexpected(type_error(index, "Text"));
    return text_or_empty(index);
}

SqlResult<std::string_view> Statement::text_view(int index) const {
    if (sqlite3_column_type(m_stmt, index) != SQLITE_TEXT) return std::unexpected(type_error(index, "Text"));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    const int size = sqlite3_column_bytes(m_stmt, index);
    return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

SqlResult<std::optional<std::string>> Statement::optional_text(int index) const {
    int type = sqlite3_column_type(m_stmt, index);
    if (type == SQLITE_NULL) return std::optional<std::string>();
    if (type != SQLITE_TEXT) return std::unexpected(type_error(index, "Text"));
    return std::optional<std::string>(text_or_empty(index));
}

SqlResult<std::int64_t> Statement::integer(int index) const {
    if (sqlite3_column_type(m_stmt, index) != SQLITE_INTEGER) return std::unexpected(type_error(index, "Integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, index));
}

SqlResult<std::optional<std::int64_t>> Statement::optional_integer(int index) const {
    int type = sqlite3_column_type(m_stmt, index);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>();
    if (type != SQLITE_INTEGER) return std::unexpected(type_error(index, "Integer"));
    return std::optional<std::int64_t>(sqlite3_column_int64(m_stmt, index));
}

SqlResult<double> Statement::real(int index) const {
    int type = sqlite3_column_type(m_stmt, index);
    // Integers are accepted because widening is a plain numeric conversion: a stored 3 reads as
    // 3.0. Text and NULL are errors.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(type_error(index, "Real"));
    return sqlite3_column_double(m_stmt, index);
}

SqlResult<bool> Statement::boolean(int index) const {
    // Goes through the strict integer read, so NULL is an error, not false; a stored 2 is true.
    auto v = integer(index);
    if (!v) return std::unexpected(v.error());
    return *v != 0;
}

std::string Statement::text_or_empty(int index) const {
    // The text is fetched before its size, so the size belongs to the converted form. An integer
    // 42 gives "42", and NULL gives an empty string.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    int n = sqlite3_column_bytes(m_stmt, index);
    return data ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// SQLite converts here: NULL and "abc" give 0, "12abc" gives 12.
std::int64_t Statement::integer_or_zero(int index) const { return sqlite3_column_int64(m_stmt, index); }

// ---- OnlineBackup --------------------------------------------------------------------

OnlineBackup::~OnlineBackup() { finish(); }

OnlineBackup::OnlineBackup(OnlineBackup&& other) noexcept : m_backup(std::exchange(other.m_backup, nullptr)) {}

SqlResult<OnlineBackup> OnlineBackup::create(Connection& destination, Connection& source) {
    sqlite3_backup* backup = sqlite3_backup_init(destination.raw(), "main", source.raw(), "main");
    // SQLite records a failed backup start on the destination connection, so both code and message
    // are read from there.
    if (!backup) return std::unexpected(connection_error(destination.raw(), sqlite3_errcode(destination.raw())));
    return OnlineBackup(backup);
}

// The backup must still be unfinished. kSqliteOk means pages remain, kSqliteDone means the copy is
// complete, and busy or locked can be tried again.
int OnlineBackup::step(int pages) { return sqlite3_backup_step(m_backup, pages); }

void OnlineBackup::finish() {
    // The pointer is cleared as it is handed over, so the destructor may follow an explicit
    // finish. Finishing before the copy is complete rolls back the destination's write.
    if (m_backup) sqlite3_backup_finish(std::exchange(m_backup, nullptr));
}

std::string OnlineBackup::error_text(int code) { return sqlite3_errstr(code); }

} // namespace quvix::database
