// What the session readers may build: a value tree past the node budget is passed over and
// counted, the other sessions are still read, and readers in parallel share one memory budget.
// The budgets are made small, so the fixtures stay small.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "clients/claude/session_usage.h"
#include "clients/claude/sessions.h"
#include "clients/codex/sessions/session_list.h"
#include "clients/codex/usage/importer.h"
#include "clients/copilot/session_usage.h"
#include "clients/gemini/session_usage.h"
#include "clients/gemini/sessions.h"
#include "clients/kimi/session_usage.h"
#include "clients/kimi/sessions.h"
#include "clients/opencode/sessions.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_budget_testing.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_json.h"
#include "clients/shared/session_read.h"
#include "database/database.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::shared {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTestNodes = 1000;

// `[0,0,…]` of `count` zeros: few bytes, many values.
std::string zeros(std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += i ? ",0" : "0";
    return out + "]";
}

class SessionBudget : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        SessionValueLimits limits;
        limits.max_nodes = kTestNodes;
        set_session_value_limits_for_tests(limits);
        (void)take_session_value_skips();
    }
    void TearDown() override { set_session_value_limits_for_tests(SessionValueLimits{}); }

    test::TempHome m_home;
};

TEST_F(SessionBudget, ValuesAreCountedOutsideStringsOnly) {
    struct Case {
        std::string text;
        std::size_t nodes;
    };
    const Case cases[] = {
        {"0", 1},
        {"[0,0,0]", 4},
        {R"({"a":[1,2],"b":3})", 5},
        {"[[],{}]", 5},              // an empty list or object counts one more: the estimate errs on the large side
        {R"(["[,{,[", "\"],"])", 3}, // brackets, commas and an escaped quote inside strings
        {zeros(kTestNodes), kTestNodes + 1},
    };
    for (const auto& c : cases) EXPECT_EQ(measure_json_text(c.text).nodes, c.nodes) << c.text;

    // The measure skips through strings several bytes at a time: it must count what a walk of
    // every byte counts, wherever a quote or an escape falls within those bytes.
    const auto walked = [](std::string_view text) {
        std::size_t structure = 0, string_bytes = 0;
        bool in_string = false, escaped = false;
        for (char c : text) {
            if (in_string) {
                ++string_bytes;
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{' || c == ',') {
                ++structure;
            }
        }
        return std::pair{structure + 1, string_bytes};
    };
    const std::string pieces[] = {"\"", "\\", "\\\"", "\\\\", ",", "[", "{", "a", "é", "abcdefgh", "\"x\\\"y\""};
    std::uint32_t seed = 7;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = round % 40;
        for (int k = 0; k < length; ++k) {
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 16) % std::size(pieces)];
        }
        const JsonTextShape shape = measure_json_text(text);
        const auto [nodes, string_bytes] = walked(text);
        ASSERT_EQ(shape.nodes, nodes) << text;
        ASSERT_EQ(shape.parsed_bytes - shape.nodes * (measure_json_text("0").parsed_bytes), string_bytes) << text;
    }

    EXPECT_TRUE(session_value_fits(zeros(kTestNodes - 1)));
    EXPECT_EQ(take_session_value_skips(), 0u);
    EXPECT_FALSE(session_value_fits(zeros(kTestNodes)));
    EXPECT_FALSE(parse_session_json(zeros(2 * kTestNodes)).has_value());
    EXPECT_EQ(take_session_value_skips(), 2u);
    // A long string is one value, but its parsed bytes count.
    EXPECT_TRUE(parse_session_json("\"" + std::string(100'000, 'x') + "\"").has_value());
    SessionValueLimits bytes_bound;
    bytes_bound.max_parsed_bytes = 50'000;
    set_session_value_limits_for_tests(bytes_bound);
    EXPECT_FALSE(parse_session_json("\"" + std::string(100'000, 'x') + "\"").has_value());
}

TEST_F(SessionBudget, GeminiSessionPastTheBudgetIsSkippedAndCounted) {
    const fs::path gemini = m_home.path() / ".gemini";
    const fs::path chats = gemini / "tmp" / "proj" / "chats";
    test::write_text(chats / "session-ok.json", R"({"sessionId":"ok","startTime":"2026-03-01T10:00:00Z","messages":[)"
                                                R"({"id":"m1","type":"user","content":"hello"}]})");
    const fs::path bomb = chats / "session-bomb.json";
    test::write_text(bomb, R"({"sessionId":"bomb","messages":)" + zeros(2 * kTestNodes) + "}");

    bool incomplete = false;
    auto entries = gemini::scan_gemini_sessions_in(gemini, incomplete);
    EXPECT_TRUE(incomplete);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].session_id, "ok");
    EXPECT_TRUE(gemini::load_gemini_session_messages(chats / "session-ok.json").has_value());
    auto loaded = gemini::load_gemini_session_messages(bomb);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().find("budget"), std::string::npos) << loaded.error();

    auto db = database::open_main_database(m_home.path() / "data");
    ASSERT_TRUE(db) << db.error().display();
    auto synced = gemini::import_gemini_session_usage(**db, gemini);
    ASSERT_TRUE(synced) << synced.error().display();
    EXPECT_EQ(synced->files_scanned, 2u);
    ASSERT_EQ(synced->errors.size(), 1u);
    EXPECT_NE(synced->errors[0].find("session-bomb.json"), std::string::npos) << synced->errors[0];
}

TEST_F(SessionBudget, ClaudeLinePastTheBudgetIsSkippedAndCounted) {
    const fs::path project = claude::claude_projects_dir() / "-work-app";
    const std::string usage_line =
        R"({"type":"assistant","sessionId":"ok-id","uuid":"a1","timestamp":"2026-12-01T10:00:02Z",)"
        R"("message":{"id":"msg_ok","role":"assistant","model":"claude-test-model","stop_reason":"end_turn",)"
        R"("content":[{"type":"text","text":"Done."}],"usage":{"input_tokens":3,"output_tokens":4}}})";
    test::write_text(project / "ok-id.jsonl",
                     R"({"type":"user","sessionId":"ok-id","cwd":"/work/app","message":{"role":"user","content":"hi"}})"
                     "\n" +
                         usage_line + "\n");
    const fs::path bomb = project / "bomb-id.jsonl";
    test::write_text(bomb, zeros(2 * kTestNodes) + "\n" +
                               R"({"type":"user","sessionId":"bomb-id","message":{"role":"user","content":"after"}})"
                               "\n");

    bool incomplete = false;
    auto list = claude::scan_claude_sessions(incomplete);
    EXPECT_TRUE(incomplete);
    ASSERT_EQ(list.size(), 2u); // the rest of the file still makes its entry
    // Every scan reports it, not only the first (the summary is not taken from the cache).
    incomplete = false;
    EXPECT_EQ(claude::scan_claude_sessions(incomplete).size(), 2u);
    EXPECT_TRUE(incomplete);
    auto messages = claude::load_claude_session_messages(bomb);
    ASSERT_TRUE(messages.has_value());
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0].content, "after");

    test::write_text(bomb, zeros(2 * kTestNodes) + "\n" + usage_line + "\n");
    auto db = database::open_main_database(m_home.path() / "data");
    ASSERT_TRUE(db) << db.error().display();
    auto synced = claude::import_claude_session_usage(**db, claude::claude_projects_dir().parent_path());
    ASSERT_TRUE(synced) << synced.error().display();
    EXPECT_EQ(synced->imported, 1u); // the same response in both files counts once
    ASSERT_EQ(synced->errors.size(), 1u);
    EXPECT_EQ(synced->errors[0],
              bomb.string() + ": 1 行超出会话解析预算，已跳过 (1 line(s) past the session parse budget skipped)");
}

TEST_F(SessionBudget, CodexLinePastTheBudgetMarksTheListIncomplete) {
    const std::string id = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    const fs::path rollout =
        m_home.path() / ".codex" / "sessions" / "2025" / "03" / "01" / ("rollout-2025-03-01T10-00-00-" + id + ".jsonl");
    test::write_text(rollout, R"({"timestamp":"2025-03-01T10:00:00Z","type":"session_meta","payload":{"id":")" + id +
                                  R"(","cwd":"/work/app"}})"
                                  "\n" +
                                  zeros(2 * kTestNodes) + "\n");
    bool incomplete = false;
    auto list = codex::sessions::scan_codex_sessions(incomplete);
    EXPECT_TRUE(incomplete);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].session_id, id);

    // The usage import passes over the same line and says so in its errors.
    auto db = database::open_main_database(m_home.path() / "data");
    ASSERT_TRUE(db) << db.error().display();
    auto synced = codex::usage::import_codex_session_usage(**db, m_home.path() / ".codex");
    ASSERT_TRUE(synced.has_value()) << synced.error().display();
    ASSERT_EQ(synced->errors.size(), 1u);
    EXPECT_EQ(synced->errors[0],
              rollout.string() + ": 1 行超出会话解析预算，已跳过 (1 line(s) past the session parse budget skipped)");
}

