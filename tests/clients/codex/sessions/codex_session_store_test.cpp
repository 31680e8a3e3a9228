// A small Codex store of the test's own making (plain and compressed rollouts, an archived one,
// a sub-agent's, broken and unreadable files), read through the listing, the message loader
// and deletion.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "clients/codex/history/session_file.h"
#include "clients/codex/module.h"
#include "clients/codex/sessions/rollout_state.h"
#include "clients/codex/sessions/session_list.h"
#include "database/sqlite.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::sessions {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMainId = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kPackedId = "0199a1b2-c3d4-7e5f-8a9b-00000000beef";

// One line per record kind the loader reads, in the order Codex writes them; the last
// line is cut off mid-record as by a crash.
std::string main_rollout() {
    std::string s;
    auto add = [&](std::string line) { s += line + "\n"; };
    add(R"({"timestamp":"2025-03-01T10:00:00.000Z","type":"session_meta","payload":{"id":")" + std::string(kMainId) +
        R"(","cwd":"/work/app","timestamp":"2025-03-01T10:00:00Z","source":"cli"}})");
    add(R"({"timestamp":"2025-03-01T10:00:01.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>\n  <cwd>/work/app</cwd>\n</environment_context>"}]}})");
    add(R"({"timestamp":"2025-03-01T10:00:02.000Z","type":"turn_context","payload":{"turn_id":"turn-1","model":"gpt-5"}})");
    add(R"({"timestamp":"2025-03-01T10:00:02.000Z","type":"event_msg","payload":{"type":"task_started","turn_id":"turn-1"}})");
    add(R"({"timestamp":"2025-03-01T10:00:03.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Fix the failing test"},{"type":"input_image","image_url":"data:image/png;base64,AAAABBBB"}]}})");
    add(R"({"timestamp":"2025-03-01T10:00:04.000Z","type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":"Looking for the test"}],"content":null}})");
    add(R"({"timestamp":"2025-03-01T10:00:05.000Z","type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":[\"bash\",\"-lc\",\"rg foo\"],\"workdir\":\"/work/app\"}","call_id":"c1"}})");
    add(R"({"timestamp":"2025-03-01T10:00:06.000Z","type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"Exit code: 0\nWall time: 0.1 seconds\nOutput:\nsrc/a.rs:1:foo\n"}})");
    add(R"({"timestamp":"2025-03-01T10:00:07.000Z","type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","call_id":"c2","input":"*** Begin Patch\n*** Add File: src/new.rs\n+fn a() {}\n+fn b() {}\n*** Update File: src/a.rs\n-foo\n+bar\n*** End Patch\n"}})");
    add(R"({"timestamp":"2025-03-01T10:00:08.000Z","type":"event_msg","payload":{"type":"item_completed","item":{"type":"FileChange","id":"c2","status":"completed","changes":{"src/new.rs":{"type":"add","content":"fn a() {}\nfn b() {}\n"},"src/a.rs":{"type":"update","unified_diff":"--- a\n+++ b\n-foo\n+bar\n"}}}}})");
    add(R"({"timestamp":"2025-03-01T10:00:09.000Z","type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"c2","output":"Success. Updated the following files"}})");
    add(R"({"timestamp":"2025-03-01T10:00:10.000Z","type":"response_item","payload":{"type":"message","role":"assistant","phase":"final_answer","content":[{"type":"output_text","text":"Done: the test passes."}]}})");
    add(R"({"timestamp":"2025-03-01T10:00:10.500Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":100,"cached_input_tokens":50,"output_tokens":20}}}})");
    add(R"({"timestamp":"2025-03-01T10:00:11.000Z","type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"model":"gpt-5"}}})");
    add(R"({"timestamp":"2025-03-01T10:00:11.000Z","type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"model":"gpt-5-codex"}}})");
    add(R"({"timestamp":"2025-03-01T10:01:00.000Z","type":"event_msg","payload":{"type":"task_started","turn_id":"turn-2"}})");
    add(R"({"timestamp":"2025-03-01T10:01:01.000Z","type":"response_item","payload":{"type":"message","role":"user","content":"Now run it"}})");
    add(R"({"timestamp":"2025-03-01T10:01:02.000Z","type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"cargo\",\"test\"]}","call_id":"c3"}})");
    add(R"({"timestamp":"2025-03-01T10:01:03.000Z","type":"event_msg","payload":{"type":"turn_aborted","reason":"interrupted"}})");
    add(R"({"timestamp":"2025-03-01T10:01:04.000Z","type":"compacted","payload":{"message":"Summary of the work so far"}})");
    add(R"({"timestamp":"2025-03-01T10:01:04.000Z","type":"event_msg","payload":{"type":"item_completed","item":{"type":"ContextCompaction","id":"x"}}})");
    s += R"({"timestamp":"2025-03-01T10:02:00.000Z","type":"response_item","payload":{"type":"mess)";
    return s;
}

