/*
 * Runs content searches against a real index that the fixture fills through write_source. Queries
 * take one of two routes, full-text matching for longer ones and a substring scan for those of one
 * or two characters, and the tests hold both to the same counting and bounds. Most go through
 * hits_of, while those that need the status call run_content_search directly. States that
 * write_source would not produce, such as damaged text, lost sources or a missing table, are made
 * with raw SQL on the index.
 */
#include <gtest/gtest.h>

#include "app/events.h"
#include "core/text/unicode.h"
#include "services/session/index/content_search.h"
#include "services/session/index/index_fixture.h"
#include "support/log_capture.h"

namespace quvix::services::session::index::test {
namespace {

using database::Connection;
using database::SqlResult;

using SessionContentSearch = SessionIndexTest;

// Drops the status and keeps the hits. No provider list means no filter, which is different from
// an empty list.
std::vector<SessionSearchResult> hits_of(std::string_view query,
                                         std::optional<std::vector<std::string>> providers = std::nullopt,
                                         std::uint64_t limit = kDefaultSearchLimit) {
    return run_content_search(query, providers, limit).hits;
}

TEST_F(SessionContentSearch, FindsEnglishChineseAndCode) {
    write_source("codex", "/s/en.jsonl", {"Nothing here", "The Deployment failed on Friday"});
    write_source("claude", "/s/zh.jsonl", {"我们需要重新设计会话索引"});
    write_source("gemini", "/s/code.jsonl", {"run `grep -rn \"TODO\" src/` please"});

    auto en = hits_of("DEPLOYMENT");
    ASSERT_EQ(en.size(), 1u);
    EXPECT_EQ(en[0].provider_id, "codex");
    EXPECT_EQ(en[0].source_path, "/s/en.jsonl");
    EXPECT_EQ(en[0].match_count, 1u);
    ASSERT_EQ(en[0].snippets.size(), 1u);
    EXPECT_EQ(en[0].snippets[0].message_index, 1u);
    EXPECT_EQ(en[0].snippets[0].text, "The Deployment failed on Friday");
    // Start is inclusive and end exclusive: "The " takes 4 characters and "Deployment" 10, which
    // gives 4 to 14.
    EXPECT_EQ(en[0].snippets[0].highlights, (std::vector<SearchHighlight>{{4, 14}}));

    auto zh = hits_of("会话索引");
    ASSERT_EQ(zh.size(), 1u);
    EXPECT_EQ(zh[0].source_path, "/s/zh.jsonl");
    // Eight characters come before the match and it is four long. Positions count characters,
    // since in UTF-8 bytes the same match would start at 24.
    EXPECT_EQ(zh[0].snippets[0].highlights, (std::vector<SearchHighlight>{{8, 12}}));

    // Quotes and FTS5 operators in the query are literal text.
    auto code = hits_of("\"TODO\" src/");
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(code[0].provider_id, "gemini");
    // Both words are indexed, in different sources, so an OR taken as an operator would find two
    // hits. None shows that the whole query is matched as one piece of text.
    EXPECT_TRUE(hits_of("TODO OR Friday").empty());
    EXPECT_TRUE(hits_of("NEAR(a b)").empty());
}

TEST_F(SessionContentSearch, ShortQueriesScanSubstrings) {
    // The letter "o" occurs in all three messages, the last time in "more", which is what the
    // one-letter query below counts.
    write_source("codex", "/s/a.jsonl", {"an ox", "no", "ΣΑ and more"});
    auto two = hits_of("OX");
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].snippets[0].message_index, 0u);
    // Two capital Greek letters lowercase to two characters: still the substring scan.
    auto greek = hits_of("σα");
    ASSERT_EQ(greek.size(), 1u);
    EXPECT_EQ(greek[0].snippets[0].message_index, 2u);
    // The scan returns the latest messages first.
    auto one = hits_of("o");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].match_count, 3u);
    EXPECT_EQ(one[0].snippets[0].message_index, 2u);
    EXPECT_EQ(one[0].snippets[2].message_index, 0u);
}

