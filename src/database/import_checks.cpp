#include "database/import_checks.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/prompts.h"
#include "database/dao/providers.h"
#include "database/dao/skills.h"
#include "database/database.h"
#include "database/log.h"
#include "database/schema.h"
#include "database/sql_dump.h"
#include "database/usage_rollup.h"

namespace quvix::database {

namespace fs = std::filesystem;

namespace {

// SQL text as a list of tokens, so that two statements compare alike whatever their
// spacing, comments, letter case of words or quoting of names. String literals stay as
// written; every other token is one word or one punctuation byte.
std::vector<std::string> sql_tokens(std::string_view sql) {
    std::vector<std::string> out;
    // Each branch moves `i` past what it has read, so the loop ends on any text. A comment,
    // literal or quoted name without its end runs to the end of the text instead of failing.
    std::size_t i = 0;
    // Bytes from 0x80 up count as word bytes, so a UTF-8 name stays one token. Digits do too,
    // while a dot does not: 1.5 gives the three tokens 1, . and 5.
    auto word_byte = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; };
    while (i < sql.size()) {
        const auto c = static_cast<unsigned char>(sql[i]);
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            auto end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (sql.substr(i, 2) == "/*") {
            auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == '\'') {
            // A doubled quote inside a literal does not end it: 'it''s' is one token. The token
            // keeps its quotes and letter case, so the default 'A' differs both from 'a' and from
            // the bare word a.
            std::size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == '\'') {
                    if (j + 1 < sql.size() && sql[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out.emplace_back(sql.substr(i, std::min(j + 1, sql.size()) - i));
            i = j + 1;
        } else if (c == '"' || c == '`' || c == '[') {
            // "Group", `group` and [GROUP] all give the token group. Doubling escapes the closing
            // character for the first two forms, but a bracketed name has no escape and ends at
            // its first ].
            const char close = c == '[' ? ']' : static_cast<char>(c);
            std::string name;
            std::size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == close) {
                    if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
                        name += close;
                        j += 2;
                        continue;
                    }
                    break;
                }
                name += sql[j++];
            }
            out.push_back(core::text::ascii_lower(name));
            i = j + 1;
        } else if (word_byte(c)) {
            std::size_t j = i;
            while (j < sql.size() && word_byte(static_cast<unsigned char>(sql[j]))) ++j;
            out.push_back(core::text::ascii_lower(sql.substr(i, j - i)));
            i = j;
        } else {
            // An operator of two characters becomes two tokens, <= giving < and =. Both sides of a
            // comparison are split the same way, so the texts still match.
            out.emplace_back(1, static_cast<char>(c));
            ++i;
        }
    }
    return out;
}

// Joins the tokens from `from` up to but not including `to`, with one space between them. A `to`
// past the end is cut to the size, so callers may pass j + 1 after a search that ran off the end.
std::string joined(const std::vector<std::string>& tokens, std::size_t from = 0, std::size_t to = std::string::npos) {
    std::string out;
    for (std::size_t i = from; i < std::min(to, tokens.size()); ++i) {
        if (i > from) out += ' ';
        out += tokens[i];
    }
    return out;
}

// A CREATE statement without its IF NOT EXISTS, which only says how it was run.
std::string normalized_create(std::string_view sql) {
    auto tokens = sql_tokens(sql);
    // The first match is removed and the search stops, so the same three words later on, as in a
    // trigger's body, stay. CREATE INDEX IF NOT EXISTS "Ix" ON T(a) becomes create index ix on t (
    // a ).
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i)
        if (tokens[i] == "if" && tokens[i + 1] == "not" && tokens[i + 2] == "exists") {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                         tokens.begin() + static_cast<std::ptrdiff_t>(i + 3));
            break;
        }
    return joined(tokens);
}

