#pragma once
// A thin RAII layer over the SQLite C API: a connection, a prepared statement with bound
// parameters and typed column reads, and the online-backup object. Every value from
// outside a statement's text goes through a bound parameter; this layer offers no way to
// splice a value into SQL text.
//
// Failures are plain `SqlError` values holding SQLite's own message; callers wrap them
// into the database variant of AppError with the wording of their action.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

namespace quvix::database {

struct SqlError {
    int code = 0;
    std::string message;
};

template <class T> using SqlResult = std::expected<T, SqlError>;

// One SQLite value as stored: NULL, integer, real, text or blob.
struct Blob {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Blob&) const = default;
};
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// A text bound without a copy, for statements run many times over texts that outlive them:
// it must live until the statement has run (Statement::reset clears the binding).
struct BorrowedText {
    std::string_view text;
};

enum class OpenMode : std::uint8_t {
    ReadWriteCreate, // read-write, create, URI names, no SQLite mutex (the handle serialises use)
    ReadOnly,        // read-only, no create, no URI names
};

class Statement;
struct StatementCache;

class Connection {
  public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    static SqlResult<Connection> open(const std::filesystem::path& path, OpenMode mode = OpenMode::ReadWriteCreate);
    static SqlResult<Connection> open_in_memory();

    bool is_open() const { return m_db != nullptr; }
    sqlite3* raw() const { return m_db; }

    // Runs one or more statements without parameters.
    SqlResult<void> exec(std::string_view sql);
    SqlResult<Statement> prepare(std::string_view sql);
    // As prepare, for a long statement whose text comes back call after call (a statistic's
    // row read of a few kilobytes parses in about half a millisecond, more than many of
    // them take to run): dropping the Statement resets it, clears its bindings and keeps it
    // with the connection, and the next call with the same text takes it again. A handful
    // are kept; the longest unused goes first.
    SqlResult<Statement> prepare_cached(std::string_view sql);
    // Prepares, binds the values to ?1..?N and runs to the end; returns the changed rows.
    template <class... Args> SqlResult<std::int64_t> execute(std::string_view sql, const Args&... args);

    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    std::string last_error() const;
    bool in_transaction() const; // false while in autocommit mode
    // Path of the file behind the main database; empty for an in-memory database.
    std::string main_file_path() const;

    // Closes explicitly and reports a failure (the destructor closes silently).
    SqlResult<void> close();
    // Closes without copying the write-ahead log back first, for a caller that is about to
    // drop the log (the log stays on disk, still valid for the file).
    SqlResult<void> close_without_checkpoint();

    // Defines the SQL function `name`(haystack, needle) on this connection: 1 when the bytes
    // of `needle` occur in `haystack`, 0 when not, NULL when either is NULL. For UTF-8 text
    // it answers as `instr(haystack, needle) > 0` does, with one memmem pass instead of a
    // comparison at every character, which is what a substring scan over many rows costs.
    SqlResult<void> define_contains_function(const char* name);

  private:
    explicit Connection(sqlite3* db) : m_db(db) {}
    // Finalizes the kept statements; those still in use are finalized when dropped.
    void drop_statement_cache();
    sqlite3* m_db = nullptr;
    std::shared_ptr<StatementCache> m_cache;
};

class Statement {
  public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are 1-based, as in the SQL text (?1, ?2 ...).
    SqlResult<void> bind(int index, std::nullptr_t);
    SqlResult<void> bind(int index, std::int64_t value);
    SqlResult<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    SqlResult<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    SqlResult<void> bind(int index, double value);
    SqlResult<void> bind(int index, std::string_view value);
    SqlResult<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    SqlResult<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    SqlResult<void> bind(int index, BorrowedText value);
    SqlResult<void> bind(int index, const Blob& value);
    SqlResult<void> bind(int index, const SqlValue& value);
    template <class T> SqlResult<void> bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, nullptr);
        return bind(index, *value);
    }
    template <class... Args> SqlResult<void> bind_all(const Args&... args) {
        int index = 0;
        SqlResult<void> result;
        ((result ? (void)(result = bind(++index, args)) : (void)0), ...);
        return result;
    }

    // Advances one row: true when a row is available, false when the statement is done.
    SqlResult<bool> step();
    // Steps to the end, ignoring rows.
    SqlResult<void> run();
    void reset();

    int column_count() const;
    // The number of parameters the statement's text names (the largest ?N).
    int parameter_count() const;
    bool is_null(int index) const;
    // The storage class of the current row's column, as SQLite names it.
    int column_type(int index) const;
    SqlValue value(int index) const;

    // Strict reads: a column of another storage class is an error (like a bad row), so
    // that reads stop at the first bad row instead of returning converted garbage.
    SqlResult<std::string> text(int index) const;
    SqlResult<std::optional<std::string>> optional_text(int index) const;
    // The text where SQLite holds it, valid until the statement steps or is reset: a large
    // value read to be parsed is not copied first.
    SqlResult<std::string_view> text_view(int index) const;
    SqlResult<std::int64_t> integer(int index) const;
    SqlResult<std::optional<std::int64_t>> optional_integer(int index) const;
    SqlResult<double> real(int index) const;
    SqlResult<bool> boolean(int index) const;

    // Lenient reads: whatever SQLite converts the value to.
    std::string text_or_empty(int index) const;
    std::int64_t integer_or_zero(int index) const;

    sqlite3_stmt* raw() const { return m_stmt; }

  private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : m_stmt(stmt), m_db(db) {}
    SqlError error(int rc) const;
    SqlError type_error(int index, const char* expected) const;
    // Hands the statement back to its connection's cache, or finalizes it.
    void release();

    sqlite3_stmt* m_stmt = nullptr;
    sqlite3* m_db = nullptr;
    std::shared_ptr<StatementCache> m_home; // set for a statement of prepare_cached
};

template <class... Args> SqlResult<std::int64_t> Connection::execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if constexpr (sizeof...(Args) > 0) {
        auto bound = stmt->bind_all(args...);
        if (!bound) return std::unexpected(bound.error());
    }
    auto ran = stmt->run();
    if (!ran) return std::unexpected(ran.error());
    return changes();
}

// The online-backup object from one connection's main database into another's.
class OnlineBackup {
  public:
    ~OnlineBackup();
    OnlineBackup(OnlineBackup&& other) noexcept;
    OnlineBackup& operator=(OnlineBackup&&) = delete;
    OnlineBackup(const OnlineBackup&) = delete;

    static SqlResult<OnlineBackup> create(Connection& destination, Connection& source);
    // One step of `pages` pages (-1: all); the raw SQLite result code.
    int step(int pages);
    void finish();
    static std::string error_text(int code);

  private:
    OnlineBackup(sqlite3_backup* backup) : m_backup(backup) {}
    sqlite3_backup* m_backup = nullptr;
};

// SQLite's result codes this layer's callers need to name.
inline constexpr int kSqliteOk = 0;
inline constexpr int kSqliteBusy = 5;
inline constexpr int kSqliteLocked = 6;
inline constexpr int kSqliteDone = 101;

} // namespace quvix::database