std::string packed_rollout(const std::string& id) {
    return R"({"timestamp":"2025-02-01T08:00:00Z","type":"session_meta","payload":{"id":")" + id +
           R"(","cwd":"/work/lib/"}})"
           "\n"
           R"({"timestamp":"2025-02-01T08:00:01Z","type":"response_item","payload":{"type":"message","role":"assistant","content":"Hello"}})"
           "\n";
}

class CodexSessionStore : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        m_sessions = m_home.path() / ".codex" / "sessions";
        m_archived = m_home.path() / ".codex" / "archived_sessions";
        m_main = m_sessions / "2025" / "03" / "01" / ("rollout-2025-03-01T10-00-00-" + std::string(kMainId) + ".jsonl");
        test::write_text(m_main, main_rollout());
        auto packed = history::zstd_compress_text(packed_rollout(kPackedId), 3);
        ASSERT_TRUE(packed.has_value());
        m_packed = m_archived / ("rollout-2025-02-01-" + std::string(kPackedId) + ".jsonl.zst");
        test::write_text(m_packed, *packed);
        // A sub-agent's rollout and a file that is not a session.
        test::write_text(m_sessions / "sub.jsonl",
                         R"({"type":"session_meta","payload":{"id":"sub","source":{"subagent":{"parent":"x"}}}})"
                         "\n");
        test::write_text(m_sessions / "notes.txt", "not a session");
    }

    std::vector<SessionListEntry> scan(bool& incomplete) { return scan_codex_sessions(incomplete); }
    // Codex's state database, made afresh from `sql`.
    void write_state_db(const std::string& sql) {
        const fs::path file = m_home.path() / ".codex" / "state_5.sqlite";
        fs::remove(file);
        auto db = database::Connection::open(file);
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(db->exec(sql).has_value());
    }
    const SessionListEntry* find(const std::vector<SessionListEntry>& list, const std::string& id) {
        for (const auto& e : list)
            if (e.session_id == id) return &e;
        return nullptr;
    }

    test::TempHome m_home;
    fs::path m_sessions, m_archived, m_main, m_packed;
};

TEST_F(CodexSessionStore, ListsPlainAndCompressedRolloutsWithTitlesAndTimes) {
    bool incomplete = false;
    auto list = scan(incomplete);
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(list.size(), 2u);
    const SessionListEntry* main = find(list, kMainId);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->provider_id, "codex");
    EXPECT_EQ(main->title, "Fix the failing test"); // the environment context is never the title
    EXPECT_EQ(main->summary, "Now run it");         // the last message of any role
    EXPECT_EQ(main->project_dir, "/work/app");
    EXPECT_EQ(main->created_at, 1740823200000);
    EXPECT_EQ(main->last_active_at, 1740823264000); // the broken last line has no time
    EXPECT_EQ(main->source_path, m_main.string());
    EXPECT_EQ(main->resume_command, "codex resume " + std::string(kMainId));

    // The session manager reaches the same reader through the client module.
    EXPECT_EQ(codex_module().sessions()->session_provider_id(), "codex");
    EXPECT_EQ(codex_module().sessions()->scan_sessions(incomplete), list);
    EXPECT_EQ(codex_module().sessions()->session_roots().value(), (std::vector<fs::path>{m_sessions, m_archived}));

    const SessionListEntry* packed = find(list, kPackedId);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->title, "lib"); // no user message: the project folder, trailing "/" ignored
    EXPECT_FALSE(packed->summary);   // a compressed rollout's tail is not read
    EXPECT_EQ(packed->last_active_at,
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::file_clock::to_sys(fs::last_write_time(m_packed)).time_since_epoch())
                  .count());
}

