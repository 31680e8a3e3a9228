/*
 * Reads and writes the prompts and profiles tables, and keeps the current profile id of each scope
 * among the settings. A read takes the lock, binds its arguments, steps the statement and copies
 * the columns out by position; a database error at one of these steps becomes the function's
 * error, while a missing row is an ordinary empty answer. Upserts replace whole rows, so callers
 * pass complete records. The current profile ids go through the settings functions, and nothing
 * here checks them against the profiles table.
 */
#include "database/dao/prompts.h"

#include <fmt/format.h>

#include "database/dao/settings.h"

namespace quvix::database::dao {

namespace {

// Turns a column read into a Result of this layer, so that TRY can hand its failure straight to
// the caller.
template <class T> Result<T> prompt_col(const SqlResult<T>& r) {
    if (!r) return db_error(r.error());
    return *r;
}

// Both profile queries must select their columns in this order. The braces evaluate from left to
// right, so the first column that fails is the one reported.
Result<ProfileRow> map_profile(const Statement& s) {
    return ProfileRow{TRY(prompt_col(s.text(0))),
                      TRY(prompt_col(s.text(1))),
                      TRY(prompt_col(s.text(2))),
                      TRY(prompt_col(s.optional_integer(3))),
                      TRY(prompt_col(s.optional_integer(4))),
                      TRY(prompt_col(s.optional_integer(5)))};
}

// Reading, writing and deleting all build the key here and so agree on it: "codex" gives
// current_profile_id_codex.
std::string profile_key(std::string_view scope) { return fmt::format("current_profile_id_{}", scope); }

} // namespace

Result<PromptList> query_prompts_of_app(DatabaseHandle& db, std::string_view app) {
    auto lock = TRY(db.lock());
    // The id settles ties between equal times, which keeps the order the same from call to call.
    // SQLite sorts NULL first, so prompts without a creation time lead the list.
    auto stmt = lock->prepare("SELECT id, name, content, description, enabled, created_at, updated_at FROM prompts "
                              "WHERE app_type = ?1 ORDER BY created_at ASC, id ASC");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, app); !r) return db_error(r.error());
    PromptList list;
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (!*row) break;
        // Filled by position: the SELECT list and the order of Prompt's members have to change
        // together.
        Prompt p{TRY(prompt_col(stmt->text(0))),
                 TRY(prompt_col(stmt->text(1))),
                 TRY(prompt_col(stmt->text(2))),
                 TRY(prompt_col(stmt->optional_text(3))),
                 TRY(prompt_col(stmt->boolean(4))),
                 TRY(prompt_col(stmt->optional_integer(5))),
                 TRY(prompt_col(stmt->optional_integer(6)))};
        // The list carries the id beside the prompt, so it is copied out before the prompt is
        // moved from.
        std::string id = p.id;
        list.emplace_back(std::move(id), std::move(p));
    }
    return list;
}

Result<std::optional<Prompt>> query_prompt_of_app(DatabaseHandle& db, std::string_view app, std::string_view id) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare("SELECT id, name, content, description, enabled, created_at, updated_at FROM prompts "
                              "WHERE app_type = ?1 AND id = ?2");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, app); !r) return db_error(r.error());
    if (auto r = stmt->bind(2, id); !r) return db_error(r.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    // An unknown id, or one that belongs to another app, is an empty optional and no error.
    if (!*row) return std::optional<Prompt>();
    return std::optional<Prompt>(Prompt{TRY(prompt_col(stmt->text(0))), TRY(prompt_col(stmt->text(1))),
                                        TRY(prompt_col(stmt->text(2))), TRY(prompt_col(stmt->optional_text(3))),
                                        TRY(prompt_col(stmt->boolean(4))), TRY(prompt_col(stmt->optional_integer(5))),
                                        TRY(prompt_col(stmt->optional_integer(6)))});
}

Result<bool> other_prompt_enabled(DatabaseHandle& db, std::string_view app, std::string_view id) {
    auto lock = TRY(db.lock());
    // EXISTS stops at the first hit and yields a single row of 0 or 1. With prompts a and b
    // enabled, asking about a gives true; with a alone enabled it gives false.
    auto stmt = lock->prepare("SELECT EXISTS (SELECT 1 FROM prompts WHERE app_type = ?1 AND id != ?2 AND enabled)");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, app); !r) return db_error(r.error());
    if (auto r = stmt->bind(2, id); !r) return db_error(r.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    return *row && TRY(prompt_col(stmt->integer(0))) != 0;
}

// LIMIT 1 behind the list's own ordering settles duplicates: of two prompts with the same text,
// created at 5 and at 9, the one from 5 is returned.
Result<std::optional<std::string>> query_prompt_id_by_content(DatabaseHandle& db, std::string_view app,
                                                              std::string_view content) {
    auto lock = TRY(db.lock());
    // `=` on text compares the bytes (the column's collation is BINARY), as the list's own
    // comparison does.
    auto stmt = lock->prepare("SELECT id FROM prompts WHERE app_type = ?1 AND content = ?2 "
                              "ORDER BY created_at ASC, id ASC LIMIT 1");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, app); !r) return db_error(r.error());
    if (auto r = stmt->bind(2, content); !r) return db_error(r.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(TRY(prompt_col(stmt->text(0))));
}

