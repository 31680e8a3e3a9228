// Claude Code session logs read into the request log: rows per response, byte cursors, files
// rewritten from outside, the proxy's own rows, and input that is no session log.

#include <fmt/format.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "clients/claude/session_usage.h"
#include "clients/shared/session_files.h"
#include "database/database.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::claude {
namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;

constexpr const char* kPrompt1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kAttach1 = "22222222-2222-4222-8222-222222222222";
constexpr const char* kAttach2 = "33333333-3333-4333-8333-333333333333";
constexpr const char* kReply1a = "44444444-4444-4444-8444-444444444444";
constexpr const char* kReply1b = "55555555-5555-4555-8555-555555555555";
constexpr const char* kReply1c = "66666666-6666-4666-8666-666666666666";
constexpr const char* kPrompt2 = "77777777-7777-4777-8777-777777777777";

std::string user_line(const char* uuid, const char* parent, const char* ts) {
    std::string p = parent ? std::string("\"") + parent + "\"" : "null";
    return std::string(R"({"type":"user","sessionId":"sess-1","uuid":")") + uuid + R"(","parentUuid":)" + p +
           R"(,"timestamp":")" + ts + R"(","message":{"role":"user","content":"hi"}})" + "\n";
}

std::string attachment_line(const char* uuid, const char* parent, const char* ts) {
    return std::string(R"({"type":"attachment","uuid":")") + uuid + R"(","parentUuid":")" + parent +
           R"(","timestamp":")" + ts + R"("})" + "\n";
}

struct Reply {
    std::string uuid, parent, ts, id, model = "claude-test-model";
    std::optional<std::string> stop;
    int input = 10, output = 0, cache_read = 0, cache_creation = 0, one_hour = 0;
    std::optional<int> block_index;
    int thinking_ms = 0;
    bool thinking_first = false;
};

std::string assistant_line(const Reply& r) {
    std::string line = R"({"type":"assistant","sessionId":"sess-1","uuid":")" + r.uuid + R"(","parentUuid":")" +
                       r.parent + R"(","timestamp":")" + r.ts + "\"";
    if (r.block_index) line += ",\"apiBlockIndex\":" + std::to_string(*r.block_index);
    if (r.thinking_ms) line += ",\"thinkingDurationMs\":" + std::to_string(r.thinking_ms);
    line += R"(,"message":{"id":")" + r.id + R"(","model":")" + r.model + "\"";
    line += std::string(R"(,"content":[{"type":")") + (r.thinking_first ? "thinking" : "text") + "\"}]";
    line += ",\"stop_reason\":" + (r.stop ? "\"" + *r.stop + "\"" : std::string("null"));
    line += R"(,"usage":{"input_tokens":)" + std::to_string(r.input) + R"(,"output_tokens":)" +
            std::to_string(r.output) + R"(,"cache_read_input_tokens":)" + std::to_string(r.cache_read) +
            R"(,"cache_creation_input_tokens":)" + std::to_string(r.cache_creation) +
            R"(,"cache_creation":{"ephemeral_1h_input_tokens":)" + std::to_string(r.one_hour) + "}}}}\n";
    return line;
}

struct Row {
    std::string model, session_id, total_cost, cache_creation_cost;
    std::int64_t input, output, cache_read, cache_creation, latency, created_at;
    std::optional<std::int64_t> first_token;
};

class ClaudeSessionUsage : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = database::open_main_database(m_tmp.path() / "data");
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        // Prices per million: input 3, output 15, cache read 0.3, cache write 3.75.
        ASSERT_TRUE(lock->conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('claude-test-model', 'Test', '3', '15', '0.3', '3.75')"));
    }

    fs::path config() const { return m_tmp.path() / "claude"; }
    fs::path session_file(const std::string& name = "s1.jsonl") const {
        return config() / "projects" / "-home-me-proj" / name;
    }

    SessionSyncResult sync() {
        auto result = import_claude_session_usage(*m_db, config());
        EXPECT_TRUE(result) << result.error().display();
        return result ? *result : SessionSyncResult{};
    }

    // Appends and moves the modification time on, as a writer would.
    void append(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::app) << text;
        touch(file);
    }
    void touch(const fs::path& file) {
        m_clock += std::chrono::seconds(10);
        fs::last_write_time(file, m_clock);
    }

    std::optional<Row> row(const std::string& message_id) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(
            "SELECT model, COALESCE(session_id, ''), total_cost_usd, cache_creation_cost_usd, input_tokens, "
            "output_tokens, cache_read_tokens, cache_creation_tokens, latency_ms, created_at, first_token_ms "
            "FROM proxy_request_logs WHERE request_id = ?1");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind(1, "session:" + message_id));
        auto step = stmt->step();
        if (!step || !*step) return std::nullopt;
        Row r{stmt->text_or_empty(0),
              stmt->text_or_empty(1),
              stmt->text_or_empty(2),
              stmt->text_or_empty(3),
              stmt->integer_or_zero(4),
              stmt->integer_or_zero(5),
              stmt->integer_or_zero(6),
              stmt->integer_or_zero(7),
              stmt->integer_or_zero(8),
              stmt->integer_or_zero(9),
              std::nullopt};
        if (!stmt->is_null(10)) r.first_token = stmt->integer_or_zero(10);
        return r;
    }

    std::int64_t count(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        EXPECT_TRUE(stmt);
        auto step = stmt->step();
        return step && *step ? stmt->integer_or_zero(0) : -1;
    }
    std::int64_t session_rows() { return count("SELECT COUNT(*) FROM proxy_request_logs"); }
    std::int64_t stored_offset(const fs::path& file) {
        return count("SELECT last_byte_offset FROM session_log_sync WHERE file_path = '" + file.string() + "'");
    }

    // Files f0.jsonl, f1.jsonl, ... of two finished replies each, "msg_<file>_a" and "_b".
    static std::string two_reply_id(int file, char part) { return "msg_" + std::to_string(file) + "_" + part; }
    void write_two_reply_files(int files) {
        for (int i = 0; i < files; ++i) {
            std::string text;
            for (char part : {'a', 'b'}) {
                Reply r{"uuid-" + two_reply_id(i, part), kPrompt1, "2026-12-01T10:00:02Z", two_reply_id(i, part)};
                r.stop = "end_turn", r.output = 4 + i;
                text += assistant_line(r);
            }
            append(session_file("f" + std::to_string(i) + ".jsonl"), text);
        }
    }

    // A row this importer wrote before for `message_id`, with no latency measured.
    void insert_session_row(const std::string& message_id, int output, std::int64_t created_at) {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute(
            "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
            "latency_ms, status_code, created_at, data_source) VALUES (?1, '_session', 'claude', "
            "'claude-test-model', 10, ?2, 0, 200, ?3, 'session_log')",
            "session:" + message_id, std::int64_t{output}, created_at));
    }

    void insert_proxy_row(const std::string& id, int input, int output, std::int64_t created_at) {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute(
            "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
            "latency_ms, status_code, created_at) VALUES (?1, 'p1', 'claude', 'claude-test-model', ?2, ?3, 900, "
            "200, ?4)",
            id, std::int64_t{input}, std::int64_t{output}, created_at));
    }

    test::TempDir m_tmp{"quvix-claude-usage"};
    database::SharedDatabase m_db;
    fs::file_time_type m_clock = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

