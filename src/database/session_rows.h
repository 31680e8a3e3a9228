#pragma once
// The one writer of session-usage rows: every client's importer hands it the entries it parsed
// from its own logs, and it writes them as request-log rows in one transaction per batch.
//
// How an importer uses it (entries in, counts out):
//   1. Describe the client's rows once, as a constant SessionRowSource: app type, data source,
//      how an entry already written is recognised (SessionRowDedup), the cost multiplier text
//      and input-token semantics its rows carry, how its models are priced.
//   2. For each batch (a file, a session): `auto writer = TRY(SessionRowWriter::begin(db,
//      source, prices))` takes the database (held until commit or drop: read the files first)
//      and opens a transaction. `prices` (a SessionRowPrices the importer keeps for its whole
//      run) remembers the price of each model.
//   3. `TRY(writer.add(row))` for each entry, in log order: one SessionRow with named fields.
//      The answer says whether the row counts imported or skipped; the writer keeps the counts.
//      A source whose failed rows are passed over one by one (SessionRowFailure::skip_row)
//      reads them from failed_rows() after a flush().
//      A source with `refresh_known` gets `known` for an entry it wrote before, and settles it
//      with `stored`/`update` (a client that corrects its own rows later) or `skip`.
//   4. `TRY(writer.save_cursor(cursor))` for the file's session_log_sync row, in the same
//      transaction, so rows and cursor land together or not at all.
//   5. `TRY(writer.commit())` returns the batch's counts (imported, skipped, suspected
//      duplicates) as a SessionSyncResult to merge; a writer dropped without it rolls
//      everything back.
// A first import in bulk lets the insert tell a new entry from a known one
// (SessionRowDedup::insert_decides), and a client that looks at each row the insert added (a
// suspected duplicate of another) gives a SessionRowHook to begin(). A client whose parsed
// entries outlive the batch's next flush hands them over without a copy (add_borrowed).
// New rows are held and inserted several to a statement, which is why `stored`, `update`,
// `fill_timing` and `savepoint` insert the held rows first: a client step that reads the table sees every row
// added before it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "database/request_cost.h"
#include "database/session_ledger.h"

