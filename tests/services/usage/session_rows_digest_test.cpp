// A generated home of Claude Code logs and Codex rollouts, odd lines included, synced three
// times (first run, nothing new, lines appended): every request-log row, cursor and ledger row
// and every counter must come out exactly as the importers gave them when this test was
// written. The digest pins the whole result, so a faster reader or writer that changes one
// column of one row, the order of a cursor's bytes or a counter fails here; on a mismatch the
// full dump is printed to compare with the previous code's.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "clients/claude/session_usage.h"
#include "clients/codex/usage/importer.h"
#include "clients/codex/usage/rollout_fixture.h"
#include "clients/codex/usage/rollout_records.h"
#include "database/database.h"
#include "database/request_log_bulk.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace cx = clients::codex::usage::test_rollout;
using database::SessionSyncResult;

std::string rd_uuid(std::mt19937_64& rng) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        out.push_back(hex[rng() & 15]);
    }
    return out;
}

std::string rd_time(std::int64_t ms) { return cx::at(ms); }

// One Claude session: prompts, attachments, responses over one to three lines (the last with
// its stop reason), thinking blocks, and now and then a line of a kind the reader must skip or
// read with care.
std::string claude_session(std::mt19937_64& rng, int turns, std::int64_t start_ms, const std::string& session) {
    static const char* models[] = {"claude-sonnet-4-5", "claude-opus-4-1", "claude-haiku-4-5", "no-price-model"};
    std::string out;
    std::string parent = "null";
    std::int64_t t = start_ms;
    for (int turn = 0; turn < turns; ++turn) {
        const std::string prompt = rd_uuid(rng);
        out += R"({"parentUuid":)" + parent + R"(,"type":"user","sessionId":")" + session + R"(","uuid":")" + prompt +
               R"(","timestamp":")" + rd_time(t) + R"(","message":{"role":"user","content":"go"}})" + "\n";
        std::string before = prompt;
        if (rng() % 3 == 0) {
            const std::string attach = rd_uuid(rng);
            out += R"({"type":"attachment","uuid":")" + attach + R"(","parentUuid":")" + before + R"(","timestamp":")" +
                   rd_time(t + 5) + "\"}\n";
            before = attach;
        }
        const std::string id = fmt::format("msg_{}_{}", turn, rd_uuid(rng).substr(0, 8));
        const char* model = models[rng() % 4];
        const int blocks = 1 + static_cast<int>(rng() % 3);
        const bool thinking = rng() % 2 == 0;
        for (int b = 0; b < blocks; ++b) {
            const std::string uuid = rd_uuid(rng);
            const bool last = b + 1 == blocks;
            t += 300 + static_cast<std::int64_t>(rng() % 4000);
            std::string line = R"({"parentUuid":")" + before + R"(","sessionId":")" + session + "\"";
            if (b == 0 && thinking) line += R"(,"thinkingDurationMs":)" + std::to_string(50 + rng() % 900);
            line += R"(,"message":{"id":")" + id + R"(","model":")" + model + R"(","content":[{"type":")" +
                    (b == 0 && thinking ? "thinking" : "text") + R"(","text":"x \"y\" \u00e9"}],"stop_reason":)" +
                    (last ? "\"end_turn\"" : "null") + R"(,"usage":{"input_tokens":)" + std::to_string(rng() % 60) +
                    R"(,"cache_creation_input_tokens":)" + std::to_string(rng() % 3000) +
                    R"(,"cache_read_input_tokens":)" + std::to_string(rng() % 90000) +
                    R"(,"cache_creation":{"ephemeral_1h_input_tokens":)" + std::to_string(rng() % 2 ? 0 : rng() % 500) +
                    R"(},"output_tokens":)" + std::to_string(1 + rng() % 900) + R"(}},"apiBlockIndex":)" +
                    std::to_string(b) + R"(,"type":"assistant","uuid":")" + uuid + R"(","timestamp":")" + rd_time(t) +
                    "\"}\n";
            out += line;
            before = uuid;
        }
        parent = "\"" + before + "\"";
        t += 20'000 + static_cast<std::int64_t>(rng() % 60'000);
    }
    return out;
}