// 2026-12-01T10:00:00Z
constexpr std::int64_t kT0 = 1796119200;

TEST_F(ClaudeSessionUsage, ImportsEachResponseOnceWithTimingAndCost) {
    Reply a{kReply1a, kAttach2, "2026-12-01T10:00:02.000Z", "msg_1"};
    a.output = 5;
    a.thinking_ms = 500;
    a.thinking_first = true;
    Reply b = a;
    b.uuid = kReply1b, b.parent = kReply1a, b.ts = "2026-12-01T10:00:03.000Z", b.output = 20, b.block_index = 1;
    b.thinking_ms = 0, b.thinking_first = false;
    Reply c = b;
    c.uuid = kReply1c, c.parent = kReply1b, c.ts = "2026-12-01T10:00:04.000Z", c.stop = "end_turn", c.output = 1000;
    c.input = 1000, c.cache_read = 10000, c.cache_creation = 2000, c.one_hour = 1000, c.block_index = 2;
    // 99 ms after its prompt: too quick to be a measured latency.
    Reply quick{"88888888-8888-4888-8888-888888888888", kPrompt2, "2026-12-01T10:05:00.099Z", "msg_2"};
    quick.stop = "end_turn", quick.output = 7, quick.model = "model-without-price";
    Reply zero{"99999999-9999-4999-8999-999999999999", kPrompt2, "2026-12-01T10:05:01Z", "msg_zero"};
    zero.stop = "end_turn", zero.input = 0;
    // The same response written twice.
    Reply twice{"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", kPrompt2, "2026-12-01T10:06:00Z", "msg_3"};
    twice.stop = "end_turn", twice.output = 9;

    append(session_file(), user_line(kPrompt1, nullptr, "2026-12-01T10:00:00.000Z") +
                               attachment_line(kAttach1, kPrompt1, "2026-12-01T10:00:00.500Z") +
                               attachment_line(kAttach2, kAttach1, "2026-12-01T10:00:01.000Z") + assistant_line(a) +
                               "{not json at all\n" + "   \n" + assistant_line(b) + assistant_line(c) +
                               user_line(kPrompt2, kReply1c, "2026-12-01T10:05:00.000Z") + assistant_line(quick) +
                               assistant_line(zero) + assistant_line(twice) + assistant_line(twice));
    Reply sub{"bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", kPrompt1, "2026-12-01T10:07:00Z", "msg_sub"};
    sub.stop = "tool_use", sub.output = 3;
    append(config() / "projects" / "-home-me-proj" / "sess-1" / "subagents" / "agent-1.jsonl", assistant_line(sub));
    append(config() / "projects" / "-home-me-proj" / "sess-1" / "subagents" / "workflows" / "w1" / "step.jsonl",
           assistant_line(Reply{"cccccccc-cccc-4ccc-8ccc-cccccccccccc", kPrompt1, "2026-12-01T10:08:00Z", "msg_wf",
                                "claude-test-model", "end_turn", 1, 1}));
    // Not session logs.
    append(config() / "projects" / "-home-me-proj" / "notes.txt", assistant_line(twice));
    append(config() / "projects" / "-home-me-proj" / "old.jsonl.bak", assistant_line(twice));

    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 5u);
    EXPECT_EQ(first.skipped, 0u);
    EXPECT_EQ(first.files_scanned, 3u);
    EXPECT_EQ(first.deferred_files, 0u);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(session_rows(), 5);

    auto r1 = row("msg_1");
    ASSERT_TRUE(r1);
    // The counts of the final line; latency from the prompt past both attachments to the
    // earliest line of the response; first output at the start of its thinking.
    EXPECT_EQ(r1->output, 1000);
    EXPECT_EQ(r1->input, 1000);
    EXPECT_EQ(r1->cache_read, 10000);
    EXPECT_EQ(r1->cache_creation, 2000);
    EXPECT_EQ(r1->latency, 2000);
    EXPECT_EQ(r1->first_token, 1500);
    EXPECT_EQ(r1->created_at, kT0 + 4);
    EXPECT_EQ(r1->session_id, "sess-1");
    // 1000 x 3 + 1000 x 15 + 10000 x 0.3 per million = 0.021; cache write 1000 x 3.75 + 1000
    // x 3.75 x 1.6 per million = 0.00975.
    EXPECT_EQ(r1->cache_creation_cost, "0.00975");
    EXPECT_EQ(r1->total_cost, "0.03075");

    auto r2 = row("msg_2");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->latency, 0);
    EXPECT_FALSE(r2->first_token);
    EXPECT_EQ(r2->total_cost, "0");
    EXPECT_FALSE(row("msg_zero"));
    EXPECT_TRUE(row("msg_sub"));
    EXPECT_TRUE(row("msg_wf"));

    const SessionSyncResult second = sync();
    EXPECT_EQ(second.imported, 0u);
    EXPECT_EQ(second.skipped, 0u);
    EXPECT_EQ(second.files_scanned, 3u);
    EXPECT_EQ(session_rows(), 5);
}