// A compressed rollout's activity time falls back to its modification time only from 1970 on.
TEST_F(CodexSessionStore, ACompressedRolloutModifiedBefore1970HasNoActivityTime) {
    using namespace std::chrono;
    const auto epoch = file_clock::from_sys(sys_time<nanoseconds>{});
    struct Case {
        nanoseconds offset;
        std::optional<std::int64_t> expected;
    };
    for (const Case& c : {Case{nanoseconds(0), 0}, Case{microseconds(1500), 1}, Case{-microseconds(500), std::nullopt},
                          Case{-milliseconds(2), std::nullopt}}) {
        fs::last_write_time(m_packed, epoch + duration_cast<file_clock::duration>(c.offset));
        auto sample = read_codex_head_tail(m_packed);
        ASSERT_TRUE(sample.has_value());
        EXPECT_EQ(sample->fallback_modified_ms, c.expected) << c.offset.count();
    }
}

TEST_F(CodexSessionStore, ThreadTitlesDedupedTwinsAndUnreadableFiles) {
    // The session index names the thread; the later line for an id wins, a blank name is ignored.
    test::write_text(m_home.path() / ".codex" / "session_index.jsonl", std::string(R"({"id":")") + kMainId +
                                                                           R"(","thread_name":"old name"})"
                                                                           "\n" +
                                                                           R"({"id":")" + kMainId +
                                                                           R"(","thread_name":"  Fix CI  "})"
                                                                           "\n" +
                                                                           R"({"id":")" + kMainId +
                                                                           R"(","thread_name":"   "})"
                                                                           "\n" +
                                                                           "\xff\xfe not utf-8\n");
    // A plain twin of the compressed rollout: read once, from the plain file.
    fs::path plain_twin = m_archived / ("rollout-2025-02-01-" + std::string(kPackedId) + ".jsonl");
    test::write_text(
        plain_twin,
        packed_rollout(kPackedId) +
            R"({"timestamp":"2025-02-01T09:00:00Z","type":"response_item","payload":{"type":"message","role":"user","content":"from the plain file"}})"
            "\n");
    // Not UTF-8, and a pipe named like a rollout: the scan goes on and says it is incomplete.
    test::write_text(m_sessions / "bad-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a00.jsonl", "{\"type\":\"x\xff\"}\n");
    ASSERT_EQ(::mkfifo((m_sessions / "pipe.jsonl").c_str(), 0600), 0);

    bool incomplete = false;
    auto list = scan(incomplete);
    EXPECT_TRUE(incomplete);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(find(list, kMainId)->title, "Fix CI");

    // Codex's state database names threads too, and wins; a title that only repeats the
    // first user message is no title.
    write_state_db("CREATE TABLE threads(id TEXT, title TEXT, first_user_message TEXT);"
                   "INSERT INTO threads VALUES('" +
                   std::string(kMainId) +
                   "', ' From the database ', 'x');"
                   "INSERT INTO threads VALUES('" +
                   std::string(kPackedId) +
                   "', ' same ', 'same');"
                   "INSERT INTO threads VALUES(NULL, 'no id', NULL);"
                   "INSERT INTO threads VALUES('" +
                   std::string(kPackedId) + "', CAST(X'FF626164' AS TEXT), NULL);");
    list = scan(incomplete);
    EXPECT_EQ(find(list, kMainId)->title, "From the database");
    const SessionListEntry* twin = find(list, kPackedId);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->source_path, plain_twin.string());
    EXPECT_EQ(twin->title, "from the plain file"); // a title that is not UTF-8 is no title

    // A row that fails while the titles are read (here its title cannot be computed) is passed
    // over; the titles read before it still count.
    write_state_db("CREATE TABLE t(n INTEGER, id TEXT, title TEXT);"
                   "INSERT INTO t VALUES(1, '" +
                   std::string(kMainId) +
                   "', 'Read before the failure');"
                   "INSERT INTO t VALUES(2, 'x', 'never read');"
                   "CREATE VIEW threads AS SELECT id, CASE WHEN n = 2 THEN abs(n - 9223372036854775807 - 3) "
                   "ELSE title END AS title, NULL AS first_user_message FROM t;");
    list = scan(incomplete);
    EXPECT_EQ(find(list, kMainId)->title, "Read before the failure");
}