// Lines whose reading depends on the JSON reader's corners: each is either skipped whole or
// read with one exact meaning.
std::string claude_odd_lines(const std::string& session) {
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    std::string out;
    out += "not json at all\n";
    out += "[1,2,3]\n";
    out += "\n   \n";
    out +=
        R"({"type":"assistant","message":{"id":"odd-trailing","model":"claude-sonnet-4-5","usage":{"input_tokens":5,"output_tokens":6}}} x)"
        "\n";
    // A repeated key: the last value counts.
    out +=
        R"({"type":"user","type":"assistant","sessionId":")" + session +
        R"(","message":{"id":"odd-dup","model":"claude-haiku-4-5","usage":{"input_tokens":1,"output_tokens":2,"output_tokens":30}},"timestamp":"2026-12-01T11:00:00Z","timestamp":"2026-12-01T12:00:00Z"})"
        "\n";
    // Escaped keys and values.
    out +=
        R"({"\u0074ype":"assistant","message":{"\u0069d":"odd-esc\u0021","model":"claude-\u0073onnet-4-5","usage":{"input_tokens":7,"output_tokens":8}},"timestamp":"2026-12-01T12:30:00.5+02:00"})"
        "\n";
    // Numbers of every kind where a token count is read.
    out +=
        R"({"type":"assistant","message":{"id":"odd-nums","model":"claude-opus-4-1","stop_reason":"end_turn","usage":{"input_tokens":1.0,"output_tokens":4294967295,"cache_read_input_tokens":4294967296,"cache_creation_input_tokens":-3,"cache_creation":{"ephemeral_1h_input_tokens":18446744073709551615}}},"apiBlockIndex":-0,"thinkingDurationMs":1e2,"timestamp":"2026-12-01T13:00:00Z"})"
        "\n";
    out +=
        R"({"type":"assistant","message":{"id":"odd-big","model":"claude-opus-4-1","usage":{"input_tokens":18446744073709551616,"output_tokens":3}}},"timestamp":"2026-12-01T10:30:00Z"})"
        "\n";
    out +=
        R"({"type":"assistant","message":{"id":"odd-huge","model":"claude-opus-4-1","usage":{"input_tokens":1e400,"output_tokens":3}}},"timestamp":"2026-12-01T10:30:00Z"})"
        "\n";
    // Usage that is no object, a missing model, an id that is no text, a deep value.
    out += R"({"type":"assistant","message":{"id":"odd-usage-list","usage":[1,2]}},"timestamp":"2026-12-01T10:30:00Z"})"
           "\n";
    out +=
        R"({"type":"assistant","message":{"id":"odd-no-model","usage":{"input_tokens":9,"output_tokens":9}},"timestamp":"2026-12-01T10:32:00Z","deep":)" +
        deep + "}\n";
    out += R"({"type":"assistant","message":{"id":17,"usage":{"input_tokens":9,"output_tokens":9}}})"
           "\n";
    // Control characters and broken text inside strings.
    out += "{\"type\":\"assistant\",\"message\":{\"id\":\"odd-ctl\",\"model\":\"a\tb\",\"usage\":{\"input_tokens\":1,"
           "\"output_tokens\":1}},\"timestamp\":\"2026-12-01T10:31:00Z\"}\n";
    out += "{\"type\":\"assistant\",\"message\":{\"id\":\"odd-utf\",\"model\":\"\xff\xfe\",\"usage\":{\"input_tokens\":"
           "1,\"output_tokens\":1}},\"timestamp\":\"2026-12-01T10:31:00Z\"}\n";
    out +=
        R"({"type":"assistant","message":{"id":"odd-surrogate","model":"\ud800","usage":{"input_tokens":1,"output_tokens":1}}},"timestamp":"2026-12-01T10:30:00Z"})"
        "\n";
    out +=
        R"({"type":"assistant","message":{"id":"odd-pair","model":"m\ud83d\ude00","usage":{"input_tokens":2,"output_tokens":2}}},"timestamp":"2026-12-01T10:30:00Z"})"
        "\n";
    // Content whose first block is no object, uuids in other spellings.
    out +=
        R"({"type":"assistant","uuid":"{AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA}","parentUuid":"urn:uuid:bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb","message":{"id":"odd-content","model":"claude-sonnet-4-5","content":["text"],"usage":{"input_tokens":3,"output_tokens":4}},"timestamp":"2026-12-01T14:00:00Z"})"
        "\n";
    out += R"({"type":"user","uuid":"BBBBBBBBBBBB4BBB8BBBBBBBBBBBBBBB","timestamp":"2026-12-01T13:59:58Z"})"
           "\n";
    return out;
}