TEST_F(SessionBudget, AParseThatCannotFitTheWholeBudgetIsPassedOver) {
    SessionValueLimits limits;
    limits.shared_bytes = 1 << 20;
    limits.reserve_from_bytes = 1;
    set_session_value_limits_for_tests(limits);
    // A string's parse holds the text's padded copy and the value beside the text.
    EXPECT_TRUE(parse_session_json("\"" + std::string(200'000, 'x') + "\"").has_value());
    EXPECT_EQ(take_session_value_skips(), 0u);
    EXPECT_FALSE(parse_session_json("\"" + std::string(400'000, 'x') + "\"").has_value());
    EXPECT_EQ(take_session_value_skips(), 1u);
    EXPECT_EQ(session_memory_reserved(), 0u);
}

TEST_F(SessionBudget, GeminiChatPastAThirdOfTheBudgetIsSkippedByItsSizeUnread) {
    SessionValueLimits limits;
    limits.shared_bytes = 3 << 20;
    set_session_value_limits_for_tests(limits);
    const fs::path gemini = m_home.path() / ".gemini";
    const fs::path chats = gemini / "tmp" / "proj" / "chats";
    test::write_text(chats / "session-ok.json",
                     R"({"sessionId":"ok","messages":[{"id":"m1","type":"gemini","model":"gemini-test",)"
                     R"("timestamp":"2026-03-01T10:00:00Z","tokens":{"input":3,"output":4}}]})");
    // Not JSON at all: a file that were read and parsed would fail as such, not by its size.
    test::write_text(chats / "session-big.json", std::string((1 << 20) + 1, 'x'));

    auto db = database::open_main_database(m_home.path() / "data");
    ASSERT_TRUE(db) << db.error().display();
    auto synced = gemini::import_gemini_session_usage(**db, gemini);
    ASSERT_TRUE(synced) << synced.error().display();
    EXPECT_EQ(synced->imported, 1u);
    ASSERT_EQ(synced->errors.size(), 1u);
    EXPECT_NE(synced->errors[0].find("session-big.json"), std::string::npos) << synced->errors[0];
    EXPECT_NE(synced->errors[0].find("超出解析预算"), std::string::npos) << synced->errors[0];
}

// A line past kSessionLineShareFrom takes one share for itself and its parse: the readers of
// the list and the usage import never hold more than the budget, and the line is still read.
TEST_F(SessionBudget, ALongLineAndItsParseTakeOneShareWithinTheBudget) {
    SessionValueLimits limits;
    limits.shared_bytes = 64 << 20;
    set_session_value_limits_for_tests(limits);
    const fs::path project = claude::claude_projects_dir() / "-work-app";
    const std::string long_line =
        R"({"type":"assistant","sessionId":"long-id","uuid":"a1","timestamp":"2026-12-01T10:00:02Z",)"
        R"("message":{"id":"msg_long","role":"assistant","model":"claude-test-model","stop_reason":"end_turn",)"
        R"("content":[{"type":"text","text":")" +
        std::string(kSessionLineShareFrom + (1 << 20), 'x') + R"("}],"usage":{"input_tokens":3,"output_tokens":4}}})";
    test::write_text(
        project / "long-id.jsonl",
        R"({"type":"user","sessionId":"long-id","cwd":"/work/app","message":{"role":"user","content":"hi"}})"
        "\n" +
            long_line + "\n");

    (void)take_session_memory_peak();
    bool incomplete = false;
    EXPECT_EQ(claude::scan_claude_sessions(incomplete).size(), 1u);
    EXPECT_FALSE(incomplete);
    auto db = database::open_main_database(m_home.path() / "data");
    ASSERT_TRUE(db) << db.error().display();
    auto synced = claude::import_claude_session_usage(**db, claude::claude_projects_dir().parent_path());
    ASSERT_TRUE(synced) << synced.error().display();
    EXPECT_EQ(synced->imported, 1u);
    EXPECT_TRUE(synced->errors.empty());
    EXPECT_LE(take_session_memory_peak(), std::size_t{64} << 20);
    EXPECT_EQ(session_memory_reserved(), 0u);
}

