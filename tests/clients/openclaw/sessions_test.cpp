// OpenClaw sessions: per-agent session folders with their `sessions.json` display names,
// list entries from the head and tail of each file, the Pi-format messages, and deletion
// that updates the index before the file goes.

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "clients/openclaw/paths.h"
#include "clients/openclaw/sessions.h"
#include "core/codec/json.h"
#include "format/parse_budget.h"
#include "format/parse_budget_testing.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::openclaw {
namespace {

namespace fs = std::filesystem;

std::string jl(const Json& value) { return value.dump() + "\n"; }

class OpenclawSessions : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path sessions_dir(const std::string& agent) const {
        return openclaw::get_openclaw_config_dir() / "agents" / agent / "sessions";
    }
    fs::path put(const fs::path& path, const std::string& text) {
        test::write_text(path, text);
        return path;
    }
    test::TempHome m_home;
};

TEST_F(OpenclawSessions, ListsEveryAgentsSessionsWithTheirIndexNames) {
    const fs::path dir = sessions_dir("main");
    const fs::path named =
        put(dir / "s1.jsonl",
            jl({{"type", "session"}, {"id", "sid-1"}, {"cwd", "/home/me/app"}, {"timestamp", 1700000000}}) +
                jl({{"type", "message"},
                    {"id", "m1"},
                    {"timestamp", "2026-01-01T00:00:00Z"},
                    {"message", {{"role", "user"}, {"content", std::string(100, 'q') + "\n[message_id: 42]"}}}}) +
                jl({{"type", "message"},
                    {"id", "m2"},
                    {"timestamp", 1700000000000 + 5000},
                    {"message",
                     {{"role", "assistant"},
                      {"content", Json::array({{{"type", "toolCall"},
                                                {"id", "t1"},
                                                {"name", "read"},
                                                {"arguments", {{"path", "README.md"}}}}})}}}}) +
                jl({{"type", "message"},
                    {"id", "m3"},
                    {"message", {{"role", "toolResult"}, {"toolCallId", "t1"}, {"content", "# App"}}}}) +
                "{\"broken");
    put(dir / "s2.jsonl", jl({{"type", "message"}, {"message", {{"role", "user"}, {"content", "no header here"}}}}));
    put(dir / "s3.jsonl", jl({{"type", "session"}, {"id", "sid-3"}, {"cwd", "/home/me/tool/"}}));
    put(dir / "notes.JSONL", "{}\n");
    put(dir / "sessions.json", Json{{"a", {{"sessionId", "sid-1"}, {"displayName", "Named one"}}},
                                    {"b", {{"sessionId", "sid-3"}, {"displayName", "   "}}},
                                    {"c", "not an object"}}
                                   .dump());
    put(sessions_dir("second") / "x.jsonl", jl({{"type", "session"}, {"id", "sid-x"}}));
    put(openclaw::get_openclaw_config_dir() / "agents" / "not-a-dir", "");

    bool incomplete = false;
    auto entries = scan_openclaw_sessions(incomplete);
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(entries.size(), 4u);
    std::map<std::string, SessionListEntry> by_id;
    for (auto& e : entries) by_id[e.session_id] = e;
    const auto& first = by_id.at("sid-1");
    EXPECT_EQ(first.title, "Named one");
    EXPECT_EQ(first.summary, std::string(100, 'q'));
    EXPECT_EQ(first.project_dir, "/home/me/app");
    EXPECT_EQ(first.created_at, 1700000000000);
    EXPECT_EQ(first.last_active_at, 1700000005000);
    EXPECT_EQ(first.source_path, named.string());
    EXPECT_FALSE(first.resume_command);
    // No header: the file name is the id and the first user message the title.
    EXPECT_EQ(by_id.at("s2").title, "no header here");
    EXPECT_FALSE(by_id.at("s2").project_dir);
    // A blank display name is still chosen, and gives an empty title.
    EXPECT_EQ(by_id.at("sid-3").title, "");
    EXPECT_TRUE(by_id.contains("sid-x"));

    // Without a display name the long first user message is cut, the marker dropped.
    bool scratch = false;
    auto unnamed = read_openclaw_session_entry(named, nullptr, scratch);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->title, std::string(80, 'q') + "...");

    auto loaded = load_openclaw_session_messages(named);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 3u);
    EXPECT_EQ((*loaded)[0].id, "m1");
    EXPECT_EQ(std::get<ToolCallBlock>((*loaded)[1].blocks[0]).kind, ToolKind::Read);
    EXPECT_EQ(std::get<ToolResultBlock>((*loaded)[2].blocks[0]).preview, "# App");

    auto missing = load_openclaw_session_messages(dir / "gone.jsonl");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to open session file: ")) << missing.error();
}