std::string codex_rollout(std::mt19937_64& rng, const std::string& thread, std::int64_t start,
                          const std::optional<std::string>& forked = {}, const std::string& replay = {},
                          int turns = 12) {
    std::string out = cx::meta(start, thread, forked) + replay + cx::turn_context(start + 1, "gpt-5-codex");
    cx::Counts total;
    std::int64_t t = start + 10;
    for (int turn = 0; turn < turns; ++turn) {
        out += cx::task_started(t) + cx::user_message(t + 1) + cx::reasoning(t + 900) + cx::tool_call(t + 1500) +
               cx::tool_output(t + 2500);
        const cx::Counts last{2000 + rng() % 30000, 0, 50 + rng() % 2000, rng() % 100};
        cx::Counts with_cache = last;
        with_cache.cached = last.input / 2;
        total.input += with_cache.input;
        total.cached += with_cache.cached;
        total.output += with_cache.output;
        total.reasoning += with_cache.reasoning;
        out += cx::token_count(t + 4000, total, with_cache);
        if (turn % 5 == 4) out += cx::usage_record(t + 4100, {300, 100, 40, 0}, "resp-1");
        t += 60'000;
    }
    return out;
}

struct Fnv {
    std::uint64_t h = 1469598103934665603ULL;
    void add(std::string_view s) {
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
        h = (h ^ 0xff) * 1099511628211ULL;
    }
};