// A latency counts from 100 ms to one hour, both ends included; a first output counts only when
// the thinking began after the prompt and no later than the response's earliest line.
TEST_F(ClaudeSessionUsage, LatencyAndFirstOutputKeepTheirBounds) {
    struct Case {
        const char* id;
        const char* reply_at;                  // the response's first line, on its prompt's day
        int thinking_ms;                       // of that line
        bool thinking_first;                   // its first content block
        const char* earlier_line_at = nullptr; // a later line of the response stamped earlier
        std::int64_t latency;
        std::optional<std::int64_t> first_token;
    };
    const Case cases[] = {
        {"msg_at_100", "10:00:00.100", 50, true, nullptr, 100, 50},
        {"msg_at_99", "10:00:00.099", 50, true, nullptr, 0, std::nullopt},
        {"msg_at_hour", "11:00:00.000", 0, false, nullptr, 3'600'000, std::nullopt},
        {"msg_past_hour", "11:00:00.001", 500, true, nullptr, 0, std::nullopt},
        {"msg_no_thinking_time", "10:00:02.000", 0, true, nullptr, 2000, std::nullopt},
        {"msg_text_first", "10:00:02.000", 500, false, nullptr, 2000, std::nullopt},
        {"msg_thinking_from_prompt", "10:00:02.000", 2000, true, nullptr, 2000, std::nullopt},
        {"msg_first_after_latency", "10:00:03.000", 500, true, "10:00:02.000", 2000, std::nullopt},
    };
    std::string text;
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        const std::string prompt = fmt::format("eeeeeeee-eeee-4eee-8eee-{:012d}", n);
        const std::string day = fmt::format("2026-12-{:02d}T", n);
        text += user_line(prompt.c_str(), nullptr, (day + "10:00:00.000Z").c_str());
        Reply r{fmt::format("ffffffff-ffff-4fff-8fff-{:012d}", n), prompt, day + c.reply_at + "Z", c.id};
        r.output = 5, r.thinking_ms = c.thinking_ms, r.thinking_first = c.thinking_first;
        if (c.earlier_line_at == nullptr) {
            r.stop = "end_turn";
            text += assistant_line(r);
            continue;
        }
        text += assistant_line(r);
        Reply last = r;
        last.uuid = fmt::format("ffffffff-ffff-4fff-8fff-{:012d}", 100 + n), last.parent = r.uuid;
        last.ts = day + c.earlier_line_at + "Z", last.block_index = 1, last.stop = "end_turn", last.output = 9;
        last.thinking_ms = 0, last.thinking_first = false;
        text += assistant_line(last);
    }
    append(session_file(), text);
    EXPECT_EQ(sync().imported, std::size(cases));
    for (const Case& c : cases) {
        const auto got = row(c.id);
        ASSERT_TRUE(got) << c.id;
        EXPECT_EQ(got->latency, c.latency) << c.id;
        EXPECT_EQ(got->first_token, c.first_token) << c.id;
    }
}

// A response counts when any one of its four token counts is set, the cache writes alone
// included (a prompt that only filled the cache still cost its writes); only one whose counts
// are all zero gives no row.
TEST_F(ClaudeSessionUsage, AResponseWithAnyOneKindOfTokensGivesARow) {
    struct Case {
        const char* id;
        int input, output, cache_read, cache_creation;
        bool row;
    };
    const Case cases[] = {
        {"msg_in", 7, 0, 0, 0, true},    {"msg_out", 0, 7, 0, 0, true},      {"msg_read", 0, 0, 7, 0, true},
        {"msg_write", 0, 0, 0, 7, true}, {"msg_nothing", 0, 0, 0, 0, false},
    };
    std::string text = user_line(kPrompt1, nullptr, "2026-12-01T10:00:00.000Z");
    int minute = 1;
    for (const Case& c : cases) {
        Reply r{fmt::format("dddddddd-dddd-4ddd-8ddd-{:012d}", minute), kPrompt1,
                fmt::format("2026-12-01T10:{:02d}:00Z", minute), c.id};
        r.stop = "end_turn", r.input = c.input, r.output = c.output, r.cache_read = c.cache_read,
        r.cache_creation = c.cache_creation;
        text += assistant_line(r);
        ++minute;
    }
    append(session_file(), text);
    EXPECT_EQ(sync().imported, 4u);
    for (const Case& c : cases) {
        auto got = row(c.id);
        EXPECT_EQ(got.has_value(), c.row) << c.id;
        if (got && c.cache_creation) {
            EXPECT_EQ(got->cache_creation, c.cache_creation) << c.id;
        }
    }
}

// Files are read a chunk at a time on other threads, which price a response when the writer
// had already looked its model up; a model first met in a later chunk is priced by the
// writer. Every row gets the same cost, timing and time either way.
TEST_F(ClaudeSessionUsage, EveryChunkGivesTheSameRowsWhoeverPricedThem) {
    constexpr int kFiles = 130; // more than two chunks of files on any number of cores
    for (int f = 0; f < kFiles; ++f) {
        Reply r{kReply1a, kPrompt1, "2026-12-01T10:00:02.000Z", "msg_" + std::to_string(f)};
        r.stop = "end_turn", r.output = 1000, r.input = 1000, r.cache_read = 10000;
        // A priced model from the first file on, an unpriced one from the first file on, and
        // one with a price first met near the end.
        r.model = f % 3 == 0 ? "claude-test-model" : f % 3 == 1 ? "model-without-price" : "claude-test-model";
        if (f == kFiles - 2) r.model = "claude-late-model";
        append(session_file("s" + std::to_string(f) + ".jsonl"),
               user_line(kPrompt1, nullptr, "2026-12-01T10:00:00.000Z") + assistant_line(r));
    }
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('claude-late-model', 'Late', '3', '15', '0.3', '3.75')"));
    }
    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, static_cast<std::uint32_t>(kFiles));
    EXPECT_TRUE(first.errors.empty());
    for (int f = 0; f < kFiles; ++f) {
        const auto r = row("msg_" + std::to_string(f));
        ASSERT_TRUE(r) << f;
        // 1000 x 3 + 1000 x 15 + 10000 x 0.3 per million.
        EXPECT_EQ(r->total_cost, r->model == "model-without-price" ? "0" : "0.021") << f << " " << r->model;
        EXPECT_EQ(r->latency, 2000) << f;
        EXPECT_EQ(r->created_at, kT0 + 2) << f;
        EXPECT_EQ(r->session_id, "sess-1") << f;
    }
}