// What a CREATE TABLE says that no pragma reports: its CHECK expressions and the conflict
// clauses of its NOT NULL, UNIQUE and PRIMARY KEY constraints.
std::vector<std::string> text_only_constraints(std::string_view create_sql) {
    const auto tokens = sql_tokens(create_sql);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == "check" && i + 1 < tokens.size() && tokens[i + 1] == "(") {
            // Counts parentheses to find the one that closes the CHECK. For CHECK (a IN (1, 2))
            // the depth goes 1, 2, 1, 0 and the entry is check ( a in ( 1 , 2 ) ). Setting `i` to
            // the closing token then makes the outer loop go on after the expression.
            std::size_t depth = 0, j = i + 1;
            for (; j < tokens.size(); ++j) {
                if (tokens[j] == "(")
                    ++depth;
                else if (tokens[j] == ")" && --depth == 0)
                    break;
            }
            out.push_back(joined(tokens, i, j + 1));
            i = j;
        } else if (tokens[i] == "on" && i + 2 < tokens.size() && tokens[i + 1] == "conflict") {
            out.push_back("on conflict " + tokens[i + 2]);
        }
    }
    return out;
}

std::string value_text(const SqlValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
    return {};
}

// Reads the whole result before returning, so the statement is gone by the time the caller walks
// the rows. The loops below that run DROP on the same connection need this: SQLite refuses to drop
// a table while a SELECT is still active on that connection.
Result<std::vector<std::vector<std::string>>> rows_of(Connection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return db_error(stmt.error());
    std::vector<std::vector<std::string>> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (!*row) break;
        std::vector<std::string> values;
        for (int i = 0; i < stmt->column_count(); ++i) values.push_back(value_text(stmt->value(i)));
        rows.push_back(std::move(values));
    }
    return rows;
}

enum class Aspect : std::uint8_t { Columns, Keys, Constraints, Indexes, Triggers };
// The order in which check_staging_schema compares, and so which difference is reported first. A
// table lacking a column that is also indexed is reported for its columns, not for its indexes.
constexpr Aspect kAspects[] = {Aspect::Columns, Aspect::Keys, Aspect::Constraints, Aspect::Indexes, Aspect::Triggers};

// The comparable description of one table. table_shape makes an entry for every Aspect, even an
// empty one, and the at() in check_staging_schema relies on that; a new Aspect needs an entry
// there and a place in kAspects.
struct TableShape {
    std::map<Aspect, std::vector<std::string>> parts; // each sorted
};

// The views are kept as the lower-case name, a space and the normalized statement;
// check_staging_schema looks a view up by that leading name and space.
struct SchemaShape {
    std::map<std::string, TableShape> tables; // by lower-case name
    std::set<std::string> views;
};