// An index that cannot be opened (here no file descriptor is left) is warned about with the
// open failure's own text; the listing still answers, marked incomplete for the rollouts it
// could not open either.
TEST_F(CodexSessionStore, AnIndexThatCannotBeOpenedIsWarnedAboutWithTheOpenFailure) {
    const fs::path index = m_home.path() / ".codex" / "session_index.jsonl";
    test::write_text(index, std::string(R"({"id":")") + kMainId +
                                R"(","thread_name":"named"})"
                                "\n");
    test::TargetLogCapture log("quvix_lib::session_manager::providers::codex");
    const int lowest = ::dup(STDERR_FILENO);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    bool incomplete = false;
    std::vector<SessionListEntry> list;
    {
        // The limit is put back however the scan ends, so no later test runs without files.
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
        struct Restore {
            const rlimit& limit;
            ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
        } restore{saved};
        list = scan(incomplete);
    }
    EXPECT_TRUE(
        log.has("warning Failed to open Codex session index " + index.string() + ": Too many open files (os error 24)"))
        << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(find(list, kMainId), nullptr);
}

// A state database skipped for lying on a WSL share is reported before what the title
// sources say (here the home database is a folder). The skip is reported once per process,
// so the listing runs in a fresh one.
TEST_F(CodexSessionStore, ASkippedWslDatabaseIsReportedBeforeTheTitleSources) {
    test::write_text(m_home.path() / ".codex" / "config.toml", R"(sqlite_home = '\\wsl$\Ubuntu\codex')"
                                                               "\n");
    fs::create_directories(m_home.path() / ".codex" / "state_5.sqlite");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child ends without destructors, so it removes its home itself.
    auto in_child = [this] {
        auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
        sink->set_pattern("%v");
        for (const char* target : {"quvix_lib::codex_state_db", "quvix_lib::session_manager::providers::codex"})
            core::log::log_target(target)->sinks().push_back(sink);
        bool incomplete = false;
        scan(incomplete);
        std::ptrdiff_t wsl = -1, folder = -1, at = 0;
        for (const std::string& line : sink->last_formatted()) {
            std::fputs(line.c_str(), stderr);
            if (line.starts_with("Skipping Codex state DB on a WSL path")) wsl = at;
            if (line.starts_with("Failed to open Codex state database ")) folder = at;
            ++at;
        }
        std::error_code ec;
        fs::remove_all(m_home.path(), ec);
        std::_Exit(wsl >= 0 && folder > wsl ? 0 : 1);
    };
    EXPECT_EXIT(in_child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(CodexSessionStore, AForkIsASessionOfItsOwn) {
    // Codex starts a fork with its own meta line and the history it was forked from.
    constexpr const char* kForkId = "0199a1b2-c3d4-7e5f-8a9b-0000000f0f0f";
    std::string history = main_rollout().substr(main_rollout().find('\n') + 1);
    history = history.substr(0, history.rfind('\n') + 1); // without the broken last line
    fs::path fork = m_sessions / "2025" / "03" / "02" / ("rollout-fork-" + std::string(kForkId) + ".jsonl");
    test::write_text(fork, R"({"timestamp":"2025-03-02T09:00:00Z","type":"session_meta","payload":{"id":")" +
                               std::string(kForkId) + R"(","forked_from_id":")" + kMainId +
                               R"(","cwd":"/work/app"}})"
                               "\n" +
                               history);
    bool incomplete = false;
    auto list = scan(incomplete);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(find(list, kForkId)->title, "Fix the failing test");
    EXPECT_EQ(find(list, kForkId)->created_at, 1740906000000);
    auto forked = load_codex_session_messages(fork);
    auto original = load_codex_session_messages(m_main);
    ASSERT_TRUE(forked && original);
    EXPECT_EQ(forked->size(), original->size());

    ASSERT_TRUE(delete_codex_session(fork, kForkId).has_value());
    EXPECT_TRUE(fs::exists(m_main));
    EXPECT_EQ(scan(incomplete).size(), 2u);
}