TEST_F(SessionBudget, CopilotLinePastTheBudgetIsSkippedAndCounted) {
    const fs::path state = m_home.path() / "copilot-state";
    test::write_text(state / "s1" / "events.jsonl", zeros(2 * kTestNodes) + "\n");
    auto db = database::open_main_database(m_home.path() / "data");
    ASSERT_TRUE(db) << db.error().display();
    auto synced = copilot::import_copilot_session_usage(**db, state);
    ASSERT_TRUE(synced) << synced.error().display();
    ASSERT_EQ(synced->errors.size(), 1u);
    EXPECT_NE(synced->errors[0].find("events.jsonl"), std::string::npos) << synced->errors[0];
}

TEST_F(SessionBudget, KimiUsageLinePastTheBudgetIsSkippedAndCounted) {
    const fs::path sessions = m_home.path() / "kimi" / "sessions";
    test::write_text(sessions / "g" / "s1" / "agents" / "main" / "wire.jsonl",
                     zeros(2 * kTestNodes) + "\n" +
                         R"({"type":"agent.message.appended","time":1700000000,"message":{"message":{"role":)"
                         R"("assistant","content":"hi"},"meta":{"messageId":"m1","model":{"provider":"moonshot",)"
                         R"("model":"kimi-test"},"usage":{"inputOther":3,"output":4}}}})"
                         "\n");
    auto db = database::open_main_database(m_home.path() / "data");
    ASSERT_TRUE(db) << db.error().display();
    auto synced = kimi::import_kimi_session_usage(**db, sessions);
    ASSERT_TRUE(synced) << synced.error().display();
    EXPECT_EQ(synced->imported, 1u);
    ASSERT_EQ(synced->errors.size(), 1u);
    EXPECT_NE(synced->errors[0].find("wire.jsonl: 1 行超出会话解析预算"), std::string::npos) << synced->errors[0];
}