Result<TableShape> table_shape(Connection& conn, const std::string& table, const std::string& create_sql,
                               const std::multimap<std::string, std::pair<std::string, std::string>>& objects) {
    TableShape shape;
    // These references stay valid while the later entries are added, because std::map does not
    // move its elements. Sorting at the end makes the order in which columns were declared
    // irrelevant to the comparison.
    auto& columns = shape.parts[Aspect::Columns];
    auto& keys = shape.parts[Aspect::Keys];
    auto& constraints = shape.parts[Aspect::Constraints];
    auto& indexes = shape.parts[Aspect::Indexes];
    auto& triggers = shape.parts[Aspect::Triggers];
    const std::string quoted = quote_sql_identifier(table);

    std::map<int, std::string> primary_key;
    // table_xinfo is used because, unlike table_info, it also lists generated and hidden columns.
    // A column Name TEXT NOT NULL DEFAULT 'x' ends up as: name text not null 1 default 'x' hidden
    // 0 collate binary.
    for (const auto& c : TRY(rows_of(conn, "PRAGMA table_xinfo(" + quoted + ")"))) {
        // cid, name, type, notnull, dflt_value, pk, hidden
        const char* collation = nullptr;
        const char* declared = nullptr;
        int not_null = 0, in_key = 0, autoincrement = 0;
        if (sqlite3_table_column_metadata(conn.raw(), "main", table.c_str(), c[1].c_str(), &declared, &collation,
                                          &not_null, &in_key, &autoincrement) != SQLITE_OK)
            collation = nullptr;
        columns.push_back(fmt::format("{} {} not null {} default {} hidden {} collate {}",
                                      core::text::ascii_lower(c[1]), joined(sql_tokens(c[2])), c[3],
                                      joined(sql_tokens(c[4])), c[6],
                                      core::text::ascii_lower(collation ? collation : "")));
        // The pk field is 0 outside the key and otherwise the column's place in it, counted from
        // 1. The map puts the names in key order: with columns a, b and PRIMARY KEY (b, a), a has
        // 2 and b has 1, giving primary key (b, a).
        if (c[5] != "0") primary_key[std::stoi(c[5])] = core::text::ascii_lower(c[1]);
        if (autoincrement) keys.push_back("autoincrement " + core::text::ascii_lower(c[1]));
    }
    std::string key_list;
    for (const auto& [position, name] : primary_key) key_list += (key_list.empty() ? "" : ", ") + name;
    // Added even when the table has no primary key, as primary key (), so both sides always have
    // this line to compare.
    keys.push_back("primary key (" + key_list + ")");
    for (const auto& t :
         TRY(rows_of(conn, "PRAGMA main.table_list(" + quoted + ")"))) // schema, name, type, ncol, wr, strict
        keys.push_back(fmt::format("without rowid {} strict {}", t[4], t[5]));

    // A foreign key over several columns comes as one row per column pair with the same id, so the
    // id gathers the rows into one text ending in, say, a->x b->y. The id itself stays out of the
    // text, since it depends on the order of declaration.
    std::map<std::string, std::string> foreign_keys;
    for (const auto& f : TRY(rows_of(conn, "PRAGMA foreign_key_list(" + quoted + ")"))) {
        // id, seq, table, from, to, on_update, on_delete, match
        auto& text = foreign_keys[f[0]];
        if (text.empty())
            text = fmt::format("foreign key to {} on update {} on delete {} match {}:", core::text::ascii_lower(f[2]),
                               core::text::ascii_lower(f[5]), core::text::ascii_lower(f[6]),
                               core::text::ascii_lower(f[7]));
        text += fmt::format(" {}->{}", core::text::ascii_lower(f[3]), core::text::ascii_lower(f[4]));
    }
    for (auto& [id, text] : foreign_keys) constraints.push_back(std::move(text));
    for (auto& c : text_only_constraints(create_sql)) constraints.push_back(std::move(c));

    for (const auto& ix : TRY(rows_of(conn, "PRAGMA index_list(" + quoted + ")"))) {
        // seq, name, unique, origin, partial
        std::string text = fmt::format("{} unique {} partial {}", ix[3], ix[2], ix[4]);
        if (ix[3] == "c") text += " " + core::text::ascii_lower(ix[1]);
        bool expression = false;
        for (const auto& k : TRY(rows_of(conn, "PRAGMA index_xinfo(" + quote_sql_identifier(ix[1]) + ")"))) {
            // seqno, cid, name, desc, coll, key
            if (k[5] != "1") continue;
            // A cid of -2 marks an expression, which has no column name, so k[2] is empty here and
            // two different expressions would look alike without the statement added below.
            if (k[1] == "-2") expression = true;
            text += fmt::format(" ({} desc {} collate {})", core::text::ascii_lower(k[2]), k[3],
                                core::text::ascii_lower(k[4]));
        }
        // Which expression, and which rows: only the statement says.
        if (ix[3] == "c" && (expression || ix[4] != "0"))
            for (auto [it, end] = objects.equal_range("index"); it != end; ++it)
                if (core::text::ascii_lower(it->second.first) == core::text::ascii_lower(ix[1]))
                    text += " " + normalized_create(it->second.second);
        indexes.push_back(std::move(text));
    }
    for (auto [it, end] = objects.equal_range("trigger:" + core::text::ascii_lower(table)); it != end; ++it)
        triggers.push_back(core::text::ascii_lower(it->second.first) + " " + normalized_create(it->second.second));

    for (auto& [aspect, list] : shape.parts) std::sort(list.begin(), list.end());
    return shape;
}