TEST_F(ClaudeSessionUsage, AResponseInSeveralFilesKeepsTheRowOfTheFirstFileRead) {
    // The same response in six files, alike but for its input (the output ties, so the first
    // row written stays), beside two responses of each file's own whose ids sort around it.
    for (int f = 0; f < 6; ++f) {
        Reply shared{kReply1a, kPrompt1, "2026-12-01T10:00:02Z", "msg_m"};
        shared.stop = "end_turn", shared.output = 50, shared.input = 100 + f;
        Reply low = shared, high = shared;
        low.uuid = kReply1b, low.id = "msg_a" + std::to_string(f), low.input = 7;
        high.uuid = kReply1c, high.id = "msg_z" + std::to_string(f), high.input = 9;
        append(session_file("f" + std::to_string(f) + ".jsonl"), user_line(kPrompt1, nullptr, "2026-12-01T10:00:00Z") +
                                                                     assistant_line(high) + assistant_line(shared) +
                                                                     assistant_line(low));
    }
    // The importer reads a folder in the order it lists.
    std::optional<int> first_listed;
    for (const auto& entry : fs::directory_iterator(session_file().parent_path()))
        if (!first_listed) first_listed = entry.path().stem().string()[1] - '0';
    ASSERT_TRUE(first_listed);
    const SessionSyncResult result = sync();
    EXPECT_EQ(result.imported, 13u);
    EXPECT_EQ(result.skipped, 5u);
    EXPECT_EQ(session_rows(), 13);
    EXPECT_EQ(row("msg_m")->input, 100 + *first_listed);
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(row("msg_a" + std::to_string(f))->input, 7) << f;
        EXPECT_EQ(row("msg_z" + std::to_string(f))->input, 9) << f;
    }
}

// The project folders are listed side by side; their files still come in the order of a
// listing of one folder after another, each folder's own files before its sub-agents'.
TEST_F(ClaudeSessionUsage, FilesOfManyProjectFoldersComeInTheOrderTheyAreListed) {
    constexpr int kProjects = 8;
    const auto projects = config() / "projects";
    for (int p = 0; p < kProjects; ++p) {
        Reply shared{kReply1a, kPrompt1, "2026-12-01T10:00:02Z", "msg_m"};
        shared.stop = "end_turn", shared.output = 50, shared.input = 100 + p;
        Reply own = shared;
        own.id = "msg_p" + std::to_string(p);
        const std::string lines = user_line(kPrompt1, nullptr, "2026-12-01T10:00:00Z") + assistant_line(shared);
        const auto folder = projects / ("-p" + std::to_string(p));
        // Only the sub-agent's file names the shared response in the last project.
        if (p == kProjects - 1) {
            append(folder / "s.jsonl", assistant_line(own));
            append(folder / "s" / "subagents" / "a.jsonl", lines);
        } else {
            append(folder / "s.jsonl", lines + assistant_line(own));
        }
    }
    std::optional<int> first_listed;
    for (const auto& entry : fs::directory_iterator(projects))
        if (!first_listed) first_listed = std::stoi(entry.path().filename().string().substr(2));
    ASSERT_TRUE(first_listed);
    const SessionSyncResult result = sync();
    EXPECT_EQ(result.files_scanned, static_cast<std::uint32_t>(kProjects + 1));
    EXPECT_EQ(result.imported, static_cast<std::uint32_t>(kProjects + 1));
    EXPECT_EQ(result.skipped, static_cast<std::uint32_t>(kProjects - 1));
    EXPECT_EQ(row("msg_m")->input, 100 + *first_listed);
    for (int p = 0; p < kProjects; ++p) EXPECT_TRUE(row("msg_p" + std::to_string(p))) << p;
}

TEST_F(ClaudeSessionUsage, ManyResponsesOfAChunkGiveTheRowsOfTheirFilesReadOneByOne) {
    // Enough responses for the chunk's inserts to go in several at once, some of them meeting a
    // row under their id: stored by the run before, or by another file of the same chunk.
    const auto reply = [](const std::string& id, int input, int output) {
        Reply r{"uuid-" + id, kPrompt1, "2026-12-01T10:00:02Z", id};
        r.stop = "end_turn", r.input = input, r.output = output;
        return assistant_line(r);
    };
    const auto id = [](const char* prefix, int n) { return std::string(prefix) + std::to_string(100 + n); };
    const std::string prompt = user_line(kPrompt1, nullptr, "2026-12-01T10:00:00Z");
    std::string first = prompt;
    for (int n = 0; n < 40; ++n) first += reply(id("msg_a", n), 10, 4);
    append(session_file("first.jsonl"), first);
    EXPECT_EQ(sync().imported, 40u);

    // Two new files: each has the same 20 new responses (with inputs of its own), and one of
    // them repeats 20 stored ones, the sixth with more output than its stored row.
    std::string again = prompt, twin = prompt;
    for (int n = 0; n < 20; ++n) again += reply(id("msg_a", n), 10, n == 5 ? 9 : 4);
    for (int n = 0; n < 20; ++n) again += reply(id("msg_b", n), 7, 4), twin += reply(id("msg_b", n), 8, 4);
    append(session_file("again.jsonl"), again);
    append(session_file("twin.jsonl"), twin);
    std::optional<int> first_input;
    for (const auto& entry : fs::directory_iterator(session_file().parent_path()))
        if (!first_input && entry.path().filename() != "first.jsonl")
            first_input = entry.path().filename() == "again.jsonl" ? 7 : 8;
    const SessionSyncResult second = sync();
    EXPECT_EQ(second.imported, 21u);
    EXPECT_EQ(second.skipped, 39u);
    EXPECT_TRUE(second.errors.empty());
    EXPECT_EQ(session_rows(), 60);
    for (int n = 0; n < 40; ++n) EXPECT_EQ(row(id("msg_a", n))->output, n == 5 ? 9 : 4) << n;
    for (int n = 0; n < 20; ++n) EXPECT_EQ(row(id("msg_b", n))->input, *first_input) << n;
    EXPECT_EQ(row(id("msg_a", 5))->total_cost, "0.000165"); // 10 x 3 + 9 x 15 per million
}