// The short-query scan must pick exactly the rows SQLite's instr picks, in the same order.
TEST_F(SessionContentSearch, ShortQueryScanMatchesInstrRowForRow) {
    write_source("codex", "/s/a.jsonl",
                 {"an ox", "OXEN and Ox", "naïve café", "会话索引 ok", "ΟΔΟΣ and Σ", "", "x", "emoji 🙂 here"});
    write_source("claude", "/s/b.jsonl", {"another ox", "nothing", "ÉCOLE"});
    // A stored text with a stray lead byte: the needle's bytes still decide, as for instr.
    ASSERT_TRUE(with_session_index_raw([](Connection& db) -> SqlResult<void> {
        // The row id is built as source number times kRowsPerSource plus message index, so this
        // row becomes message 50 of the first source. The same bytes go into both columns, because
        // normalizing them would replace the damaged parts the test is about.
        auto r = db.execute("INSERT INTO message_text (rowid, text, normalized) VALUES (?1, ?2, ?2)",
                            std::int64_t{1} * kRowsPerSource + 50, std::string("bad \xC3ox \xE4\xBCox"));
        if (!r) return std::unexpected(r.error());
        return {};
    }));
    // One and two character needles of one to four bytes per character, some with a space at an
    // edge, one that matches nothing, and a lone continuation byte that is not valid UTF-8.
    const char* kQueries[] = {"o",    "ox", "OX", "x",    "é",  "É",  "ï",    "会", "会话",
                              "话索", "ς",  "σ",  "🙂", "n ", " o", "\xBC", "zz"};
    for (const char* query : kQueries) {
        SCOPED_TRACE(query);
        // Runs one statement with the query bound to ?1 and collects the ids in the order SQLite
        // returns them. Order is part of the comparison, so the two lists must not be sorted.
        auto rows = [&](const char* sql) {
            std::vector<std::int64_t> out;
            auto r = with_session_index_raw([&](Connection& db) -> SqlResult<void> {
                auto stmt = db.prepare(sql);
                if (!stmt) return std::unexpected(stmt.error());
                // A needle that is not UTF-8 goes in as it is (lowercasing would replace it).
                const std::string needle = core::text::is_valid_utf8(query) ? core::text::to_lower(query) : query;
                if (auto b = stmt->bind(1, needle); !b) return b;
                while (true) {
                    auto row = stmt->step();
                    if (!row) return std::unexpected(row.error());
                    if (!*row) return {};
                    out.push_back(stmt->integer_or_zero(0));
                }
            });
            EXPECT_TRUE(r) << r.error();
            return out;
        };
        // The first statement reads the table in which FTS5 keeps its stored columns, where c1 is
        // the second column; the other goes through the virtual table itself. Both have to give
        // the same ids, newest first.
        EXPECT_EQ(rows("SELECT id FROM message_text_content WHERE quvix_contains(c1, ?1) ORDER BY id DESC"),
                  rows("SELECT rowid FROM message_text WHERE instr(normalized, ?1) > 0 ORDER BY rowid DESC"));
    }
    // Through the search: the latest rows of the newest source first, counted per source.
    auto ox = hits_of("Ox");
    // Matches are counted by message, not by occurrence: "OXEN and Ox" contains the needle twice
    // but adds one to its source's count.
    ASSERT_EQ(ox.size(), 2u);
    EXPECT_EQ(ox[0].source_path, "/s/b.jsonl");
    EXPECT_EQ(ox[1].match_count, 3u); // rows 0, 1 and the stray-byte row 50
    EXPECT_EQ(ox[1].snippets[0].message_index, 50u);
    EXPECT_EQ(hits_of("ς").size(), 1u);
    EXPECT_TRUE(hits_of("zz").empty());
}

TEST_F(SessionContentSearch, CountsMatchesAndKeepsThreeSnippets) {
    std::vector<std::string> texts(10, "the same needle again");
    texts.push_back("unrelated");
    write_source("codex", "/s/many.jsonl", texts);
    auto hits = hits_of("needle");
    ASSERT_EQ(hits.size(), 1u);
    // The count covers all matching messages even though only three of them are kept as snippets.
    EXPECT_EQ(hits[0].match_count, 10u);
    EXPECT_EQ(hits[0].snippets.size(), 3u);

    // Past the candidate bound the count is taken over the bound's rows only, by either scan.
    write_source("claude", "/s/more.jsonl",
                 std::vector<std::string>(static_cast<std::size_t>(kMaxSearchCandidates) + 1, "bounded ab row"));
    // "bounded" is long enough for full-text matching and "ab" is short enough for the substring
    // scan, so both routes meet the bound.
    for (const char* query : {"bounded", "ab"}) {
        auto bounded = hits_of(query);
        ASSERT_EQ(bounded.size(), 1u) << query;
        EXPECT_EQ(bounded[0].match_count, static_cast<std::uint64_t>(kMaxSearchCandidates)) << query;
    }
}