Result<SchemaShape> schema_shape(Connection& conn) {
    SchemaShape shape;
    // type -> (name, sql); triggers under "trigger:" + their table.
    std::multimap<std::string, std::pair<std::string, std::string>> objects;
    // Tables are set aside until every index and trigger has been gathered, because table_shape
    // looks them up in `objects` and sqlite_master may list them in any order.
    std::vector<std::pair<std::string, std::string>> tables;
    for (const auto& o : TRY(rows_of(conn, "SELECT type, name, tbl_name, sql FROM sqlite_master"))) {
        // The prefix sqlite_ is reserved for SQLite's own objects, such as sqlite_sequence and the
        // automatic indexes; the latter still reach the comparison through index_list.
        if (core::text::ascii_lower(o[1]).starts_with("sqlite_")) continue;
        if (o[0] == "table")
            tables.emplace_back(o[1], o[3]);
        else if (o[0] == "view")
            shape.views.insert(core::text::ascii_lower(o[1]) + " " + normalized_create(o[3]));
        else if (o[0] == "trigger")
            objects.emplace("trigger:" + core::text::ascii_lower(o[2]), std::pair(o[1], o[3]));
        else
            objects.emplace(o[0], std::pair(o[1], o[3]));
    }
    for (const auto& [name, sql] : tables)
        shape.tables[core::text::ascii_lower(name)] = TRY(table_shape(conn, name, sql, objects));
    return shape;
}

// The shape of a database this version makes itself, taken once: it is fixed by the code.
Result<SchemaShape> own_schema_shape() {
    static std::mutex mutex;
    static std::optional<SchemaShape> cached;
    // Held while the shape is built, so that threads arriving together build it once. `cached` is
    // set only after every step has succeeded, so a failure is returned and the next call tries
    // again.
    std::lock_guard lock(mutex);
    if (cached) return *cached;
    auto conn = Connection::open_in_memory();
    if (!conn) return db_error(conn.error());
    TRY_VOID(create_tables(*conn));
    TRY_VOID(run_schema_migrations(*conn));
    cached = TRY(schema_shape(*conn));
    return *cached;
}

std::pair<const char*, const char*> aspect_words(Aspect aspect) {
    switch (aspect) {
    case Aspect::Columns:
        return {"列", "columns"};
    case Aspect::Keys:
        return {"键", "keys"};
    case Aspect::Constraints:
        return {"约束", "constraints"};
    case Aspect::Indexes:
        return {"索引", "indexes"};
    case Aspect::Triggers:
        return {"触发器", "triggers"};
    }
    return {"", ""};
}

// Words the error for one table and aspect; `source` picks the message and its key. Both wordings
// promise that no current data has changed, so a caller has to run these checks before it writes
// to the live database.
AppError schema_mismatch(const std::string& table, Aspect aspect, StagingSource source) {
    auto [zh, en] = aspect_words(aspect);
    if (source == StagingSource::Backup)
        return AppError::localized(
            "backup.db.schema_mismatch",
            fmt::format("数据库备份中表 {} 的{}与此版本不符，未恢复，当前数据未改动。", table, zh),
            fmt::format("The backup cannot be restored: table {} does not have the {} of this version; nothing was "
                        "changed.",
                        table, en));
    return AppError::localized(
        "backup.sql.schema_mismatch", fmt::format("导入的 SQL 中表 {} 的{}与此版本不符，未替换任何数据。", table, zh),
        fmt::format("The imported SQL cannot be used: table {} does not have the {} of this version; nothing was "
                    "replaced.",
                    table, en));
}