TEST_F(SessionBudget, ParallelReadersShareOneMemoryBudget) {
    SessionValueLimits limits;
    limits.shared_bytes = 10 << 20;
    limits.reserve_from_bytes = 1;
    set_session_value_limits_for_tests(limits);
    (void)take_session_memory_peak();
    std::atomic<int> done{0};
    {
        std::vector<std::jthread> readers;
        for (int i = 0; i < 8; ++i)
            readers.emplace_back([&] {
                for (int round = 0; round < 20; ++round) {
                    SessionMemoryShare share(6 << 20);
                    EXPECT_LE(session_memory_reserved(), std::size_t{10} << 20);
                }
                ++done;
            });
    }
    EXPECT_EQ(done.load(), 8);
    EXPECT_LE(take_session_memory_peak(), std::size_t{10} << 20);
    EXPECT_EQ(session_memory_reserved(), 0u);

    // More than the whole budget still goes once nothing else holds any; a thread holding
    // a share does not wait for a second one (it could wait for itself) and gets what is
    // free, here nothing: a parse it was for is passed over.
    {
        SessionMemoryShare whole(50 << 20);
        EXPECT_EQ(whole.bytes(), std::size_t{10} << 20);
        SessionMemoryShare more(6 << 20);
        EXPECT_EQ(more.bytes(), 0u);
        EXPECT_FALSE(admit_session_value("\"" + std::string(2 << 20, 'x') + "\""));
        EXPECT_EQ(take_session_value_skips(), 1u);
    }
    EXPECT_EQ(session_memory_reserved(), 0u);
}