TEST_F(ClaudeSessionUsage, AChunkInsertsItsRowsInTheOrderOfTheirIdsTexts) {
    // The writer orders a chunk's rows by their ids without reading the whole texts: ids that
    // differ only past their first 24 bytes (the request id's "session:" counts), one id the
    // start of another, bytes past ASCII against ASCII ones, and the last byte before the cut.
    const std::vector<std::string> ids = {
        "msg_0123456789abcdef_2",
        "msg_0123456789abcdef_10",
        "msg_0123456789abcdef",
        "msg_0123456789abcdez",
        "msg_0123456789abcde\xc3\xa9",
        "msg_z",
        "msg_\xc3\xa9t\xc3\xa9",
        "msg_0123456789abcdef_1",
        "msg_a",
        "msg_ab",
        "msg_0123456789ac",
        "msg_0123456789a\xc3\xa9x",
    };
    std::string text = user_line(kPrompt1, nullptr, "2026-12-01T10:00:00Z");
    for (const std::string& id : ids) {
        Reply r{"uuid-" + id, kPrompt1, "2026-12-01T10:00:02Z", id};
        r.stop = "end_turn", r.output = 4;
        text += assistant_line(r);
    }
    append(session_file(), text);
    EXPECT_EQ(sync().imported, ids.size());

    std::vector<std::string> expected;
    for (const std::string& id : ids) expected.push_back("session:" + id);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> stored;
    auto lock = m_db->lock();
    auto stmt = lock->conn().prepare("SELECT request_id FROM proxy_request_logs ORDER BY rowid");
    ASSERT_TRUE(stmt);
    while (auto step = stmt->step()) {
        if (!*step) break;
        stored.push_back(stmt->text_or_empty(0));
    }
    EXPECT_EQ(stored, expected);
}

TEST_F(ClaudeSessionUsage, AppendedLinesAreReadFromTheCursorOnly) {
    Reply first{kReply1a, kPrompt1, "2026-12-01T10:00:02Z", "msg_1"};
    first.stop = "end_turn", first.output = 4;
    const std::string head = user_line(kPrompt1, nullptr, "2026-12-01T10:00:00Z") + assistant_line(first);
    append(session_file(), head);
    EXPECT_EQ(sync().imported, 1u);
    EXPECT_EQ(stored_offset(session_file()), static_cast<std::int64_t>(head.size()));

    // The new response's prompt lies before the cursor: the look-behind finds it.
    Reply next{kReply1b, kPrompt1, "2026-12-01T10:00:05Z", "msg_2"};
    next.stop = "end_turn", next.output = 6;
    append(session_file(), assistant_line(next));
    const SessionSyncResult later = sync();
    EXPECT_EQ(later.imported, 1u);
    EXPECT_EQ(later.skipped, 0u);
    EXPECT_EQ(row("msg_2")->latency, 5000);
    EXPECT_EQ(session_rows(), 2);
}

TEST_F(ClaudeSessionUsage, ResponseSplitAcrossRunsIsCompletedNotDoubled) {
    Reply part{kReply1a, kPrompt1, "2026-12-01T10:00:02Z", "msg_1"};
    part.output = 20;
    const std::string done_line = [&] {
        Reply done = part;
        done.uuid = kReply1b, done.parent = kReply1a, done.block_index = 1, done.stop = "end_turn", done.output = 80;
        return assistant_line(done);
    }();
    const std::string head = user_line(kPrompt1, nullptr, "2026-12-01T10:00:00Z") + assistant_line(part);
    // The final line is still being written: no line feed yet.
    append(session_file(), head + done_line.substr(0, 40));
    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 1u);
    EXPECT_EQ(first.deferred_files, 1u);
    EXPECT_EQ(stored_offset(session_file()), static_cast<std::int64_t>(head.size()));
    EXPECT_EQ(row("msg_1")->output, 20);
    EXPECT_EQ(row("msg_1")->latency, 0);

    append(session_file(), done_line.substr(40));
    const SessionSyncResult second = sync();
    EXPECT_EQ(second.imported, 1u);
    EXPECT_EQ(second.deferred_files, 0u);
    EXPECT_EQ(row("msg_1")->output, 80);
    EXPECT_EQ(row("msg_1")->latency, 2000);
    EXPECT_EQ(row("msg_1")->total_cost, "0.00123"); // 10 x 3 + 80 x 15 per million
    EXPECT_EQ(session_rows(), 1);
}

TEST_F(ClaudeSessionUsage, ProxyLoggedResponsesAreNotCountedTwice) {
    Reply seen{kReply1a, kPrompt1, "2026-12-01T10:00:02Z", "msg_proxy"};
    seen.stop = "end_turn", seen.output = 30;
    insert_proxy_row("proxy-1", 10, 30, kT0 + 60);
    append(session_file(), user_line(kPrompt1, nullptr, "2026-12-01T10:00:00Z") + assistant_line(seen));
    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 0u);
    EXPECT_EQ(first.skipped, 1u);
    EXPECT_FALSE(row("msg_proxy"));

    // A response first seen unfinished, whose final counts the proxy logged meanwhile: the
    // importer's own row goes.
    Reply part{kReply1b, kPrompt1, "2026-12-01T10:01:00Z", "msg_late"};
    part.output = 5;
    append(session_file(), assistant_line(part));
    EXPECT_EQ(sync().imported, 1u);
    ASSERT_TRUE(row("msg_late"));
    insert_proxy_row("proxy-2", 10, 50, kT0 + 61);
    Reply done = part;
    done.uuid = kReply1c, done.parent = kReply1b, done.block_index = 1, done.stop = "end_turn", done.output = 50;
    append(session_file(), assistant_line(done));
    EXPECT_EQ(sync().imported, 1u);
    EXPECT_FALSE(row("msg_late"));
    EXPECT_EQ(session_rows(), 2); // the proxy's two rows only
}