// As schema_mismatch, but carries the text of the read failure in both languages, so the user sees
// what could not be read.
AppError unreadable_rows(std::string_view table, const AppError& cause, StagingSource source) {
    if (source == StagingSource::Backup)
        return AppError::localized(
            "backup.db.unreadable_rows",
            fmt::format("数据库备份中表 {} 的数据无法被此版本读取（{}），未恢复，当前数据未改动。", table,
                        cause.display()),
            fmt::format("The backup cannot be restored: the rows of table {} cannot be read by this version ({}); "
                        "nothing was changed.",
                        table, cause.display()));
    return AppError::localized(
        "backup.sql.unreadable_rows",
        fmt::format("导入的 SQL 中表 {} 的数据无法被此版本读取（{}），未替换任何数据。", table, cause.display()),
        fmt::format("The imported SQL cannot be used: the rows of table {} cannot be read by this version ({}); "
                    "nothing was replaced.",
                    table, cause.display()));
}

std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : "; ") + i;
    return out;
}

} // namespace

// Alters `staging`: tables and views unknown to this version are dropped from it. No transaction
// is opened here, so undoing those drops after a later failure is up to the caller.
Result<void> check_staging_schema(Connection& staging, StagingSource source) {
    const SchemaShape& own = TRY(own_schema_shape());
    SchemaShape found = TRY(schema_shape(staging));

    // What this version does not have is not kept: it would only be carried along unread.
    for (const auto& o :
         TRY(rows_of(staging, "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view')"))) {
        const std::string name = core::text::ascii_lower(o[1]);
        if (name.starts_with("sqlite_")) continue;
        if (o[0] == "table" && own.tables.contains(name)) continue;
        if (o[0] == "view") {
            bool known = false;
            // The space after the name makes the match exact: a view v is not taken for one called
            // v2.
            for (const auto& v : own.views) known = known || v.starts_with(name + " ");
            if (known) continue;
        }
        log::warn(log::kBackup, "SQL 导入丢弃了此版本没有的{} {}", o[0] == "view" ? "视图" : "表", o[1]);
        if (auto r =
                staging.exec(fmt::format("DROP {} {}", o[0] == "view" ? "VIEW" : "TABLE", quote_sql_identifier(o[1])));
            !r)
            return db_error(r.error());
        // Keeps `found` in step with the file after a table is dropped. For a view nothing is
        // erased, as tables and views share one set of names.
        found.tables.erase(name);
    }
    // Walking this version's tables is enough, because extra ones were dropped above. A table that
    // is missing altogether is reported as a mismatch of its columns.
    for (const auto& [name, shape] : own.tables) {
        auto it = found.tables.find(name);
        if (it == found.tables.end()) return schema_mismatch(name, Aspect::Columns, source);
        for (Aspect aspect : kAspects) {
            const auto& want = shape.parts.at(aspect);
            const auto& have = it->second.parts[aspect];
            if (want == have) continue;
            std::vector<std::string> extra, missing;
            // Both lists must be sorted for set_difference, as table_shape leaves them. With {b,
            // c} found and {a, b} wanted, extra is [c] and missing is [a]. The log gets these
            // details; the returned error names just the table and the aspect.
            std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(extra));
            std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(missing));
            log::warn(log::kBackup, "{}的表 {} 与此版本不符: 多出 [{}]，缺少 [{}]",
                      source == StagingSource::Backup ? "数据库备份" : "SQL 导入", name, listed(extra),
                      listed(missing));
            return schema_mismatch(name, aspect, source);
        }
    }
    return {};
}