// Only the first ten lines are looked at for the header; a project folder ending in a separator
// still names the session when nothing else does.
TEST_F(OpenclawSessions, HeaderLinesAndFolderTitles) {
    const fs::path dir = sessions_dir("main");
    std::string late;
    for (int i = 0; i < 10; ++i) late += jl({{"type", "other"}});
    late += jl({{"type", "session"}, {"id", "too-late"}, {"cwd", "/p"}});
    put(dir / "late.jsonl", late);
    put(dir / "folder.jsonl", jl({{"type", "session"}, {"id", "f1"}, {"cwd", "/home/me/tool/"}}));
    // Without a session record the file name is the id, and only a name that is text.
    put(dir / "caf\xe9.jsonl", jl({{"type", "message"}, {"message", {{"role", "user"}, {"content", "hi"}}}}));
    // A record behind a byte order mark is no JSON line: the file name is the id.
    put(dir / "marked.jsonl", "\xef\xbb\xbf" + jl({{"type", "session"}, {"id", "behind-mark"}, {"cwd", "/p"}}) +
                                  jl({{"type", "message"}, {"message", {{"role", "user"}, {"content", "hello"}}}}));
    bool incomplete = false;
    std::map<std::string, SessionListEntry> by_id;
    for (auto& e : scan_openclaw_sessions(incomplete)) by_id.emplace(e.session_id, std::move(e));
    ASSERT_TRUE(by_id.contains("late"));
    EXPECT_FALSE(by_id.contains("too-late"));
    EXPECT_FALSE(by_id.at("late").project_dir);
    EXPECT_EQ(by_id.at("f1").title, "tool");
    ASSERT_TRUE(by_id.contains("marked"));
    EXPECT_FALSE(by_id.at("marked").project_dir);
    EXPECT_EQ(by_id.at("marked").title, "hello");
    EXPECT_EQ(by_id.size(), 3u);
}

TEST_F(OpenclawSessions, DeletionUpdatesTheIndexThenRemovesTheFile) {
    const fs::path dir = sessions_dir("main");
    const fs::path file = put(dir / "s1.jsonl", jl({{"type", "session"}, {"id", "sid-1"}}));
    const fs::path other = put(dir / "s2.jsonl", jl({{"type", "session"}, {"id", "sid-2"}}));
    put(dir / "sessions.json", Json{{"z", {{"sessionId", "sid-2"}, {"displayName", "keep"}}},
                                    {"a", {{"sessionId", "sid-1"}}},
                                    {"m", {{"sessionFile", file.string()}}},
                                    {"n", 5}}
                                   .dump());
    auto refused = delete_openclaw_session({}, file, "sid-2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "OpenClaw session ID mismatch: expected sid-2, found sid-1");
    EXPECT_TRUE(fs::exists(file));

    auto deleted = delete_openclaw_session({}, file, "sid-1");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(other));
    // Sorted keys, two-space indentation, the other session's entry and the odd value kept.
    EXPECT_EQ(test::read_text(dir / "sessions.json"),
              "{\n  \"n\": 5,\n  \"z\": {\n    \"displayName\": \"keep\",\n    \"sessionId\": \"sid-2\"\n  }\n}");

    // An index that is not a JSON object hides display names and stops deletion: the list
    // and the deletion read it alike, also one behind a byte order mark.
    const std::pair<std::string, std::string> unreadable[] = {
        {"[1,2]", "invalid type: sequence, expected a map at line 1 column 0"},
        {"\xef\xbb\xbf" + Json{{"b", {{"sessionId", "sid-2"}, {"displayName", "Behind a mark"}}}}.dump(),
         "expected value at line 1 column 1"},
    };
    for (const auto& [text, cause] : unreadable) {
        put(dir / "sessions.json", text);
        auto blocked = delete_openclaw_session({}, other, "sid-2");
        ASSERT_FALSE(blocked);
        EXPECT_EQ(blocked.error(),
                  "Failed to parse OpenClaw sessions index " + (dir / "sessions.json").string() + ": " + cause);
        EXPECT_TRUE(fs::exists(other));
        EXPECT_EQ(test::read_text(dir / "sessions.json"), text);
        bool incomplete = false;
        auto entries = scan_openclaw_sessions(incomplete);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_FALSE(entries[0].title) << *entries[0].title;
    }
}