TEST_F(CodexSessionStore, WithoutSessionMetaTheFileNameGivesTheId) {
    std::string user =
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"# AGENTS.md instructions"},{"type":"input_text","text":"hi"}]}})"
        "\n";
    fs::path named = m_sessions / "rollout-x-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a99.jsonl";
    test::write_text(named, user);
    test::write_text(m_sessions / "noid.jsonl", user);
    auto entry = read_codex_session_meta(named);
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE(entry->has_value());
    EXPECT_EQ((*entry)->session_id, "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a99");
    EXPECT_FALSE((*entry)->title); // the joined text starts with the AGENTS.md marker
    // A stray byte elsewhere in the name does not hide the id.
    auto stray = build_codex_list_entry(m_sessions / "rollout-\xff-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a98.jsonl",
                                        SessionHeadTail{{user}, {}, std::nullopt});
    ASSERT_TRUE(stray.has_value());
    EXPECT_EQ(stray->session_id, "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a98");
    auto none = read_codex_session_meta(m_sessions / "noid.jsonl");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST_F(CodexSessionStore, DirectoryLinkCyclesAndOversizedLinesDoNotStopTheReaders) {
    fs::create_directory_symlink(m_sessions, m_sessions / "2025" / "loop");
    bool incomplete = false;
    auto list = scan(incomplete);
    EXPECT_EQ(list.size(), 2u); // each rollout once, however the links run

    // A line past the reader's bound is skipped; the lines around it still count.
    fs::path big = m_sessions / "big.jsonl";
    {
        std::ofstream out(big, std::ios::binary);
        out << R"({"type":"response_item","payload":{"type":"message","role":"user","content":"first"}})"
               "\n";
        out << R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"x","output":")";
        out << std::string(65u << 20, 'a') << "\"}}\n";
        out << R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":"last"}})"
               "\n";
    }
    auto loaded = load_codex_session_messages(big);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[1].content, "last");
    fs::remove(big);
}