// Opens the file read-only and wraps it in a DatabaseHandle of its own, since the queries take a
// handle. The rows read are thrown away; what counts is whether each query succeeds. The
// connection closes when the function returns.
Result<void> check_staging_rows(const fs::path& staging_file, StagingSource source) {
    auto opened = Connection::open(staging_file, OpenMode::ReadOnly);
    if (!opened) return db_error(opened.error());
    DatabaseHandle handle(std::move(*opened), staging_file);
    auto apps_in = [&](std::string_view table) -> Result<std::vector<std::string>> {
        // The lock ends with this lambda. The queries below lock the same handle for themselves
        // and its mutex is not reentrant, so holding it across them would block for good.
        auto lock = TRY(handle.lock());
        std::vector<std::string> apps;
        for (auto& row : TRY(rows_of(lock.conn(), fmt::format("SELECT DISTINCT app_type FROM {}", table))))
            apps.push_back(std::move(row[0]));
        return apps;
    };
    // Takes any query, whatever it returns, and keeps only its failure, worded with the table's
    // name. Errors from apps_in do not pass through here and are returned as plain database
    // errors.
    auto readable = [source](std::string_view table, const auto& read) -> Result<void> {
        if (auto r = read(); !r) return unreadable_rows(table, r.error(), source);
        return {};
    };
    // These queries read one app at a time, so the app values come from the file itself; a fixed
    // list would leave rows of any other app unread.
    for (const auto& app : TRY(apps_in("providers")))
        TRY_VOID(readable("providers", [&] { return dao::query_providers_of_app(handle, app); }));
    for (const auto& app : TRY(apps_in("prompts")))
        TRY_VOID(readable("prompts", [&] { return dao::query_prompts_of_app(handle, app); }));
    TRY_VOID(readable("mcp_servers", [&] { return dao::query_all_mcp_servers(handle); }));
    TRY_VOID(readable("skills", [&] { return dao::query_all_skills(handle); }));
    TRY_VOID(readable("skill_repos", [&] { return dao::query_skill_repos(handle); }));
    TRY_VOID(readable("profiles", [&] { return dao::query_all_profiles(handle); }));
    return {};
}

// Unlike check_staging_schema, which drops an unknown view and goes on, this refuses the backup.
// Run after that function it would no longer find such views, nor triggers on the tables dropped
// there.
Result<void> check_backup_triggers_and_views(Connection& staging) {
    const auto objects = TRY(rows_of(
        staging,
        "SELECT type, name, tbl_name FROM sqlite_master WHERE type IN ('trigger', 'view') ORDER BY type, name"));
    // This pass only looks. Nothing is dropped until every object has been accepted, so a refused
    // backup leaves here unaltered.
    for (const auto& o : objects) {
        // The sums' triggers are dropped by name, whatever they say: they are made again, as
        // this version writes them, when the statistics are next read.
        if (o[0] == "trigger" && is_usage_rollup_object(o[1])) continue;
        const bool trigger = o[0] == "trigger";
        log::warn(log::kBackup, "数据库备份含有此版本未创建的{} {}（表 {}），拒绝恢复", trigger ? "触发器" : "视图",
                  o[1], o[2]);
        return AppError::localized(
            "backup.db.foreign_object",
            fmt::format("数据库备份含有此版本不会创建的{} {}，未恢复，当前数据未改动。", trigger ? "触发器" : "视图",
                        o[1]),
            fmt::format("The backup cannot be restored: it holds the {} {}, which this version never makes; nothing "
                        "was changed.",
                        trigger ? "trigger" : "view", o[1]));
    }
    // Whatever is still listed is a trigger of the sums, as a view or any other trigger has
    // already returned an error; hence DROP TRIGGER without a look at the type. Triggers go before
    // the tables because dropping a table removes its triggers too, and dropping one of those by
    // name would then fail.
    for (const auto& o : objects)
        if (auto r = staging.exec("DROP TRIGGER " + quote_sql_identifier(o[1])); !r) return db_error(r.error());
    for (const auto& t : TRY(rows_of(staging, "SELECT name FROM sqlite_master WHERE type = 'table'")))
        if (is_usage_rollup_object(t[0]))
            if (auto r = staging.exec("DROP TABLE " + quote_sql_identifier(t[0])); !r) return db_error(r.error());
    return {};
}

} // namespace quvix::database