class SessionRowsDigest : public ::testing::Test {
  protected:
    void SetUp() override {
        clients::codex::usage::clear_codex_sync_cache();
        auto opened = database::open_main_database(m_tmp.path() / "data");
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        // A row of the proxy that a Claude response repeats: the session copy is not counted.
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute(
            "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
            "latency_ms, status_code, created_at) VALUES ('proxy-1', 'p1', 'claude', 'claude-sonnet-4-5', 7, 8, 900, "
            "200, ?1)",
            std::int64_t{1796119200 + 9000}));
    }
    void TearDown() override { clients::codex::usage::clear_codex_sync_cache(); }

    std::string generated_home_dump();

    // The Codex home imported row by row, then into a new database as a big first import:
    // the counters, rows and cursors of each, and every index back after the second.
    std::pair<std::string, std::string> codex_plain_then_bulk() {
        const std::string rows_sql =
            "SELECT * FROM proxy_request_logs WHERE data_source = 'codex_session' ORDER BY request_id";
        const std::string cursors_sql = "SELECT * FROM session_log_sync ORDER BY file_path";
        const std::string indexes_sql = "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND "
                                        "tbl_name = 'proxy_request_logs' ORDER BY name";
        const std::string indexes = dump(indexes_sql);
        const auto once = [&] {
            auto r = clients::codex::usage::import_codex_session_usage(*m_db, codex());
            EXPECT_TRUE(r);
            return r ? fmt::format("{} {} {} {}", r->imported, r->skipped, r->files_scanned, r->errors.size()) : "";
        };
        std::string plain = once() + dump(rows_sql) + dump(cursors_sql);
        clients::codex::usage::clear_codex_sync_cache();
        m_bulk_home.emplace("quvix-rows-digest-bulk");
        auto opened = database::open_main_database(m_bulk_home->path());
        EXPECT_TRUE(opened) << opened.error().display();
        if (!opened) return {plain, ""};
        m_db = *opened;
        database::set_bulk_import_min_rows(1);
        std::string bulk = once() + dump(rows_sql) + dump(cursors_sql);
        database::set_bulk_import_min_rows(0);
        EXPECT_EQ(dump(indexes_sql), indexes);
        return {std::move(plain), std::move(bulk)};
    }

    fs::path claude() const { return m_tmp.path() / "claude"; }
    fs::path codex() const { return m_tmp.path() / "codex"; }

    std::string run() {
        auto a = clients::claude::import_claude_session_usage(*m_db, claude());
        auto b = clients::codex::usage::import_codex_session_usage(*m_db, codex());
        EXPECT_TRUE(a && b);
        std::string text;
        for (const auto* r : {a ? &*a : nullptr, b ? &*b : nullptr}) {
            if (!r) continue;
            text += fmt::format("{} {} {} {} {} {}\n", r->imported, r->skipped, r->files_scanned,
                                r->suspected_duplicates, r->deferred_files, r->errors.size());
            for (std::string e : r->errors) text += strip(e) + "\n";
        }
        return text;
    }

    std::string strip(std::string text) const {
        const std::string root = m_tmp.path().string();
        for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "<home>");
        return text;
    }

    std::string dump(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        EXPECT_TRUE(stmt);
        std::string out;
        const int columns = stmt->column_count();
        for (;;) {
            auto row = stmt->step();
            EXPECT_TRUE(row);
            if (!row || !*row) break;
            for (int c = 0; c < columns; ++c)
                out += stmt->is_null(c) ? std::string("NULL|")
                                        : fmt::format("{}:{}|", stmt->column_type(c), strip(stmt->text_or_empty(c)));
            out += "\n";
        }
        return out;
    }

    void write(const fs::path& file, const std::string& text, bool append = false) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << text;
        m_clock += std::chrono::seconds(10);
        fs::last_write_time(file, m_clock);
    }

    test::TempDir m_tmp{"quvix-rows-digest"};
    std::optional<test::TempDir> m_bulk_home; // outlives the database opened in it
    database::SharedDatabase m_db;
    // A fixed clock: cursors keep modification times.
    fs::file_time_type m_clock =
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1796119200)));
};