namespace quvix::database {

// How an entry already written is told from a new one.
enum class SessionRowDedup : std::uint8_t {
    // The request id already in the log, or a successful proxy row of the same usage
    // (duplicate_proxy_log_exists), stands for the entry.
    logged_or_proxy,
    // The request id already in the log stands for the entry.
    logged,
    // The entry's request id in session_usage_dedup (its semantic id the request id unless the
    // row gives one): an entry the ledger did not know counts imported, whatever the log holds.
    ledger,
    // session_usage_dedup by request id, then by semantic id (an entry with an id of its own
    // is matched only by one that had none); a new entry counts imported when its row is added.
    ledger_semantic,
    // A successful proxy row of the same usage stands for the entry, as with logged_or_proxy;
    // otherwise the insert itself tells: a row the log holds under the id already makes it add
    // nothing, and the entry counts skipped. One look-up a row fewer than logged_or_proxy, for
    // first imports in bulk, where nearly every entry is new. add()'s `imported` then says only
    // that the row is held: the counts and the hook learn what its insert did.
    insert_decides,
};

// What a row that cannot be written does to its batch.
enum class SessionRowFailure : std::uint8_t {
    // The batch fails and is rolled back whole: its file is read again next time.
    fail_batch,
    // The row alone is passed over, counted skipped and listed in failed_rows(); the batch goes
    // on (unless the failure ended the transaction).
    skip_row,
};

struct SessionRowSource {
    std::string_view app_type{};    // "gemini"
    std::string_view data_source{}; // "gemini_session"; also session_usage_dedup's data_source
    SessionRowDedup dedup = SessionRowDedup::logged_or_proxy;
    // The client's rows as they have always been written: the multiplier text ("1" or "1.0")
    // and input_token_semantics (0 when the client leaves it to the column's default).
    std::string_view cost_multiplier = "1.0";
    std::int64_t input_token_semantics = 0;
    // A model without a price is priced, failing that, by the text after its first ":" (a
    // provider prefix the pricing table does not know); the row's pricing_model then names it.
    bool price_after_colon = false;
    // With a ledger or `logged`: an entry the ledger knew (the log held) is answered `known`
    // and left to the client (stored/update/skip) instead of counted skipped.
    bool refresh_known = false;
    // With insert_decides: an entry whose id the log holds already is settled against the
    // stored row instead of counted skipped. A row of another source under the id is left as
    // it is; a stored row with fewer output tokens (written while its response was unfinished)
    // is completed with the entry's counts and costs, or removed when a proxy row stands for
    // the entry; any other keeps its counts and only takes the longer latency and a first-token
    // time it lacked. An id given twice is settled, the second time, against the first. While
    // the proxy logged rows for the client, the stored row is read before the proxy's twin is
    // asked for (one may stand for the other).
    bool complete_unfinished = false;
    SessionRowFailure on_failure = SessionRowFailure::fail_batch;
    // The wording of a failed insert and of a failed ledger entry, as the client's errors have
    // always read: a prefix before the database's text ("" for that text alone).
    std::string_view insert_failure{};
    std::string_view ledger_failure{};
    // A failed look-up in the ledger, when the client words it apart from a failed entry
    // ("": as ledger_failure).
    std::string_view ledger_query_failure{};
    // A failed BEGIN and a failed COMMIT of the batch, when the client words them ("": "启动" or
    // "提交", the app and "会话用量失败: " before the database's text).
    std::string_view begin_failure{};
    std::string_view commit_failure{};
    // A failed look-up in the request log (whether it holds an id, which rows an insert added,
    // complete_unfinished's stored row), and complete_unfinished's failed latency update,
    // completing update and removal of a stored row, when the client words them ("": "查询",
    // "更新", "补全" or "删除", the app and "会话用量失败: " before the database's text).
    std::string_view query_failure{};
    std::string_view timing_failure{};
    std::string_view complete_failure{};
    std::string_view remove_failure{};
};

// The five cost texts of a row, "0" when unpriced.
struct SessionRowCosts {
    std::string input = "0", output = "0", cache_read = "0", cache_creation = "0", total = "0";
    bool operator==(const SessionRowCosts&) const = default;
};

// One request-log row as an importer gives it. What the source fixes (app type, data source,
// multiplier, semantics) is not repeated here.
struct SessionRow {
    std::string request_id{};
    std::string provider_id{};                  // "_gemini_session"
    std::optional<std::string> provider_type{}; // none: the source's data source
    std::string model{};
    std::optional<std::string> request_model{}; // none: the model
    std::optional<std::string> pricing_model{}; // NULL unless given (or found by price_after_colon)
    TokenCounts counts{};
    // A cost the client's log reported itself: written as given instead of pricing the model.
    std::optional<SessionRowCosts> cost{};
    std::int64_t latency_ms = 0;
    std::optional<std::int64_t> first_token_ms{};
    std::int64_t status_code = 200;
    std::optional<std::string> error_message{};
    std::optional<std::string> session_id{};
    std::int64_t created_at = 0; // Unix seconds
    // For the ledgers: the id the same usage has however it was logged (none: the request id),
    // and whether the entry had an id of its own.
    std::optional<std::string> semantic_id{};
    bool has_entry_id = true;
};

// A request-log row whose texts belong to the client (add_borrowed), and the form in which the
// writer holds every row until its insert: the fields of a SessionRow, none of them copied.
struct SessionRowView {
    std::string_view request_id{};
    std::string_view provider_id{};
    std::optional<std::string_view> provider_type{};
    std::string_view model{};
    std::optional<std::string_view> request_model{};
    std::optional<std::string_view> pricing_model{};
    TokenCounts counts{};
    const SessionRowCosts* cost = nullptr; // none: priced by the writer
    std::int64_t latency_ms = 0;
    std::optional<std::int64_t> first_token_ms{};
    std::int64_t status_code = 200;
    std::optional<std::string_view> error_message{};
    std::optional<std::string_view> session_id{};
    std::int64_t created_at = 0;
};

// `imported` is the outcome of a row the writer holds for its next insert: of a source that
// passes over a failed row, one that then fails is counted skipped instead and listed in
// failed_rows().
enum class SessionRowOutcome : std::uint8_t { imported, skipped, known };

// A row passed over (SessionRowFailure::skip_row) and why.
struct SessionRowFailed {
    std::string request_id;
    AppError error;
};

// One session_log_sync row as a batch leaves it. The row is replaced whole: what is not given
// here is NULL afterwards (the line-count cursor clears a byte offset, fingerprint and state).
struct SessionCursorRow {
    std::string key{};
    std::int64_t last_modified = 0;
    std::int64_t last_line_offset = 0;
    std::optional<std::int64_t> last_byte_offset{};
    std::optional<std::int64_t> last_tail_fingerprint{};
    std::optional<std::string> parser_state{};
    // None: the moment it is saved. A client that packs a state of its own into it gives it.
    std::optional<std::int64_t> last_synced_at{};
};

// What the log holds of a row written before (stored).
struct StoredSessionRow {
    std::string model{};
    std::string request_model{}; // the model when the row has none
    std::string cost_multiplier{};
    TokenCounts counts{};
    std::string total_cost{};
    std::int64_t latency_ms = 0;
    std::optional<std::int64_t> first_token_ms{};
    std::int64_t created_at = 0;
};

// The columns of a stored row to set (update); those left empty keep their value.
struct SessionRowUpdate {
    std::optional<std::string> model{};
    std::optional<std::string> request_model{};
    std::optional<TokenCounts> counts{};
    std::optional<SessionRowCosts> cost{};
    std::optional<std::int64_t> latency_ms{};
    std::optional<std::optional<std::int64_t>> first_token_ms{};
    std::optional<std::int64_t> created_at{};
};

// The prices of the models of one run, each looked up once.
class SessionRowPrices {
  public:
    // The prices of `model` under the source's rule, and the name they were found under when
    // that is not the model itself.
    struct Found {
        std::optional<ModelPrices> prices{};
        std::optional<std::string> pricing_model{};
    };
    const Found& lookup(Connection& conn, const SessionRowSource& source, const std::string& model);