// An index within the size limit whose parse would still take far more than its size allows
// is not parsed: the list goes without its names, and a deletion is refused before anything
// is changed.
TEST_F(OpenclawSessions, AnIndexTooDenseToParseIsLeftUnread) {
    const fs::path dir = sessions_dir("main");
    const fs::path file = put(
        dir / "s1.jsonl", jl({{"type", "session"}, {"id", "sid-1"}}) +
                              jl({{"type", "message"}, {"message", {{"role", "user"}, {"content", "from the log"}}}}));
    std::string dense = R"({"a":{"sessionId":"sid-1","displayName":"Named"},"pad":[[])";
    for (int i = 0; i < 50'000; ++i) dense += ",[]";
    dense += "]}";
    put(dir / "sessions.json", dense);
    format::ParseLimits small;
    small.max_parsed_bytes = 1u << 20;
    small.always_allowed_bytes = 256u << 10;
    format::set_parse_limits_for_tests(small);
    bool incomplete = false;
    auto entries = scan_openclaw_sessions(incomplete);
    auto refused = delete_openclaw_session({}, file, "sid-1");
    format::set_parse_limits_for_tests(format::ParseLimits{});

    EXPECT_FALSE(incomplete);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "from the log");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to parse OpenClaw sessions index " +
                                            (dir / "sessions.json").string() + ": the text is too large to read"))
        << refused.error();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(test::read_text(dir / "sessions.json"), dense);

    // A lighter index of the same shape names the session and is rewritten by the deletion.
    std::string light = R"({"a":{"sessionId":"sid-1","displayName":"Named"},"pad":[[])";
    for (int i = 0; i < 1'000; ++i) light += ",[]";
    put(dir / "sessions.json", light + "]}");
    incomplete = false;
    entries = scan_openclaw_sessions(incomplete);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "Named");
    ASSERT_TRUE(delete_openclaw_session({}, file, "sid-1"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(parse_json(test::read_text(dir / "sessions.json"))->contains("a"));
}

TEST_F(OpenclawSessions, UnreadableFilesMarkTheScanAndAreLeftOut) {
    const fs::path dir = sessions_dir("main");
    put(dir / "good.jsonl", jl({{"type", "session"}, {"id", "good"}}));
    put(dir / "latin1.jsonl", jl({{"type", "session"}, {"id", "bad"}}) + "\xe9t\xe9\n");
    ASSERT_EQ(mkfifo((dir / "pipe.jsonl").c_str(), 0600), 0);
    fs::create_symlink(m_home.path(), dir / "link.jsonl");
    bool incomplete = false;
    auto entries = scan_openclaw_sessions(incomplete);
    EXPECT_TRUE(incomplete);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].session_id, "good");
    // Loading a pipe fails at once instead of waiting for a writer.
    auto loaded = load_openclaw_session_messages(dir / "pipe.jsonl");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("Failed to open session file: ")) << loaded.error();
}

} // namespace
} // namespace quvix::clients::openclaw
