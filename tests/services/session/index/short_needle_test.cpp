#include <gtest/gtest.h>

#include "services/session/index/content_search.h"
#include "services/session/index/index_fixture.h"
#include "services/session/index/short_needle.h"

namespace quvix::services::session::index::test {
namespace {

using database::Connection;
using database::SqlResult;

using ShortNeedleRows = SessionIndexTest;

std::vector<std::int64_t> int_rows(Connection& db, const std::string& sql) {
    std::vector<std::int64_t> out;
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message;
    if (!stmt) return out;
    while (true) {
        auto row = stmt->step();
        if (!row || !*row) return out;
        out.push_back(stmt->integer_or_zero(0));
    }
}

// The substring statement the search answers with: every stored text, by instr.
std::vector<std::int64_t> instr_rows(Connection& db, const std::string& needle,
                                     const std::optional<std::string>& filter, std::int64_t limit) {
    std::vector<std::int64_t> out;
    auto stmt = db.prepare("SELECT rowid FROM message_text WHERE instr(normalized, ?1) > 0 AND "
                           "(?3 IS NULL OR (rowid >> 24) IN (SELECT value FROM json_each(?3))) "
                           "ORDER BY rowid DESC LIMIT ?2");
    EXPECT_TRUE(stmt);
    if (!stmt) return out;
    (void)stmt->bind_all(needle, limit, filter);
    while (true) {
        auto row = stmt->step();
        if (!row || !*row) return out;
        out.push_back(stmt->integer_or_zero(0));
    }
}

void run_sql(const std::string& sql) {
    auto r = with_session_index_raw([&](Connection& db) { return db.exec(sql); });
    ASSERT_TRUE(r) << r.error();
}

// Every way to a candidate row against the substring statement: through the term occurrences,
// through one query of the terms, with and without a provider filter, under and over the
// limit. The fixture mixes matches inside texts and only in their last characters, texts of
// one and two characters, texts the tokenizer sees otherwise than stored (U+0000, U+FFFF),
// a source whose tails are gone, a source an older build rewrote, and rows of no source.
TEST_F(ShortNeedleRows, SameRowsAsTheSubstringScan) {
    write_source("codex", "/s/en.jsonl", {"an ox ran", "oxen", "box", "ab", "x", "", "say \"hi\" now", "naïve café"});
    write_source("claude", "/s/zh.jsonl", {"我们需要重新设计会话索引", "会话", "索引会", "emoji 🙂 here 🙂", "话"});
    write_source("gemini", "/s/odd.jsonl", {std::string("xa\0bx ox", 8), "q\xEF\xBF\xBF", "plain ox"});
    write_source("codex", "/s/legacy.jsonl", {"legacy ox", "会话 legacy"});
    write_source("codex", "/s/older.jsonl", {"older ab ox", "…ox"});
    write_source("claude", "/s/many.jsonl", std::vector<std::string>(30, "ox and ab and 会话"));
    run_sql("DELETE FROM message_tails WHERE source_id = 4");
    run_sql("UPDATE indexed_sources SET len = len + 1 WHERE id = 5"); // as a build without tails does
    run_sql("INSERT INTO message_text (rowid, text, normalized) VALUES (99 * 16777216 + 3, 'left ox', 'left ox')");

    auto tails =
        with_session_index<std::vector<std::int64_t>>([](Connection& db) -> SqlResult<std::vector<std::int64_t>> {
            return int_rows(db, "SELECT source_id FROM message_tails ORDER BY source_id");
        });
    ASSERT_TRUE(tails);
    EXPECT_EQ(*tails, (std::vector<std::int64_t>{1, 2, 6})); // 3: U+0000 and U+FFFF; 4 and 5: dropped

    struct Way {
        const char* name;
        ShortNeedleBudgets budgets;
    };
    const Way kWays[] = {{"term occurrences", {16384, 256, 0}}, {"one query of the terms", {0, 256, 0}}};
    const std::string kNeedles[] = {"ox",
                                    "o",
                                    "x",
                                    "ab",
                                    "b",
                                    "n",
                                    "会话",
                                    "话",
                                    "索引",
                                    "引",
                                    "会",
                                    "🙂",
                                    " 🙂",
                                    "é",
                                    "\"h",
                                    "qq",
                                    "\xEF\xBF\xBF",
                                    "\xEF\xBF\xBD",
                                    std::string("\0", 1),
                                    std::string("a\0", 2),
                                    "…"};
    const std::optional<std::string> kFilters[] = {std::nullopt, std::string("[2,3,5]")};
    for (const auto& way : kWays)
        for (const std::string& needle : kNeedles)
            for (const auto& filter : kFilters)
                for (std::int64_t limit : {std::int64_t{3}, std::int64_t{1000}}) {
                    SCOPED_TRACE(::testing::Message() << way.name << " needle=" << needle
                                                      << " filter=" << filter.value_or("none") << " limit=" << limit);
                    auto r = with_session_index_raw([&](Connection& db) -> SqlResult<void> {
                        std::optional<std::set<std::int64_t>> ids;
                        if (filter) ids = std::set<std::int64_t>{2, 3, 5};
                        ShortNeedleScope scope{[](std::int64_t id) { return id >= 1 && id <= 6; }, filter, ids};
                        auto rows = short_needle_rows(db, needle, scope, limit, way.budgets);
                        if (!rows) return std::unexpected(rows.error());
                        EXPECT_TRUE(rows->has_value());
                        if (*rows) {
                            EXPECT_EQ(**rows, instr_rows(db, needle, filter, limit));
                        }
                        return {};
                    });
                    EXPECT_TRUE(r) << r.error();
                }
}

TEST_F(ShortNeedleRows, LeavesToTheScanWhatTheIndexCannotAnswer) {
    write_source("codex", "/s/a.jsonl", {"oxen ox ab", "plain"});
    auto r = with_session_index_raw([](Connection& db) -> SqlResult<void> {
        ShortNeedleScope scope{[](std::int64_t) { return true; }, std::nullopt, std::nullopt};
        // More terms than the budget.
        auto many = short_needle_rows(db, "o", scope, 10, {0, 0, 0});
        if (!many) return std::unexpected(many.error());
        EXPECT_FALSE(many->has_value());
        // Found in most of the latest texts.
        auto dense = short_needle_rows(db, "pl", scope, 10, {0, 256, 1});
        if (!dense) return std::unexpected(dense.error());
        EXPECT_FALSE(dense->has_value());
        auto sparse = short_needle_rows(db, "ox", scope, 10, {0, 256, 1});
        if (!sparse) return std::unexpected(sparse.error());
        EXPECT_EQ(*sparse, std::optional<std::vector<std::int64_t>>(std::vector<std::int64_t>{kRowsPerSource}));
        // A needle that is not UTF-8 (beginning with a continuation byte) follows instr's own rule.
        auto bad = short_needle_rows(db, "\xBC", scope, 10);
        if (!bad) return std::unexpected(bad.error());
        EXPECT_FALSE(bad->has_value());
        // No term at all: the budget does not matter, the answer is the tails'.
        auto none = short_needle_rows(db, "zq", scope, 10, {0, 0, 0});
        if (!none) return std::unexpected(none.error());
        EXPECT_EQ(*none, std::optional<std::vector<std::int64_t>>(std::vector<std::int64_t>{}));
        return {};
    });
    ASSERT_TRUE(r) << r.error();
}

// The tails follow the source: rewritten with it, gone with it, and a file of another version
// starts without them.
TEST_F(ShortNeedleRows, TailsFollowTheirSource) {
    auto found = [](const char* query) {
        auto hits = run_content_search(query, std::nullopt, kDefaultSearchLimit).hits;
        std::vector<std::uint64_t> out;
        for (const auto& h : hits)
            for (const auto& s : h.snippets) out.push_back(s.message_index);
        return out;
    };
    write_source("codex", "/s/a.jsonl", {"first ends in 会话", "oxen"});
    EXPECT_EQ(found("会话"), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(found("ox"), (std::vector<std::uint64_t>{1}));
    // Rewritten: neither the old terms nor the old tails answer any more.
    write_source("codex", "/s/a.jsonl", {"none here", "then 会话", "and 会话 again"});
    EXPECT_EQ(found("会话"), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_TRUE(found("ox").empty());
    EXPECT_EQ(found("no"), (std::vector<std::uint64_t>{0}));
    ASSERT_TRUE(remove_indexed_source("codex", "/s/a.jsonl"));
    EXPECT_TRUE(found("会话").empty());
    auto left =
        with_session_index<std::vector<std::int64_t>>([](Connection& db) -> SqlResult<std::vector<std::int64_t>> {
            return int_rows(db, "SELECT source_id FROM message_tails");
        });
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());

    // A file of another version: its tables start empty, the tails too.
    const auto other = m_home.data_dir() / "other-index.db";
    {
        auto db = open_session_index(other);
        ASSERT_TRUE(db) << db.error().message;
        ASSERT_TRUE(upsert_indexed_source(*db, "codex", "/s/b.jsonl", {1, 1}, {{0, "ab"}}));
        EXPECT_EQ(int_rows(*db, "SELECT source_id FROM message_tails"), (std::vector<std::int64_t>{1}));
        ASSERT_TRUE(db->exec("PRAGMA user_version = 1"));
    }
    auto db = open_session_index(other);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_TRUE(int_rows(*db, "SELECT source_id FROM message_tails").empty());
    EXPECT_TRUE(int_rows(*db, "SELECT id FROM indexed_sources").empty());
}

} // namespace
} // namespace quvix::services::session::index::test