TEST_F(CodexSessionStore, LoadsEveryRecordKindIntoMessagesAndBlocks) {
    auto loaded = load_codex_session_messages(m_main);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    const auto& m = *loaded;
    std::vector<std::string> roles;
    for (const auto& msg : m) roles.push_back(msg.role);
    ASSERT_EQ(roles, (std::vector<std::string>{"user", "user", "assistant", "tool", "assistant", "tool", "assistant",
                                               "system", "user", "assistant", "tool", "system", "system"}));

    EXPECT_TRUE(m[0].injected);
    EXPECT_FALSE(m[0].turn_id);
    ASSERT_EQ(m[1].blocks.size(), 2u);
    EXPECT_EQ(std::get<TextBlock>(m[1].blocks[0]).text, "Fix the failing test");
    const auto& image = std::get<ImageBlock>(m[1].blocks[1]).image;
    EXPECT_EQ(image.media_type, "image/png");
    EXPECT_EQ(image.size, 6u);
    const auto& data = std::get<JsonlContentRef>(std::get<InlineImageSource>(image.source).content);
    EXPECT_EQ(data.pointer, "/payload/content/1/image_url");
    EXPECT_EQ(m[1].turn_id, "turn-1");

    // Reasoning and the call it led to share one assistant message.
    ASSERT_EQ(m[2].blocks.size(), 2u);
    EXPECT_EQ(std::get<ThinkingBlock>(m[2].blocks[0]).summary, "Looking for the test");
    const auto& rg = std::get<ToolCallBlock>(m[2].blocks[1]);
    EXPECT_EQ(rg.kind, ToolKind::Search);
    EXPECT_EQ(rg.title, "rg foo");
    EXPECT_EQ(rg.detail, "/work/app");
    const auto& rg_result = std::get<ToolResultBlock>(m[3].blocks[0]);
    EXPECT_EQ(rg_result.call_id, "c1");
    EXPECT_EQ(rg_result.status, ToolStatus::Success);
    EXPECT_EQ(rg_result.exit_code, 0);
    EXPECT_EQ(rg_result.duration_ms, 100u);
    EXPECT_EQ(rg_result.preview, "src/a.rs:1:foo");

    // The patch call takes its diff from the file-change item that completed it.
    const auto& patch = std::get<ToolCallBlock>(m[4].blocks[0]);
    EXPECT_EQ(patch.kind, ToolKind::Edit);
    ASSERT_TRUE(patch.diff);
    ASSERT_EQ(patch.diff->files.size(), 2u);
    EXPECT_EQ(patch.diff->files[0], (DiffFile{"src/new.rs", DiffFileOp::Add, 2, 0}));
    EXPECT_EQ(patch.diff->files[1], (DiffFile{"src/a.rs", DiffFileOp::Update, 1, 1}));
    EXPECT_EQ(patch.diff->added, 3u);
    EXPECT_EQ(std::get<ToolResultBlock>(m[5].blocks[0]).status, ToolStatus::Success);

    ASSERT_TRUE(m[6].meta);
    EXPECT_EQ(m[6].meta->stop_reason, "final_answer");
    EXPECT_EQ(m[6].meta->model, "gpt-5");
    EXPECT_EQ(m[6].meta->input_tokens, 100u);
    EXPECT_EQ(m[6].meta->cache_read_tokens, 50u);
    EXPECT_FALSE(m[6].meta->reasoning_tokens);

    // The model change shows once, right before the next message.
    const auto& change = std::get<EventBlock>(m[7].blocks[0]);
    EXPECT_EQ(change.kind, SessionEventKind::ModelChange);
    EXPECT_EQ(change.text, "gpt-5-codex");
    EXPECT_EQ(m[8].content, "Now run it");

    // The call open at the abort is completed as interrupted before the abort marker.
    EXPECT_EQ(std::get<ToolCallBlock>(m[9].blocks[0]).title, "cargo test");
    EXPECT_EQ(std::get<ToolResultBlock>(m[10].blocks[0]).status, ToolStatus::Interrupted);
    EXPECT_EQ(std::get<EventBlock>(m[11].blocks[0]).kind, SessionEventKind::Aborted);
    EXPECT_EQ(std::get<EventBlock>(m[11].blocks[0]).text, "interrupted");
    // "compacted" and the ContextCompaction item make one marker with the summary.
    const auto& compaction = std::get<EventBlock>(m[12].blocks[0]);
    EXPECT_EQ(compaction.kind, SessionEventKind::Compaction);
    EXPECT_EQ(compaction.text, "Summary of the work so far");
    EXPECT_EQ(m[12].turn_id, "turn-2");
}

TEST_F(CodexSessionStore, LoadsACompressedRolloutAndReportsUnreadableOnes) {
    auto packed = load_codex_session_messages(m_packed);
    ASSERT_TRUE(packed.has_value()) << packed.error();
    ASSERT_EQ(packed->size(), 1u);
    EXPECT_EQ((*packed)[0].content, "Hello");

    auto missing = load_codex_session_messages(m_sessions / "gone.jsonl");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().rfind("Failed to open session file: ", 0), 0u) << missing.error();

    ASSERT_EQ(::mkfifo((m_sessions / "pipe.jsonl").c_str(), 0600), 0);
    auto pipe = load_codex_session_messages(m_sessions / "pipe.jsonl");
    ASSERT_FALSE(pipe.has_value());
    EXPECT_EQ(pipe.error().rfind("Failed to open session file: ", 0), 0u) << pipe.error();

    // A compressed file whose frame is cut off fails while reading.
    auto full = history::zstd_compress_text(main_rollout(), 3);
    fs::path cut = m_sessions / "cut.jsonl.zst";
    test::write_text(cut, full->substr(0, full->size() / 2));
    auto broken = load_codex_session_messages(cut);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().rfind("Failed to read session file: ", 0), 0u) << broken.error();

    // Text that is not UTF-8 still loads; the bad bytes never reach a block unchecked.
    fs::path latin = m_sessions / "latin.jsonl";
    test::write_text(
        latin,
        "{\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"user\",\"content\":\"caf\xe9\"}}\n");
    EXPECT_TRUE(load_codex_session_messages(latin).has_value());
}