// A share taken beside another that got nothing leaves the thread as it found it: once it
// holds nothing, its next share waits for its whole amount again instead of taking what
// happens to be free while another reader holds the rest.
TEST_F(SessionBudget, AShareThatGotNothingDoesNotKeepItsThreadFromWaiting) {
    SessionValueLimits limits;
    limits.shared_bytes = 10 << 20;
    limits.reserve_from_bytes = 1;
    set_session_value_limits_for_tests(limits);
    {
        SessionMemoryShare whole(10 << 20);
        SessionMemoryShare nothing(1 << 20);
        EXPECT_EQ(nothing.bytes(), 0u);
    }
    std::latch taken(1), asking(1);
    std::jthread other([&] {
        SessionMemoryShare held(8 << 20);
        taken.count_down();
        asking.wait();
    });
    taken.wait();
    asking.count_down();
    SessionMemoryShare mine(6 << 20);
    EXPECT_EQ(mine.bytes(), std::size_t{6} << 20);
}

// Readers that hold a share and take a second one beside it (a parse beside its line) never
// take more than the budget together, however their threads interleave.
TEST_F(SessionBudget, ConcurrentReservationsNeverExceedTheTotal) {
    SessionValueLimits limits;
    limits.shared_bytes = 10 << 20;
    limits.reserve_from_bytes = 1;
    set_session_value_limits_for_tests(limits);
    (void)take_session_memory_peak();
    {
        std::vector<std::jthread> readers;
        for (int i = 0; i < 8; ++i)
            readers.emplace_back([i] {
                for (int round = 0; round < 50; ++round) {
                    SessionMemoryShare line(static_cast<std::size_t>(1 + (i + round) % 7) << 20);
                    SessionMemoryShare parse(static_cast<std::size_t>(1 + (i * round) % 9) << 20);
                    EXPECT_LE(line.bytes() + parse.bytes(), std::size_t{10} << 20);
                    EXPECT_LE(session_memory_reserved(), std::size_t{10} << 20);
                }
            });
    }
    EXPECT_LE(take_session_memory_peak(), std::size_t{10} << 20);
    EXPECT_EQ(session_memory_reserved(), 0u);
}

// The list's Gemini reader passes a chat it could not parse within the budget over by its
// size: never read (a file that were read would fail as no JSON, which marks nothing), never
// reserved, and the scan says it is incomplete. The chat view refuses it the same way.
TEST_F(SessionBudget, GeminiListPassesOverAChatPastAThirdOfTheBudgetUnread) {
    SessionValueLimits limits;
    limits.shared_bytes = 3 << 20;
    set_session_value_limits_for_tests(limits);
    const fs::path gemini = m_home.path() / ".gemini";
    const fs::path chats = gemini / "tmp" / "proj" / "chats";
    test::write_text(chats / "session-ok.json",
                     R"({"sessionId":"ok","messages":[{"id":"m1","type":"user","content":"hello"}]})");
    test::write_text(chats / "session-big.json", std::string((1 << 20) + 1, 'x'));
    (void)take_session_memory_peak();
    bool incomplete = false;
    auto entries = gemini::scan_gemini_sessions_in(gemini, incomplete);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].session_id, "ok");
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(take_session_memory_peak(), 0u);
    auto loaded = gemini::load_gemini_session_messages(chats / "session-big.json");
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find("budget"), std::string::npos) << loaded.error();

    // Just within a third: read, and its share is the text and its parse, held beside nothing.
    test::write_text(chats / "session-big.json",
                     R"({"sessionId":"big","messages":[{"id":"m1","type":"user","content":")" +
                         std::string((1 << 20) - 1000, 'x') + R"("}]})");
    incomplete = false;
    EXPECT_EQ(gemini::scan_gemini_sessions_in(gemini, incomplete).size(), 2u);
    EXPECT_FALSE(incomplete);
    const std::size_t peak = take_session_memory_peak();
    EXPECT_GE(peak, std::size_t{3} << 20);
    EXPECT_LE(peak, std::size_t{3} << 20);
    EXPECT_EQ(session_memory_reserved(), 0u);
}