// The generated home synced three times, with every row, cursor, ledger row and counter.
std::string SessionRowsDigest::generated_home_dump() {
    std::mt19937_64 rng(20261201);
    const fs::path projects = claude() / "projects";
    std::vector<fs::path> claude_files;
    for (int f = 0; f < 7; ++f) {
        const std::string session = rd_uuid(rng);
        const fs::path file = projects / ("-home-me-p" + std::to_string(f % 3)) / (session + ".jsonl");
        std::string text = (f == 0 ? "\xEF\xBB\xBF" : "") + claude_session(rng, 20 + f * 5, f * 3'600'000, session);
        if (f == 1) text += claude_odd_lines(session);
        // The proxy's copy of one response (7 in, 8 out at 2026-12-01T12:30:00Z).
        if (f == 2)
            text +=
                R"({"type":"assistant","message":{"id":"proxied","model":"claude-sonnet-4-5","stop_reason":"end_turn","usage":{"input_tokens":7,"output_tokens":8}},"timestamp":"2026-12-01T12:30:00Z"})"
                "\n";
        // The same response in two files (a resumed session).
        if (f == 3 || f == 4)
            text += R"({"type":"assistant","message":{"id":"shared-msg","model":"claude-sonnet-4-5",)" +
                    std::string(f == 3 ? R"("stop_reason":null,"usage":{"input_tokens":4,"output_tokens":5}})"
                                       : R"("stop_reason":"end_turn","usage":{"input_tokens":4,"output_tokens":50}})") +
                    R"(,"timestamp":"2026-12-01T15:00:00Z"})"
                    "\n";
        // An unfinished last line.
        if (f == 5)
            text +=
                R"({"type":"assistant","message":{"id":"half","model":"claude-sonnet-4-5","usage":{"input_tokens":4,)";
        write(file, text);
        claude_files.push_back(file);
    }
    const std::string agent = rd_uuid(rng);
    write(projects / "-home-me-p0" / agent / "subagents" / ("agent-" + agent + ".jsonl"),
          claude_session(rng, 6, 7'200'000, agent));

    const fs::path day = codex() / "sessions" / "2026" / "12" / "01";
    const std::string parent = rd_uuid(rng), child = rd_uuid(rng), other = rd_uuid(rng);
    const std::string parent_text = codex_rollout(rng, parent, 0);
    write(day / ("rollout-2026-12-01T10-00-00-" + parent + ".jsonl"), parent_text);
    write(day / ("rollout-2026-12-01T11-00-00-" + other + ".jsonl"), codex_rollout(rng, other, 3'600'000));
    // A fork replaying its parent's first three events before its own.
    std::string replay;
    for (std::size_t at = 0, n = 0; n < 3 && (at = parent_text.find("\"token_count\"", at)) != std::string::npos; ++n) {
        const std::size_t begin = parent_text.rfind('\n', at) + 1;
        const std::size_t end = parent_text.find('\n', at) + 1;
        replay += parent_text.substr(begin, end - begin);
        at = end;
    }
    write(day / ("rollout-2026-12-01T12-00-00-" + child + ".jsonl"),
          codex_rollout(rng, child, 7'200'000, parent, replay));

    std::string runs = "first\n" + run();
    runs += "second\n" + run();
    // New lines: the unfinished line completed, more turns, a Codex turn.
    write(claude_files[5],
          R"("output_tokens":77}},"timestamp":"2026-12-01T16:00:00Z"})"
          "\n" +
              claude_session(rng, 4, 30'000'000, "late"),
          true);
    write(claude_files[0], claude_session(rng, 3, 31'000'000, "late0"), true);
    write(day / ("rollout-2026-12-01T11-00-00-" + other + ".jsonl"),
          cx::token_count(9'000'000, {900000, 1000, 5000}, cx::Counts{1234, 100, 56}), true);
    runs += "appended\n" + run();

    const std::string all =
        runs +
        dump("SELECT request_id, provider_id, app_type, model, request_model, pricing_model, input_tokens, "
             "output_tokens, cache_read_tokens, cache_creation_tokens, input_token_semantics, input_cost_usd, "
             "output_cost_usd, cache_read_cost_usd, cache_creation_cost_usd, total_cost_usd, latency_ms, "
             "first_token_ms, duration_ms, status_code, error_message, session_id, provider_type, is_streaming, "
             "cost_multiplier, created_at, data_source FROM proxy_request_logs ORDER BY request_id") +
        dump("SELECT file_path, last_modified, last_line_offset, last_byte_offset, last_tail_fingerprint, "
             "parser_state FROM session_log_sync ORDER BY file_path") +
        dump("SELECT * FROM session_usage_dedup ORDER BY data_source, request_id");
    return all;
}

constexpr std::uint64_t kGeneratedHomeDigest = 11196309746356130018ULL;

TEST_F(SessionRowsDigest, AGeneratedHomeGivesExactlyTheRowsItAlwaysGave) {
    const std::string all = generated_home_dump();
    Fnv digest;
    digest.add(all);
    EXPECT_EQ(digest.h, kGeneratedHomeDigest) << all;
}

// The first sync written as a big first import (indexes dropped, rows written, indexes built
// again) gives the same rows, cursors and counters, and leaves every index as it was.
TEST_F(SessionRowsDigest, ABulkFirstImportGivesTheSameRowsAndIndexes) {
    const std::string indexes_sql = "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND "
                                    "tbl_name = 'proxy_request_logs' ORDER BY name";
    const std::string indexes_before = dump(indexes_sql);
    database::set_bulk_import_min_rows(1);
    const std::string all = generated_home_dump();
    database::set_bulk_import_min_rows(0);
    Fnv digest;
    digest.add(all);
    EXPECT_EQ(digest.h, kGeneratedHomeDigest) << all;
    EXPECT_EQ(dump(indexes_sql), indexes_before);
}