// OR REPLACE removes the conflicting row and inserts a new one. Nothing of the old row is merged
// in: an empty description or time in `p` is stored as NULL.
Result<void> upsert_prompt_row(DatabaseHandle& db, std::string_view app, const Prompt& p) {
    auto lock = TRY(db.lock());
    if (auto r = lock->execute("INSERT OR REPLACE INTO prompts (id, app_type, name, content, description, enabled, "
                               "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                               p.id, app, p.name, p.content, p.description, p.enabled, p.created_at, p.updated_at);
        !r)
        return db_error(r.error());
    return {};
}

Result<void> delete_prompt_row(DatabaseHandle& db, std::string_view app, std::string_view id) {
    auto lock = TRY(db.lock());
    // The number of deleted rows is not looked at, so deleting an unknown id succeeds.
    if (auto r = lock->execute("DELETE FROM prompts WHERE id = ?1 AND app_type = ?2", id, app); !r)
        return db_error(r.error());
    return {};
}

// Adds and replaces only: prompts of the app that are not in the list stay stored.
Result<void> upsert_prompt_rows(DatabaseHandle& db, std::string_view app, const PromptList& prompts) {
    auto lock = TRY(db.lock());
    // The lock is taken once for the whole batch, so the loop writes through this connection
    // rather than through upsert_prompt_row, which takes the lock itself.
    Connection& conn = lock.conn();
    Transaction tx(conn);
    TRY_VOID(tx.begin());
    // The stored key comes from the prompt's own id; the one beside it in the pair is not
    // consulted.
    for (const auto& [id, p] : prompts) {
        (void)id;
        if (auto r = conn.execute("INSERT OR REPLACE INTO prompts (id, app_type, name, content, description, "
                                  "enabled, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                  p.id, app, p.name, p.content, p.description, p.enabled, p.created_at, p.updated_at);
            !r)
            return db_error(r.error());
    }
    return tx.commit();
}

Result<bool> is_prompts_table_empty(DatabaseHandle& db) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare("SELECT COUNT(*) FROM prompts");
    if (!stmt) return db_error(stmt.error());
    // COUNT(*) yields one row even for an empty table, so the column is read without a test for
    // the end.
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    return TRY(prompt_col(stmt->integer(0))) == 0;
}

Result<std::vector<ProfileRow>> query_all_profiles(DatabaseHandle& db) {
    auto lock = TRY(db.lock());
    // The first sort term is 0 for placed profiles and 1 for the others. It puts those without a
    // position last, where SQLite alone would put them first: 2, NULL, 1 comes out as 1, 2, NULL.
    auto stmt = lock->prepare("SELECT id, name, payload, sort_order, created_at, updated_at FROM profiles "
                              "ORDER BY sort_order IS NULL, sort_order, created_at, id");
    if (!stmt) return db_error(stmt.error());
    std::vector<ProfileRow> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (!*row) break;
        rows.push_back(TRY(map_profile(*stmt)));
    }
    return rows;
}

Result<std::optional<ProfileRow>> query_profile_by_id(DatabaseHandle& db, std::string_view id) {
    auto lock = TRY(db.lock());
    auto stmt =
        lock->prepare("SELECT id, name, payload, sort_order, created_at, updated_at FROM profiles WHERE id = ?1");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, id); !r) return db_error(r.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) return std::optional<ProfileRow>();
    return std::optional<ProfileRow>(TRY(map_profile(*stmt)));
}

// Replaces the whole row, so an empty sort_order in `p` clears the stored position.
Result<void> upsert_profile_row(DatabaseHandle& db, const ProfileRow& p) {
    auto lock = TRY(db.lock());
    if (auto r = lock->execute("INSERT OR REPLACE INTO profiles (id, name, payload, sort_order, created_at, "
                               "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                               p.id, p.name, p.payload, p.sort_order, p.created_at, p.updated_at);
        !r)
        return db_error(r.error());
    return {};
}

Result<bool> delete_profile_row(DatabaseHandle& db, std::string_view id) {
    auto lock = TRY(db.lock());
    auto r = lock->execute("DELETE FROM profiles WHERE id = ?1", id);
    if (!r) return db_error(r.error());
    // False means that no profile had this id. A scope's setting that names the deleted profile is
    // not touched here.
    return *r > 0;
}

Result<std::optional<std::string>> read_current_profile_id(DatabaseHandle& db, std::string_view scope) {
    return read_setting(db, profile_key(scope));
}

Result<void> write_current_profile_id(DatabaseHandle& db, std::string_view scope,
                                      const std::optional<std::string>& profile_id) {
    // No profile is stored as the absence of the key, not as empty text.
    if (profile_id) return write_setting(db, profile_key(scope), *profile_id);
    return delete_setting(db, profile_key(scope));
}

} // namespace quvix::database::dao