// The head of a list scan holds its lines: past a little together they take the long line's
// share first, past the line bound together they fail the read, whatever each line's length.
TEST_F(SessionBudget, HeadLinesTakeTheirShareAndAreBoundTogether) {
    SessionValueLimits limits;
    limits.shared_bytes = 64 << 20;
    set_session_value_limits_for_tests(limits);
    const fs::path dir = m_home.path() / "heads";
    const std::string line(kSessionLineShareFrom / 2, 'a');
    test::write_text(dir / "short.jsonl", "a\nb\n" + std::string(20'000, 'c') + "\n");
    test::write_text(dir / "two.jsonl", line + "\n" + line + "\n" + line + "\n");
    std::string over;
    for (int i = 0; i < 10; ++i) over += std::string(kMaxSessionLineBytes / 9, 'a') + "\n";
    test::write_text(dir / "over.jsonl", over);

    {
        auto sample = read_head_and_tail_lines(dir / "short.jsonl", 10, 30);
        ASSERT_TRUE(sample) << sample.error().display();
        EXPECT_EQ(sample->share.bytes(), 0u);
    }
    {
        auto sample = read_head_and_tail_lines(dir / "two.jsonl", 10, 30);
        ASSERT_TRUE(sample) << sample.error().display();
        EXPECT_EQ(sample->head.size(), 3u);
        EXPECT_EQ(sample->share.bytes(), std::size_t{64} << 20);
        EXPECT_EQ(session_memory_reserved(), std::size_t{64} << 20);
    }
    EXPECT_EQ(session_memory_reserved(), 0u);
    auto refused = read_head_and_tail_lines(dir / "over.jsonl", 10, 30);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("line too long"), std::string::npos) << refused.error().display();
    EXPECT_EQ(session_memory_reserved(), 0u);
}

// The list's readers of whole records (OpenCode's session files and their first message,
// Kimi Code's states) measure a record before they parse it: one past the value budget is
// passed over, the others are listed.
TEST_F(SessionBudget, RecordsPastTheBudgetAreNotParsedByTheList) {
    const std::string bomb = zeros(2 * kTestNodes);
    const fs::path storage = m_home.path() / "opencode";
    test::write_text(storage / "session" / "p" / "ses_ok.json", R"({"id":"ses_ok","time":{"created":1}})");
    test::write_text(storage / "message" / "ses_ok" / "msg_1.json", R"({"id":"msg_1","role":"user","x":)" + bomb + "}");
    test::write_text(storage / "message" / "ses_ok" / "msg_2.json",
                     R"({"id":"msg_2","role":"user","time":{"created":2}})");
    test::write_text(storage / "part" / "msg_2" / "prt_1.json", R"({"type":"text","text":"second"})");
    test::write_text(storage / "session" / "p" / "ses_bomb.json", R"({"id":"ses_bomb","title":"t","x":)" + bomb + "}");
    bool incomplete = false;
    auto listed = opencode::scan_opencode_sessions_at(storage, m_home.path() / "none.db", incomplete);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].session_id, "ses_ok");
    EXPECT_EQ(listed[0].summary, "second"); // the first message past the budget is passed over
    EXPECT_TRUE(incomplete);

    const fs::path kimi = m_home.path() / "kimi";
    for (const auto& [id, state] : {std::pair{"s_ok", std::string(R"({"title":"fine"})")},
                                    std::pair{"s_bomb", R"({"title":"bomb","x":)" + bomb + "}"}}) {
        test::write_text(kimi / "sessions" / "ws" / id / "state.json", state);
        test::write_text(kimi / "sessions" / "ws" / id / "agents" / "main" / "wire.jsonl", "{}\n");
    }
    auto states = kimi::scan_kimi_sessions_in(kimi);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].title, "fine");
    (void)take_session_value_skips();
    EXPECT_EQ(session_memory_reserved(), 0u);
}