// A Codex-only home imported as a big first import gives the rows, cursors and counters of
// the row-by-row import, and every index back. One file has rows enough to be inserted
// several at once, and a copy of it in another folder meets its rows under their ids.
TEST_F(SessionRowsDigest, ACodexBulkImportGivesTheRowsOfTheRowByRowImport) {
    std::mt19937_64 rng(99);
    const fs::path day = codex() / "sessions" / "2026" / "12" / "01";
    for (int f = 0; f < 3; ++f) {
        const std::string thread = rd_uuid(rng);
        const std::string name = "rollout-2026-12-01T1" + std::to_string(f) + "-00-00-" + thread + ".jsonl";
        const std::string text = codex_rollout(rng, thread, f * 3'600'000, {}, {}, f == 1 ? 90 : 12);
        write(day / name, text);
        if (f == 1) write(codex() / "sessions" / "2026" / "12" / "02" / name, text);
    }
    const auto [plain, bulk] = codex_plain_then_bulk();
    EXPECT_EQ(bulk, plain);
    EXPECT_NE(plain.find("114 90 4 0"), std::string::npos) << plain.substr(0, 40);
}

// Rollouts of fewer rows than one insert of several carries, each of its own thread, model,
// folder and hours: a bulk import's statements hold the ends of some and the starts of the
// next, and each row must keep its own rollout's values across those ends.
TEST_F(SessionRowsDigest, ACodexBulkImportKeepsEachRolloutsOwnValuesAcrossItsStatements) {
    struct Rollout {
        int turns;
        const char* model;
        const char* cwd;
        std::int64_t start_ms;
    };
    // 5 + 9 + 3 + 17 + 30 + 11 + 20 rows: the ends fall inside the first three statements.
    static const Rollout rollouts[] = {
        {5, "gpt-5.6-sol", "/home/me/a", 0},
        {9, "gpt-5.6-luna", "/home/me/b", 7'200'000},
        {3, "no-price-model", "/srv/c", 3'600'000},
        {17, "gpt-5.6-terra", "/home/me/a", 90'000'000},
        {30, "gpt-5.6-luna", "/tmp/d", 200'000'000},
        {11, "gpt-5.6-sol", "/home/me/e", 10'000'000},
        {20, "gpt-5.6-terra", "/home/me/f", 400'000'000},
    };
    std::mt19937_64 rng(5);
    const fs::path day = codex() / "sessions" / "2026" / "12" / "01";
    std::map<std::int64_t, std::string> expected; // by start
    for (std::size_t f = 0; f < std::size(rollouts); ++f) {
        const Rollout& r = rollouts[f];
        const std::string thread = rd_uuid(rng);
        cx::Ordered meta = {{"id", thread}, {"cwd", r.cwd}, {"originator", "codex_cli_rs"}, {"cli_version", "0.50.0"}};
        std::string text = cx::line(r.start_ms, "session_meta", meta) +
                           cx::line(r.start_ms + 1, "turn_context", {{"cwd", r.cwd}, {"model", r.model}});
        cx::Counts total;
        std::int64_t t = r.start_ms + 10;
        for (int turn = 0; turn < r.turns; ++turn) {
            const cx::Counts last{1000 + rng() % 9000, rng() % 500, 10 + rng() % 900, rng() % 50};
            total.input += last.input;
            total.cached += last.cached;
            total.output += last.output;
            text += cx::task_started(t) + cx::user_message(t + 1) + cx::token_count(t + 700 + turn, total, last);
            t += 45'000;
        }
        // Listed in name order, as their times give it: the table's order is the import's.
        write(day / fmt::format("rollout-2026-12-01T{:02}-00-00-{}.jsonl", f, thread), text);
        const auto secs = [](std::int64_t ms) { return (cx::kBaseMs + ms) / 1000; };
        expected[r.start_ms] = fmt::format("3:{}|3:{}|1:{}|1:{}|1:{}|\n", thread, r.model, r.turns,
                                           secs(r.start_ms + 710), secs(t - 45'000 + 700 + r.turns - 1));
    }
    const auto [plain, bulk] = codex_plain_then_bulk();
    EXPECT_EQ(bulk, plain);
    EXPECT_NE(plain.find("95 0 7 0"), std::string::npos) << plain.substr(0, 40);
    // What each rollout's rows are on their own, against the rollouts written above.
    // A rollout whose rows disagree on their model, or carry an id of another's, drops out.
    const std::string per_rollout =
        dump("SELECT session_id, MIN(model), COUNT(*), MIN(created_at), MAX(created_at) FROM proxy_request_logs "
             "WHERE data_source = 'codex_session' GROUP BY session_id "
             "HAVING COUNT(DISTINCT model) = 1 AND MIN(instr(request_id, session_id)) > 0 ORDER BY MIN(created_at)");
    std::string want;
    for (const auto& [start, text] : expected) want += text;
    EXPECT_EQ(per_rollout, want);
}

} // namespace
} // namespace quvix