TEST_F(CodexSessionStore, LongTitlesAndIdeContextWithoutARequest) {
    constexpr const char* kLongId = "0199a1b2-c3d4-7e5f-8a9b-00000000aaaa";
    const auto message = [](const char* role, const std::string& text) {
        return R"({"type":"response_item","payload":{"type":"message","role":")" + std::string(role) +
               R"(","content":)" + Json(text).dump() + "}}\n";
    };
    fs::path rollout = m_sessions / ("rollout-long-" + std::string(kLongId) + ".jsonl");
    test::write_text(rollout, R"({"type":"session_meta","payload":{"id":")" + std::string(kLongId) +
                                  R"("}})"
                                  "\n" +
                                  message("user", "# Context from my IDE setup:\n## Open tabs:\n- a.rs") +
                                  message("user", std::string(100, 'a')) + message("assistant", std::string(200, 'b')));
    auto entry = read_codex_session_meta(rollout);
    ASSERT_TRUE(entry && *entry);
    // The IDE context without a request is passed over for the next user message.
    EXPECT_EQ((*entry)->title, std::string(80, 'a') + "...");
    EXPECT_EQ((*entry)->summary, std::string(160, 'b') + "...");

    // Deleting a compressed rollout takes its plain twin with it.
    fs::path plain = m_archived / ("rollout-2025-02-01-" + std::string(kPackedId) + ".jsonl");
    test::write_text(plain, packed_rollout(kPackedId));
    ASSERT_TRUE(delete_codex_session(m_packed, kPackedId).has_value());
    EXPECT_FALSE(fs::exists(m_packed));
    EXPECT_FALSE(fs::exists(plain));
}

TEST_F(CodexSessionStore, DeletesOnlyTheNamedRolloutAndItsTwin) {
    fs::path twin = m_main.string() + ".zst";
    test::write_text(twin, "twin bytes");
    auto wrong = delete_codex_session(m_main, "someone-else");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), "Codex session ID mismatch: expected someone-else, found " + std::string(kMainId));
    EXPECT_TRUE(fs::exists(m_main));

    auto done = delete_codex_session(m_main, kMainId);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_FALSE(fs::exists(m_main));
    EXPECT_FALSE(fs::exists(twin));
    EXPECT_TRUE(fs::exists(m_packed));
    EXPECT_TRUE(fs::exists(m_sessions / "sub.jsonl"));
    EXPECT_TRUE(fs::exists(m_sessions / "notes.txt"));

    auto sub = delete_codex_session(m_sessions / "sub.jsonl", "sub");
    ASSERT_FALSE(sub.has_value());
    EXPECT_EQ(sub.error(), "Failed to parse Codex session metadata: " + (m_sessions / "sub.jsonl").string());
    EXPECT_TRUE(fs::exists(m_sessions / "sub.jsonl"));
}

TEST_F(CodexSessionStore, ATwinThatWillNotGoIsReportedAfterTheRolloutIsGone) {
    // A folder in the twin's place cannot be removed as a file: the rollout is already gone.
    fs::path twin = m_main.string() + ".zst";
    fs::create_directories(fs::path(twin) / "inside");
    auto done = delete_codex_session(m_main, kMainId);
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().starts_with("Failed to delete Codex session file " + twin.string() + ": "));
    EXPECT_NE(done.error().find("(os error "), std::string::npos) << done.error();
    EXPECT_FALSE(fs::exists(m_main));
    EXPECT_TRUE(fs::exists(twin));

    // Nor is an empty folder in the twin's place removed: only files are.
    fs::path folder = m_archived / ("rollout-2025-02-01-" + std::string(kPackedId) + ".jsonl");
    fs::create_directories(folder);
    done = delete_codex_session(m_packed, kPackedId);
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().starts_with("Failed to delete Codex session file " + folder.string() + ": "))
        << done.error();
    EXPECT_FALSE(fs::exists(m_packed));
    EXPECT_TRUE(fs::is_directory(folder));
}

} // namespace
} // namespace quvix::clients::codex::sessions