// Depth is judged before the parse, as size is: a line nested far deeper than any client
// writes (`{"a":{"a":…` or `[[[…`) is passed over and counted, and the lines beside it count.
TEST_F(SessionBudget, LinesNestedTooDeepArePassedOverBeforeTheirParse) {
    set_session_value_limits_for_tests(SessionValueLimits{});
    const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
        std::string out;
        for (std::size_t i = 0; i < depth; ++i) out += open;
        out += "1";
        for (std::size_t i = 0; i < depth; ++i) out += close;
        return out;
    };
    struct Case {
        std::string text;
        std::size_t depth;
    };
    const Case cases[] = {{"0", 0}, {"[0,[1,{\"a\":[]}]]", 4}, {R"(["[[[", {"b":"]]"}])", 2}, {nested(5, "[", "]"), 5}};
    for (const auto& c : cases) EXPECT_EQ(measure_json_text(c.text).depth, c.depth) << c.text;

    // Deep but few values: within the value budgets, so only its depth can stop it.
    const std::string deep = nested(300'000, R"({"a":)", "}");
    ASSERT_GT(deep.size(), std::size_t{1} << 20);
    EXPECT_FALSE(session_value_fits(deep));
    EXPECT_FALSE(admit_session_value(deep).has_value());
    EXPECT_EQ(take_session_value_skips(), 2u);
    EXPECT_TRUE(session_value_fits(nested(900, "[", "]")));

    const fs::path project = claude::claude_projects_dir() / "-work-app";
    test::write_text(project / "deep-id.jsonl",
                     R"({"type":"assistant","sessionId":"deep-id","message":)" + deep + "}\n" +
                         R"({"type":"assistant","sessionId":"deep-id","uuid":"a1","timestamp":"2026-12-01T10:00:02Z",)"
                         R"("message":{"id":"msg_ok","role":"assistant","model":"claude-test-model",)"
                         R"("stop_reason":"end_turn","usage":{"input_tokens":3,"output_tokens":4}}})"
                         "\n");
    auto db = database::open_main_database(m_home.path() / "data");
    ASSERT_TRUE(db) << db.error().display();
    auto synced = claude::import_claude_session_usage(**db, claude::claude_projects_dir().parent_path());
    ASSERT_TRUE(synced) << synced.error().display();
    EXPECT_EQ(synced->imported, 1u);
    ASSERT_EQ(synced->errors.size(), 1u);
    EXPECT_NE(synced->errors[0].find("deep-id.jsonl"), std::string::npos) << synced->errors[0];
}

// A rollout line longer than any record (a file of zeros named like a rollout is one such
// line) is passed over by its size, unheld, and the run says so; the rollout's other lines
// are still read.
TEST_F(SessionBudget, CodexRolloutLinePastTheLineBoundIsCountedInTheRun) {
    const std::string id = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";
    const fs::path rollout =
        m_home.path() / ".codex" / "sessions" / "2025" / "03" / "01" / ("rollout-2025-03-01T10-00-00-" + id + ".jsonl");
    test::write_text(rollout, R"({"timestamp":"2025-03-01T10:00:00Z","type":"session_meta","payload":{"id":")" + id +
                                  R"(","cwd":"/work/app"}})"
                                  "\n" +
                                  std::string(kMaxSessionLineBytes + 1, '\0') + "\n");
    auto db = database::open_main_database(m_home.path() / "data");
    ASSERT_TRUE(db) << db.error().display();
    auto synced = codex::usage::import_codex_session_usage(**db, m_home.path() / ".codex");
    ASSERT_TRUE(synced.has_value()) << synced.error().display();
    ASSERT_EQ(synced->errors.size(), 1u);
    EXPECT_NE(synced->errors[0].find(rollout.filename().string()), std::string::npos) << synced->errors[0];
    EXPECT_EQ(session_memory_reserved(), 0u);
}

// A session whose second line is not UTF-8 is still listed, named by its other lines, and
// the scan says it passed a line over; a file with no readable line is not listed.
TEST_F(SessionBudget, ClaudeListKeepsASessionPastAnUnreadableLine) {
    const fs::path project = claude::claude_projects_dir() / "-work-app";
    test::write_text(
        project / "broken-id.jsonl",
        R"({"type":"user","sessionId":"broken-id","cwd":"/work/app","message":{"role":"user","content":"hi"}})"
        "\n{\"type\":\"user\",\"message\":{\"content\":\"\xff\xfe\"}}\n");
    test::write_text(project / "latin.jsonl", "{\"sessionId\":\"caf\xe9\"}\n");
    bool incomplete = false;
    auto list = claude::scan_claude_sessions(incomplete);
    EXPECT_TRUE(incomplete);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].session_id, "broken-id");
    EXPECT_EQ(list[0].title, "hi");
}

} // namespace
} // namespace quvix::clients::shared