TEST_F(ClaudeSessionUsage, FileChangedFromOutsideIsPinnedToItsEnd) {
    Reply one{kReply1a, kPrompt1, "2026-12-01T10:00:02Z", "msg_1"};
    one.stop = "end_turn", one.output = 4;
    const std::string original = user_line(kPrompt1, nullptr, "2026-12-01T10:00:00Z") + assistant_line(one);

    struct Case {
        const char* name;
        const char* marker;
        bool shorter;
    };
    for (const Case& c : {Case{"rewritten.jsonl", "重写", false}, Case{"truncated.jsonl", "截断", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = session_file(c.name);
        append(file, original);
        ASSERT_EQ(sync().errors.size(), 0u);
        Reply other{kReply1b, kPrompt1, "2026-12-01T11:00:00Z", std::string("msg_other_") + c.name};
        other.stop = "end_turn", other.output = 9;
        // Same length or shorter, different bytes before the old cursor.
        const std::string replacement =
            c.shorter ? user_line(kPrompt2, nullptr, "2026-12-01T11:00:00Z") : assistant_line(other) + original;
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << replacement; }
        touch(file);
        const SessionSyncResult pinned = sync();
        EXPECT_EQ(pinned.imported, 0u);
        ASSERT_EQ(pinned.errors.size(), 1u);
        EXPECT_NE(pinned.errors[0].find(file.string() + ": 检测到文件被外部" + c.marker), std::string::npos)
            << pinned.errors[0];
        EXPECT_FALSE(row(other.id));
        EXPECT_EQ(stored_offset(file), static_cast<std::int64_t>(replacement.size()));

        // What is appended after the pinning is read normally.
        Reply after{"dddddddd-dddd-4ddd-8ddd-dddddddddddd", kPrompt1, "2026-12-01T12:00:00Z",
                    std::string("msg_after_") + c.name};
        after.stop = "end_turn", after.output = 2;
        append(file, assistant_line(after));
        const SessionSyncResult resumed = sync();
        EXPECT_EQ(resumed.imported, 1u);
        EXPECT_TRUE(resumed.errors.empty());
    }
}

TEST_F(ClaudeSessionUsage, OldLineCursorSkipsItsLinesAndBecomesAByteCursor) {
    Reply old{kReply1a, kPrompt1, "2026-12-01T10:00:02Z", "msg_old"};
    old.stop = "end_turn", old.output = 4;
    Reply fresh{kReply1b, kPrompt1, "2026-12-01T10:00:09Z", "msg_new"};
    fresh.stop = "end_turn", fresh.output = 6;
    const std::string two = user_line(kPrompt1, nullptr, "2026-12-01T10:00:00Z") + assistant_line(old);
    append(session_file(), two + assistant_line(fresh));
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute(
            "INSERT INTO session_log_sync (file_path, last_modified, last_line_offset, last_synced_at) "
            "VALUES (?1, 1, 2, 0)",
            session_file().string()));
    }
    const SessionSyncResult result = sync();
    EXPECT_EQ(result.imported, 1u);
    EXPECT_FALSE(row("msg_old"));
    EXPECT_EQ(row("msg_new")->latency, 9000);
    EXPECT_EQ(stored_offset(session_file()), static_cast<std::int64_t>(two.size() + assistant_line(fresh).size()));
}

TEST_F(ClaudeSessionUsage, EntriesThatAreNoLogFileAreReportedAndSkipped) {
    Reply ok{kReply1a, kPrompt1, "2026-12-01T10:00:02Z", "msg_ok"};
    ok.stop = "end_turn", ok.output = 4;
    append(session_file(), assistant_line(ok));
    const fs::path folder = session_file("folder.jsonl");
    fs::create_directories(folder);
    std::size_t expected_errors = 1;
#ifndef _WIN32
    const fs::path fifo = session_file("pipe.jsonl");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ++expected_errors;
#else
    const fs::path fifo = folder;
#endif

    const SessionSyncResult result = sync(); // a pipe without writer must not block the run
    EXPECT_EQ(result.imported, 1u);
    EXPECT_EQ(result.files_scanned, 1u + expected_errors);
    ASSERT_EQ(result.errors.size(), expected_errors);
    for (const auto& text : result.errors)
        EXPECT_TRUE(text.starts_with(folder.string() + ": ") || text.starts_with(fifo.string() + ": ")) << text;
    EXPECT_EQ(session_rows(), 1);
}

// A response whose statement fails is logged in the wording of the step that failed and
// counted skipped; the file's other rows and its cursor are written all the same. Both ways in
// are taken: the insert first (no proxy row for the client yet), then the look-up first.
TEST_F(ClaudeSessionUsage, AResponseThatCannotBeWrittenIsLoggedInItsStepsWordingAndPassedOver) {
    struct Case {
        std::string id;
        std::optional<int> stored_output; // a row of this importer already there
        const char* wording;              // none: written
    };
    const std::vector<Case> cases = {
        {"msg_ok", std::nullopt, nullptr},
        {"msg_insert", std::nullopt, "插入会话日志失败: "},
        {"msg_timing", 50, "更新会话日志耗时失败: "}, // its counts stay, its latency is measured now
        {"msg_complete", 1, "补全会话日志失败: "},    // written while unfinished
        {"msg_twin", 1, "删除重复的会话日志失败: "},  // written while unfinished, logged by the proxy since
    };
    {
        auto lock = m_db->lock();
        for (const char* trigger :
             {"CREATE TRIGGER refuse_insert BEFORE INSERT ON proxy_request_logs WHEN NEW.request_id GLOB "
              "'session:msg_insert*' BEGIN SELECT RAISE(ABORT, 'refused'); END",
              "CREATE TRIGGER refuse_update BEFORE UPDATE ON proxy_request_logs WHEN OLD.request_id GLOB "
              "'session:msg_timing*' OR OLD.request_id GLOB 'session:msg_complete*' BEGIN SELECT RAISE(ABORT, "
              "'refused'); END",
              "CREATE TRIGGER refuse_delete BEFORE DELETE ON proxy_request_logs WHEN OLD.request_id GLOB "
              "'session:msg_twin*' BEGIN SELECT RAISE(ABORT, 'refused'); END"})
            ASSERT_TRUE(lock->conn().exec(trigger));
    }
    for (const std::string round : {"", "_p"}) {
        SCOPED_TRACE(round.empty() ? "insert first" : "look-up first");
        const bool proxy = !round.empty();
        std::string text = user_line(kPrompt1, nullptr, "2026-12-01T10:00:00Z");
        std::size_t failing = 0;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            if (c.id == "msg_twin" && !proxy) continue; // a twin is a proxy row
            // Counts of their own: the proxy's twin stands for one response alone.
            const int output = 4 + static_cast<int>(i);
            if (c.stored_output) insert_session_row(c.id + round, *c.stored_output, kT0 + 2);
            if (c.id == "msg_twin") insert_proxy_row("proxy-twin", 10, output, kT0 + 2);
            Reply r{fmt::format("eeeeeeee-eeee-4eee-8eee-{:012d}", i), kPrompt1, "2026-12-01T10:00:02Z", c.id + round};
            r.stop = "end_turn", r.output = output;
            text += assistant_line(r);
            if (c.wording) ++failing;
        }
        const fs::path file = session_file("s" + round + ".jsonl");
        append(file, text);
        test::TargetLogCapture log("quvix_lib::services::session_usage");
        const SessionSyncResult result = sync();
        EXPECT_EQ(result.imported, 1u);
        EXPECT_EQ(result.skipped, failing);
        EXPECT_TRUE(result.errors.empty());
        EXPECT_EQ(stored_offset(file), static_cast<std::int64_t>(text.size()));
        std::size_t warned = 0;
        for (const std::string& line : log.lines()) warned += line.starts_with("warning [SESSION-SYNC] 插入失败 (");
        EXPECT_EQ(warned, failing);
        for (const Case& c : cases) {
            if (!c.wording || (c.id == "msg_twin" && !proxy)) continue;
            const std::string line =
                "warning [SESSION-SYNC] 插入失败 (session:" + c.id + round + "): 数据库错误: " + c.wording + "refused";
            EXPECT_TRUE(log.has(line)) << line;
        }
        ASSERT_TRUE(row("msg_ok" + round));
        EXPECT_FALSE(row("msg_insert" + round));
        EXPECT_EQ(row("msg_timing" + round)->latency, 0);
        EXPECT_EQ(row("msg_complete" + round)->output, 1);
        if (proxy) {
            EXPECT_TRUE(row("msg_twin" + round));
        }
    }
}