TEST_F(SessionContentSearch, FiltersAndLimits) {
    write_source("codex", "/s/1.jsonl", {"shared words"});
    write_source("claude", "/s/2.jsonl", {"shared words"});
    write_source("claude", "/s/3.jsonl", {"shared words"});

    EXPECT_EQ(hits_of("shared").size(), 3u);
    // The limit applies to sources, not to messages.
    EXPECT_EQ(hits_of("shared", std::nullopt, 2).size(), 2u);
    EXPECT_TRUE(hits_of("shared", std::nullopt, 0).empty());
    // An empty list lets no provider through, whereas nullopt above lets all three sources
    // through.
    EXPECT_TRUE(hits_of("shared", std::vector<std::string>{}).empty());
    EXPECT_TRUE(hits_of("shared", std::vector<std::string>{"gemini"}).empty());
    // Naming a provider twice must not return its sources twice.
    auto claude = hits_of("shared", std::vector<std::string>{"claude", "claude"});
    ASSERT_EQ(claude.size(), 2u);
    for (const auto& h : claude) EXPECT_EQ(h.provider_id, "claude");
    // A query of nothing but whitespace finds nothing instead of matching every message.
    EXPECT_TRUE(hits_of("   \n").empty());
}

TEST_F(SessionContentSearch, RowsOfALostSourceNeverAppear) {
    write_source("codex", "/s/1.jsonl", {"orphan text"});
    // Removes the source records but leaves their message rows behind, so the text still matches
    // but has no source to be reported under.
    ASSERT_TRUE(with_session_index_raw([](Connection& db) { return db.exec("DELETE FROM indexed_sources"); }));
    EXPECT_TRUE(hits_of("orphan").empty());
}

TEST_F(SessionContentSearch, SettingOffOrBrokenIndexAnswersNoHitsWithStatus) {
    write_source("codex", "/s/1.jsonl", {"visible text"});
    // The sink is a temporary that lives until the end of this statement, long enough for the
    // call.
    publish_index_status({true, 25, 80}, *std::make_unique<app::NullEventSink>());
    // The text stays indexed, so the empty answer comes from the setting alone. The published
    // status is still returned with it.
    set_content_search(false);
    auto off = run_content_search("visible", std::nullopt, 10);
    EXPECT_TRUE(off.hits.empty());
    EXPECT_EQ(off.status, (SessionIndexStatus{true, 25, 80}));

    set_content_search(true);
    // Breaks the index underneath a search that is switched on. The failure must reach the caller
    // as no hits and the log as exactly one warning.
    ASSERT_TRUE(with_session_index_raw([](Connection& db) { return db.exec("DROP TABLE message_text"); }));
    quvix::test::TargetLogCapture log(kSearchLogTarget);
    EXPECT_TRUE(hits_of("visible").empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("warning 会话正文搜索失败: Session index error: ")) << log.lines()[0];

    auto json = session_search_response_json(off);
    // Uses the answer from the switched-off search, so an empty result still carries its progress
    // numbers.
    EXPECT_EQ(json.dump(), R"({"hits":[],"status":{"running":true,"processed":25,"total":80}})");
}

TEST_F(SessionContentSearch, ResponseJsonShape) {
    SessionSearchResponse r;
    // 16'777'217 is 2 to the power of 24, plus 1. The mask drops the high bit and leaves 1, the
    // messageIndex expected below.
    r.hits.push_back({"codex", "/p", {{16'777'217 & kMessageIndexMask, "t", {{0, 1}}}}, 4});
    // The JSON is compared as text, so the order of the keys is checked along with their names.
    // The status was left at its defaults: not running, with both numbers zero.
    EXPECT_EQ(session_search_response_json(r).dump(),
              R"({"hits":[{"providerId":"codex","sourcePath":"/p","snippets":[{"messageIndex":1,"text":"t",)"
              R"("highlights":[{"start":0,"end":1}]}],"matchCount":4}],)"
              R"("status":{"running":false,"processed":0,"total":0}})");
}

} // namespace
} // namespace quvix::services::session::index::test