  private:
    std::unordered_map<std::string, std::optional<ModelPrices>> m_prices;
    std::unordered_map<std::string, Found> m_found;
    std::optional<ModelPrices> prices_of(Connection& conn, const std::string& name);
};

// The cost texts of `counts` at `prices` times `multiplier`, cached tokens counted as the
// client counts them.
SessionRowCosts session_row_costs(const SessionRowSource& source, const TokenCounts& counts, const ModelPrices& prices,
                                  const CostDecimal& multiplier);

// What a client does beside the writer as its rows go in (SessionRowDedup::insert_decides).
class SessionRowHook {
  public:
    virtual ~SessionRowHook() = default;
    // Whether inserted() reads the request log: the rows then go in one to a statement, so
    // that each sees the rows added before it and none after.
    virtual bool reads_log() const = 0;
    // Whether inserted() is told of the rows at all: a hook that follows only the batch's end
    // says no.
    virtual bool told_of_rows() const { return true; }
    // A row its insert added, in the order the rows were added, inside the transaction: true
    // counts it a suspected duplicate. A failure is the row's, as a failed insert is.
    virtual Result<bool> inserted(Connection& conn, const SessionRowView& row) = 0;
    // The batch's end, committed or rolled back, the connection still held.
    virtual void ended(Connection& conn, bool committed) = 0;
};

class SessionRowWriter {
  public:
    // Takes the database and opens a transaction for one batch. `hook`, when given, outlives
    // the writer.
    static Result<SessionRowWriter> begin(DatabaseHandle& db, const SessionRowSource& source, SessionRowPrices& prices,
                                          SessionRowHook* hook = nullptr);
    // The same on the database already taken, for a client that tells a failure to take it
    // from a failed BEGIN.
    static Result<SessionRowWriter> begin(DatabaseHandle::Lock lock, const SessionRowSource& source,
                                          SessionRowPrices& prices, SessionRowHook* hook = nullptr);
    SessionRowWriter(SessionRowWriter&&) noexcept;
    SessionRowWriter& operator=(SessionRowWriter&&) = delete;
    SessionRowWriter(const SessionRowWriter&) = delete;
    ~SessionRowWriter(); // rolls back unless committed