namespace quvix {
namespace {

// Files are written several to a transaction; a file whose cursor cannot be stored must lose
// its own rows only, and be reported, while the other files of its transaction keep theirs.
TEST_F(SessionRowsDigest, AFileWhoseCursorCannotBeStoredLosesOnlyItsOwnRows) {
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("CREATE TRIGGER refuse_bad_cursor BEFORE INSERT ON session_log_sync "
                                      "WHEN NEW.file_path LIKE '%bad%' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    std::mt19937_64 rng(7);
    const fs::path project = claude() / "projects" / "-home-me-p";
    write(project / "good-1.jsonl", claude_session(rng, 3, 0, "good-1"));
    write(project / "bad.jsonl", claude_session(rng, 4, 0, "bad"));
    write(project / "good-2.jsonl", claude_session(rng, 5, 0, "good-2"));
    const fs::path day = codex() / "sessions" / "2026" / "12" / "01";
    const std::string good = rd_uuid(rng), bad = rd_uuid(rng);
    write(day / ("rollout-2026-12-01T10-00-00-" + good + ".jsonl"), codex_rollout(rng, good, 0));
    write(codex() / "sessions" / "2026" / "bad" / "01" / ("rollout-2026-12-01T10-00-00-" + bad + ".jsonl"),
          codex_rollout(rng, bad, 0));

    auto claude_run = clients::claude::import_claude_session_usage(*m_db, claude());
    auto codex_run = clients::codex::usage::import_codex_session_usage(*m_db, codex());
    ASSERT_TRUE(claude_run && codex_run);
    EXPECT_EQ(claude_run->imported, 8U);
    EXPECT_EQ(claude_run->files_scanned, 3U);
    ASSERT_EQ(claude_run->errors.size(), 1U);
    EXPECT_NE(claude_run->errors[0].find("bad.jsonl"), std::string::npos);
    EXPECT_EQ(codex_run->imported, 12U);
    EXPECT_EQ(codex_run->files_scanned, 2U);
    ASSERT_EQ(codex_run->errors.size(), 1U);
    EXPECT_NE(codex_run->errors[0].find(bad), std::string::npos);

    const std::string rows = dump("SELECT COALESCE(session_id, ''), COUNT(*) FROM proxy_request_logs "
                                  "WHERE data_source <> 'proxy' GROUP BY 1 ORDER BY 1");
    EXPECT_EQ(rows, fmt::format("3:{}|1:12|\n3:good-1|1:3|\n3:good-2|1:5|\n", good)) << rows;
    // Once the cursor can be stored, the refused file is read in full and nothing twice.
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TRIGGER refuse_bad_cursor"));
    }
    auto again = clients::claude::import_claude_session_usage(*m_db, claude());
    auto codex_again = clients::codex::usage::import_codex_session_usage(*m_db, codex());
    ASSERT_TRUE(again && codex_again);
    EXPECT_EQ(again->imported, 4U);
    EXPECT_EQ(codex_again->imported, 12U);
    EXPECT_TRUE(again->errors.empty() && codex_again->errors.empty());
}

} // namespace
} // namespace quvix