// A response whose stored row cannot be looked up is passed over in the look-up's wording,
// whether its insert found the row first or the look-up comes first.
TEST_F(ClaudeSessionUsage, AStoredRowThatCannotBeLookedUpIsPassedOverInTheLookUpsWording) {
    // The look-up is the one statement of a response's writing to read first_token_ms itself.
    const auto refuse = [](void*, int action, const char* table, const char* column, const char*, const char* trigger) {
        const bool looked_up = action == SQLITE_READ && trigger == nullptr && table && column &&
                               std::string_view(table) == "proxy_request_logs" &&
                               std::string_view(column) == "first_token_ms";
        return looked_up ? SQLITE_DENY : SQLITE_OK;
    };
    const auto set_refusal = [&](bool on) {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        ASSERT_EQ(sqlite3_set_authorizer(lock->conn().raw(), on ? +refuse : nullptr, nullptr), SQLITE_OK);
    };
    const std::string lookup_failed =
        "): 数据库错误: 查询已入库的会话日志失败: access to proxy_request_logs.first_token_ms is prohibited";
    for (const std::string round : {"", "_p"}) {
        SCOPED_TRACE(round.empty() ? "insert first" : "look-up first");
        const bool proxy = !round.empty();
        insert_session_row("msg_stored" + round, 1, kT0 + 2);
        if (proxy) insert_proxy_row("proxy-other", 99, 99, kT0);
        Reply stored{kReply1a, kPrompt1, "2026-12-01T10:00:02Z", "msg_stored" + round};
        stored.stop = "end_turn", stored.output = 5;
        Reply fresh{kReply1b, kPrompt1, "2026-12-01T10:00:03Z", "msg_fresh" + round};
        fresh.stop = "end_turn", fresh.output = 6;
        append(session_file("s" + round + ".jsonl"), assistant_line(stored) + assistant_line(fresh));
        test::TargetLogCapture log("quvix_lib::services::session_usage");
        set_refusal(true);
        const SessionSyncResult result = sync();
        set_refusal(false);
        EXPECT_TRUE(result.errors.empty());
        EXPECT_TRUE(log.has("warning [SESSION-SYNC] 插入失败 (session:msg_stored" + round + lookup_failed));
        EXPECT_EQ(row("msg_stored" + round)->output, 1);
        // The fresh response is looked up too once the proxy logged rows for the client.
        EXPECT_EQ(result.imported, proxy ? 0u : 1u);
        EXPECT_EQ(result.skipped, proxy ? 2u : 1u);
        EXPECT_EQ(row("msg_fresh" + round).has_value(), !proxy);
        if (proxy) {
            EXPECT_TRUE(log.has("warning [SESSION-SYNC] 插入失败 (session:msg_fresh" + round + lookup_failed));
        }
    }
}

// A failure that rolls the whole transaction back midway (as SQLite does on a full disk),
// while several chunks of files share that transaction: every file keeps its rows and its
// cursor together or loses both, the counters count only what was committed, and the next
// run reads exactly what was lost.
TEST_F(ClaudeSessionUsage, ATransactionRolledBackMidwayLosesWholeFilesThatTheNextRunReads) {
    constexpr int kFiles = 100;
    const auto id = two_reply_id;
    write_two_reply_files(kFiles);
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("CREATE TEMP TRIGGER disk_full BEFORE INSERT ON proxy_request_logs WHEN "
                                      "NEW.request_id = 'session:msg_70_b' BEGIN SELECT RAISE(ROLLBACK, 'disk "
                                      "full'); END"));
    }
    const SessionSyncResult first = sync();
    EXPECT_FALSE(first.errors.empty());
    EXPECT_EQ(first.files_scanned, static_cast<std::uint32_t>(kFiles));
    EXPECT_EQ(static_cast<std::int64_t>(first.imported), session_rows());
    EXPECT_LT(session_rows(), 2 * kFiles);
    // The files in the order the importer lists them: those after the failing one are written.
    bool after_failure = false;
    for (const auto& entry : fs::directory_iterator(session_file().parent_path())) {
        const std::string name = entry.path().stem().string();
        const int i = std::stoi(name.substr(1));
        const bool a = row(id(i, 'a')).has_value(), b = row(id(i, 'b')).has_value();
        EXPECT_EQ(a, b) << name << " is half written";
        EXPECT_EQ(stored_offset(entry.path()) == static_cast<std::int64_t>(fs::file_size(entry.path())), a) << name;
        if (after_failure) {
            EXPECT_TRUE(a) << name << " comes after the failure and is written";
        }
        if (i == 70) after_failure = true;
    }
    EXPECT_FALSE(row(id(70, 'a')));

    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TRIGGER disk_full"));
    }
    const SessionSyncResult second = sync();
    EXPECT_TRUE(second.errors.empty());
    EXPECT_EQ(second.imported, static_cast<std::uint32_t>(2 * kFiles) - first.imported);
    EXPECT_EQ(session_rows(), 2 * kFiles);
    EXPECT_EQ(sync().imported, 0u);
}