    Result<SessionRowOutcome> add(const SessionRow& row);
    Result<SessionRowOutcome> add(SessionRow&& row);
    // The same without a copy, for a source whose rows carry no ledger ids: the row's texts
    // and costs must live until the held rows are inserted (the next flush, commit, or a call
    // that inserts them first) or the batch is rolled back.
    Result<SessionRowOutcome> add_borrowed(const SessionRowView& row);
    // A known entry the client leaves as it is: counted skipped.
    void skip();
    // Whether the source's ledger has an entry under `request_id` (a ledger source's look-up
    // before it reads what it needs for a batch).
    Result<bool> in_ledger(std::string_view request_id);
    // The row written before under `request_id` by this source, if the log still has it.
    Result<std::optional<StoredSessionRow>> stored(std::string_view request_id);
    // Sets columns of this source's row `request_id`: counted imported when it changed a row,
    // skipped otherwise.
    Result<bool> update(std::string_view request_id, const SessionRowUpdate& update);
    // The cost texts of `counts` for `model`, priced under the source's rule.
    SessionRowCosts costs(const std::string& model, const TokenCounts& counts, const CostDecimal& multiplier);
    // The same, none when the model has no price (for a client that then costs a row itself).
    std::optional<SessionRowCosts> costs_if_priced(const std::string& model, const TokenCounts& counts,
                                                   const CostDecimal& multiplier);
    Result<void> save_cursor(const SessionCursorRow& cursor);
    // The session_log_sync row of `key` as this batch sees it (what save_cursor saved in it
    // included), for a client that keeps its cursor in the database only.
    Result<std::optional<SyncCursor>> cursor(std::string_view key);
    // Gives this batch's row `request_id` the timings its log learnt after the row was written,
    // when the row has none yet (a latency of 0); a row that has them keeps them. Not counted:
    // the row was counted when it was added. A failure is the database's own text.
    Result<void> fill_timing(std::string_view request_id, std::int64_t latency_ms,
                             std::optional<std::int64_t> first_token_ms);
    // A savepoint inside the batch's transaction, not begun yet, the held rows inserted first: a
    // client that keeps a part of the batch (one file's rows with its cursor) together.
    Result<std::unique_ptr<Savepoint>> savepoint(std::string_view name);
    // The prices of `model` as the pricing table names it (lookup_model_prices), for a client
    // that keys and caches them under its own rule. The held rows cannot change them.
    std::optional<ModelPrices> model_prices(std::string_view model);
    // Whether the proxy logged a Grok Build request near `created_at`
    // (grok_takeover_active_near): rows no session source writes, which the held rows cannot
    // change.
    Result<bool> grok_takeover_active_near(std::int64_t created_at);
    // Inserts the held rows now (add, stored, update, savepoint and commit do when they need).
    // Should it fail, the held rows are gone with the batch's part that failed.
    Result<void> flush();
    // The rows passed over so far; flush() first to know of every row added.
    const std::vector<SessionRowFailed>& failed_rows() const;
    // The counts so far; flush() first to count every row added.
    const SessionSyncResult& counts() const;
    // Whether the batch's transaction was begun and not ended, and whether SQLite still has it
    // (some failures, a full disk for one, end it on their own).
    bool open() const;
    bool in_transaction() const;
    // Takes back everything written since begin (or the last roll_back), the held rows
    // included, and begins again, the database still held; the counts and the rows passed
    // over start again too. A failed begin leaves the writer closed (open() is false).
    Result<void> roll_back();
    // Inserts the held rows and commits; the database is free again once it returns, and the
    // writer is done.
    Result<SessionSyncResult> commit();

  private:
    friend struct SessionRowWriterTestAccess;
    struct State;
    explicit SessionRowWriter(std::unique_ptr<State> state);
    // The batch's connection, the held rows still held.
    Connection& conn();
    // Tells a new entry from a known one and holds the new one for the next insert: `owned`,
    // when given, is the row `row` shows and is taken from, else `row` is held as it is.
    Result<SessionRowOutcome> admit(const SessionRowView& row, std::string_view semantic_id, bool has_entry_id,
                                    SessionRow* owned);
    // What add and add_borrowed do with admit's answer.
    Result<SessionRowOutcome> added(Result<SessionRowOutcome> admitted, std::string_view request_id);
    SqlResult<void> insert_held(std::size_t from, std::size_t rows);
    // After an insert_decides statement of held rows [from, from + rows): each counted as its
    // insert left it, the hook told of those it added. `last` is the table's last rowid before.
    Result<void> settle_held(std::size_t from, std::size_t rows, std::int64_t last);
    // complete_unfinished's step for `row`, whose id the log may hold: counted and answered,
    // or none when the log holds no row under it.
    Result<std::optional<SessionRowOutcome>> settle_stored(const SessionRowView& row, const SessionRowCosts& cost);
    std::unique_ptr<State> m_state;
};

} // namespace quvix::database