// A file that fails in a later chunk of a transaction loses only its own rows and cursor: the
// chunks written before it in that transaction keep theirs, as do the other files of its chunk.
TEST_F(ClaudeSessionUsage, AFileFailingInALaterChunkLeavesTheRestOfItsTransaction) {
    constexpr int kFiles = 40;
    const auto id = two_reply_id;
    write_two_reply_files(kFiles);
    // The last file the importer lists lies in a later chunk than the first, whatever the
    // number of reading threads, and all of them share one transaction.
    fs::path last;
    for (const auto& entry : fs::directory_iterator(session_file().parent_path())) last = entry.path();
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("CREATE TRIGGER refuse_cursor BEFORE INSERT ON session_log_sync WHEN "
                                      "NEW.file_path = '" +
                                      last.string() + "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    const SessionSyncResult first = sync();
    ASSERT_EQ(first.errors.size(), 1u);
    EXPECT_NE(first.errors[0].find(last.filename().string()), std::string::npos) << first.errors[0];
    EXPECT_EQ(first.imported, static_cast<std::uint32_t>(2 * (kFiles - 1)));
    EXPECT_EQ(session_rows(), 2 * (kFiles - 1));
    for (const auto& entry : fs::directory_iterator(session_file().parent_path())) {
        const int i = std::stoi(entry.path().stem().string().substr(1));
        const bool kept = entry.path() != last;
        EXPECT_EQ(row(id(i, 'a')).has_value(), kept) << entry.path();
        EXPECT_EQ(row(id(i, 'b')).has_value(), kept) << entry.path();
        EXPECT_EQ(stored_offset(entry.path()), kept ? static_cast<std::int64_t>(fs::file_size(entry.path())) : -1)
            << entry.path();
    }
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TRIGGER refuse_cursor"));
    }
    const SessionSyncResult second = sync();
    EXPECT_TRUE(second.errors.empty());
    EXPECT_EQ(second.imported, 2u);
    EXPECT_EQ(session_rows(), 2 * kFiles);
}

TEST_F(ClaudeSessionUsage, MissingProjectsFolderIsAnEmptySuccess) { EXPECT_EQ(sync(), SessionSyncResult{}); }

// A file is read in blocks, and a reading thread keeps its tables from one file to the next:
// lines cut by a block's end, a record longer than many blocks and a prompt named from
// another file give the rows that reading each line alone gives.
TEST_F(ClaudeSessionUsage, LinesAcrossReadBlocksAndFilesGiveTheirOwnRows) {
    const auto prompt_line = [](const std::string& uuid, const std::string& ts, std::size_t pad) {
        return R"({"type":"user","sessionId":"sess-1","uuid":")" + uuid + R"(","timestamp":")" + ts +
               R"(","message":{"role":"user","content":")" + std::string(pad, 'p') + "\"}}\n";
    };
    const auto uuid_of = [](int i) {
        char text[37];
        std::snprintf(text, sizeof text, "%08d-0000-4000-8000-%012d", i, i);
        return std::string(text);
    };
    std::string text;
    constexpr int kReplies = 60;
    for (int i = 0; i < kReplies; ++i) {
        // Prompts of 0.4 to 9 kB, then (once) one of 5 MB: lines end anywhere in a block, and
        // one line is held across many of them.
        const std::size_t pad = i == 30 ? 5U << 20 : 400 + static_cast<std::size_t>(i) * 151;
        text += prompt_line(uuid_of(i), "2026-12-01T10:00:00Z", pad);
        Reply r{uuid_of(1000 + i), uuid_of(i), "2026-12-01T10:00:0" + std::to_string(1 + i % 9) + "Z",
                "msg_block_" + std::to_string(i)};
        r.stop = "end_turn", r.output = 1 + i;
        text += assistant_line(r);
    }
    append(session_file("blocks.jsonl"), text);
    // Replies whose prompts are in other files: no latency, whichever thread read those files
    // before theirs. Each file has a prompt and a reply to every other file's prompt, and
    // there are more files than threads, so some thread reads two of them.
    constexpr int kCrossFiles = 20;
    for (int i = 0; i < kCrossFiles; ++i) {
        std::string cross = prompt_line(uuid_of(2000 + i), "2026-12-01T10:00:00Z", 200);
        for (int j = 0; j < kCrossFiles; ++j) {
            if (j == i) continue;
            Reply r{uuid_of(3000 + i * kCrossFiles + j), uuid_of(2000 + j), "2026-12-01T10:00:05Z",
                    "msg_cross_" + std::to_string(i) + "_" + std::to_string(j)};
            r.stop = "end_turn", r.output = 3;
            cross += assistant_line(r);
        }
        append(session_file("cross" + std::to_string(i) + ".jsonl"), cross);
    }
    constexpr int kStrangers = kCrossFiles * (kCrossFiles - 1);

    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, static_cast<std::uint32_t>(kReplies + kStrangers));
    EXPECT_TRUE(first.errors.empty());
    for (int i = 0; i < kReplies; ++i) {
        SCOPED_TRACE(i);
        auto r = row("msg_block_" + std::to_string(i));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->output, 1 + i);
        EXPECT_EQ(r->latency, 1000 * (1 + i % 9));
        EXPECT_EQ(r->created_at, kT0 + 1 + i % 9);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM proxy_request_logs WHERE request_id LIKE 'session:msg_cross_%' AND "
                    "latency_ms = 0"),
              kStrangers);
    EXPECT_EQ(stored_offset(session_file("blocks.jsonl")), static_cast<std::int64_t>(text.size()));
}

TEST_F(ClaudeSessionUsage, ALineLongerThanAnyRecordIsPassedOverNotHeld) {
    Reply before{kReply1a, kPrompt1, "2026-12-01T10:00:02Z", "msg_before"};
    before.stop = "end_turn", before.output = 4;
    Reply after{kReply1b, kPrompt1, "2026-12-01T10:00:09Z", "msg_after"};
    after.stop = "end_turn", after.output = 6;
    // A pasted blob: one line just over the bound, still being written at the first run.
    const std::string blob =
        R"({"type":"user","message":{"content":")" + std::string(shared::kMaxSessionLineBytes, 'x') + R"("}})";
    const std::string head = user_line(kPrompt1, nullptr, "2026-12-01T10:00:00Z") + assistant_line(before);
    append(session_file(), head + blob);

    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 1u);
    EXPECT_EQ(first.deferred_files, 1u);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(stored_offset(session_file()), static_cast<std::int64_t>(head.size()));

    append(session_file(), "\n" + assistant_line(after));
    const SessionSyncResult second = sync();
    EXPECT_EQ(second.imported, 1u);
    EXPECT_EQ(second.deferred_files, 0u);
    EXPECT_TRUE(row("msg_after"));
    EXPECT_EQ(stored_offset(session_file()), static_cast<std::int64_t>(fs::file_size(session_file())));
    EXPECT_EQ(sync().imported, 0u);
}

} // namespace
} // namespace quvix::clients::claude
