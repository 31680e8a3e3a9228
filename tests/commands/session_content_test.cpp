#include "commands/session_content.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "app/events.h"
#include "clients/agy/key_profile.h"
#include "clients/shared/tool_locator_seam.h"
#include "database/dao/providers.h"
#include "platform/crash.h"
#include "platform/dialogs.h"
#include "platform/dialogs_testing.h"
#include "platform/opener.h"
#include "platform/opener_testing.h"
#include "platform/terminal.h"
#include "platform/terminal_testing.h"
#include "services/session/fake_session_module.h"
#include "services/session/index/content_search.h"
#include "services/session/index/index_fixture.h"
#include "services/session/session_content.h"
#include "services/session/session_registry.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/recording_terminal.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace ss = services::session;
using services::session::ScopedSessionProviders;
using services::session::index::test::SessionIndexTest;
using services::session::index::test::set_content_search;

// A client whose sessions are JSON Lines files under one root and that deletes them itself,
// or refuses with a hint.
class DeletingSessionModule final : public clients::SessionStore {
  public:
    DeletingSessionModule(std::string id, fs::path root) : m_id(std::move(id)), m_root(std::move(root)) {}
    std::optional<std::string_view> hint;
    mutable std::vector<fs::path> deleted;

    std::string_view session_provider_id() const override { return m_id; }
    Result<std::vector<fs::path>> session_roots() const override { return std::vector<fs::path>{m_root}; }
    std::vector<SessionListEntry> scan_sessions(bool&) const override {
        std::vector<SessionListEntry> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(m_root, ec)) {
            SessionListEntry entry;
            entry.provider_id = m_id;
            entry.session_id = e.path().stem().string();
            entry.source_path = e.path().string();
            entry.project_dir = (m_root.parent_path() / "project").string();
            out.push_back(entry);
        }
        return out;
    }
    std::optional<std::string_view> session_delete_hint() const override { return hint; }
    Result<bool> delete_session_file(const fs::path& root, const fs::path& source, std::string_view) const override {
        if (root != fs::canonical(m_root)) return std::unexpected(AppError::message("wrong root"));
        deleted.push_back(source);
        fs::remove(source);
        return true;
    }
    std::optional<Result<bool>> delete_session_from_database(std::string_view, std::string_view) const override {
        return Result<bool>(false); // no row of that session
    }

    Result<std::vector<SessionMessage>> load_session_messages(std::string_view) const override {
        return session_unsupported();
    }

  private:
    std::string m_id;
    fs::path m_root;
};

class SessionContentCommands : public SessionIndexTest {
  protected:
    SessionContentCommands() {
        commands::register_session_content_commands(m_table);
        auto db = database::open_main_database(m_home.data_dir());
        if (db) m_db = *db;
        m_app.manage(std::make_shared<app::AppState>(app::AppState{m_db}));
    }
    void TearDown() override {
        platform::testing::set_save_file_hook({});
        platform::testing::set_opener_hook({});
        platform::testing::set_console_start_hook({});
        SessionIndexTest::TearDown();
    }
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return quvix::test::call_command(m_table, m_app, name, std::move(args));
    }
    database::SharedDatabase m_db;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table;
    quvix::test::TempDir m_store;
};

TEST_F(SessionContentCommands, DeletesInsideTheStoreAndTheIndexFollows) {
    auto root = m_store.path() / "codex";
    DeletingSessionModule codex("codex", root);
    DeletingSessionModule agy("agy", m_store.path() / "agy");
    agy.hint = "Delete this session in Antigravity to keep its binary store and summaries consistent";
    DeletingSessionModule opencode("opencode", m_store.path() / "opencode");
    ScopedSessionProviders scope({{"codex", &codex}, {"agy", &agy}, {"opencode", &opencode}});
    const auto a = (root / "a.jsonl").string();
    quvix::test::write_fake_session(root / "a.jsonl", 1, [](int) { return "doomed words"; });
    quvix::test::write_text(m_store.path() / "outside.jsonl", "{}\n");
    write_source("codex", a, {"doomed words"});

    Json items = Json::array({
        Json{{"providerId", "agy"}, {"sessionId", "x"}, {"sourcePath", "/anything"}},
        Json{{"providerId", "codex"}, {"sessionId", "a"}, {"sourcePath", a}},
        Json{{"providerId", "codex"}, {"sessionId", "o"}, {"sourcePath", (m_store.path() / "outside.jsonl").string()}},
        Json{{"providerId", "opencode"}, {"sessionId", "s9"}, {"sourcePath", "sqlite:/db:s9"}},
        Json{{"providerId", "Codex"}, {"sessionId", "a"}, {"sourcePath", a}},
        // The folder that holds the sessions folder is no session of it.
        Json{{"providerId", "codex"}, {"sessionId", "up"}, {"sourcePath", m_store.path().string()}},
    });
    auto [ok, results] = call("delete_sessions", Json{{"items", items}});
    ASSERT_TRUE(ok) << results;
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0]["error"], *agy.hint);
    EXPECT_EQ(results[1],
              Json::parse(R"({"providerId":"codex","sessionId":"a","sourcePath":")" + a + R"(","success":true})"));
    EXPECT_FALSE(results[2]["success"]);
    EXPECT_TRUE(results[2]["error"].get<std::string>().starts_with("Session source path is outside provider roots"))
        << results[2];
    EXPECT_EQ(results[3]["error"], "Session was not deleted");
    EXPECT_EQ(results[4]["error"], "Unsupported provider: Codex");
    EXPECT_EQ(results[5]["error"], "Session source path is outside provider roots: " + m_store.path().string());
    EXPECT_EQ(codex.deleted, std::vector<fs::path>{fs::canonical(root) / "a.jsonl"});

    EXPECT_FALSE(fs::exists(root / "a.jsonl"));
    EXPECT_TRUE(fs::exists(m_store.path() / "outside.jsonl"));
    EXPECT_TRUE(services::session::index::run_content_search("doomed", std::nullopt, 10).hits.empty());

    // Once gone, the root check names the missing file.
    auto [again, error] = call("delete_session", Json{{"providerId", "codex"}, {"sessionId", "a"}, {"sourcePath", a}});
    EXPECT_FALSE(again);
    EXPECT_NE(error.get<std::string>().find("not found"), std::string::npos) << error;
    auto [empty_ok, empty] = call("delete_sessions", Json{{"items", Json::array()}});
    EXPECT_TRUE(empty_ok);
    EXPECT_EQ(empty, Json::array());

    // An over-long path in any item refuses the whole batch before one session is touched,
    // as the single delete refuses its own.
    const fs::path kept = root / "kept.jsonl";
    quvix::test::write_text(kept, "{}\n");
    Json overlong =
        Json::array({Json{{"providerId", "codex"}, {"sessionId", "kept"}, {"sourcePath", kept.string()}},
                     Json{{"providerId", "codex"}, {"sessionId", "x"}, {"sourcePath", std::string(98302, 'p')}}});
    auto [long_ok, long_error] = call("delete_sessions", Json{{"items", overlong}});
    EXPECT_FALSE(long_ok);
    EXPECT_EQ(long_error,
              "invalid args `items` for command `delete_sessions`: [1].sourcePath: text longer than 98301 bytes");
    EXPECT_TRUE(fs::exists(kept));

    // A database session with no row: the single command answers false, not an error.
    auto [none_ok, none] =
        call("delete_session", Json{{"providerId", "opencode"}, {"sessionId", "s9"}, {"sourcePath", "sqlite:/db:s9"}});
    EXPECT_TRUE(none_ok) << none;
    EXPECT_EQ(none, Json(false));

    // A deleted session leaves the content cache; with content search off the index is not touched.
    const auto b = (root / "b.jsonl").string();
    quvix::test::write_fake_session(root / "b.jsonl", 1, [](int) { return "kept words"; });
    write_source("codex", b, {"kept words"});
    ss::session_content_cache().insert({"codex", b}, {1, 1}, std::make_shared<const ss::SessionContent>());
    ss::session_content_cache().insert({"codex", "/elsewhere.jsonl"}, {1, 1},
                                       std::make_shared<const ss::SessionContent>());
    set_content_search(false);
    auto [off_ok, off] = call("delete_session", Json{{"providerId", "codex"}, {"sessionId", "b"}, {"sourcePath", b}});
    EXPECT_TRUE(off_ok) << off;
    EXPECT_EQ(off, Json(true));
    EXPECT_FALSE(ss::session_content_cache().get({"codex", b}, {1, 1}));
    EXPECT_TRUE(ss::session_content_cache().get({"codex", "/elsewhere.jsonl"}, {1, 1}));
    set_content_search(true);
    EXPECT_EQ(services::session::index::run_content_search("kept", std::nullopt, 10).hits.size(), 1u);

    // An index that can be neither opened nor replaced: the removal is only a warning.
    const auto c = (root / "c.jsonl").string();
    quvix::test::write_fake_session(root / "c.jsonl", 1, [](int) { return "more words"; });
    ASSERT_TRUE(services::session::index::close_and_delete_session_index());
    quvix::test::write_text(services::session::index::session_index_path() / "blocker", "x");
    quvix::test::TargetLogCapture log(services::session::index::kSearchLogTarget);
    auto [blocked_ok, blocked] =
        call("delete_session", Json{{"providerId", "codex"}, {"sessionId", "c"}, {"sourcePath", c}});
    EXPECT_TRUE(blocked_ok) << blocked;
    EXPECT_EQ(blocked, Json(true));
    EXPECT_FALSE(fs::exists(root / "c.jsonl"));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_TRUE(log.lines().back().starts_with("warning 移除会话正文索引失败: ")) << log.lines().back();
    fs::remove_all(services::session::index::session_index_path());
}

TEST_F(SessionContentCommands, BlockContentAndImagesComeFromTheSession) {
    auto root = m_store.path() / "codex";
    quvix::test::FakeSessionModule codex("codex", {root});
    ScopedSessionProviders scope({{"codex", &codex}});
    const auto path = root / "s.jsonl";
    quvix::test::write_fake_session(path, 2, [](int i) { return i == 0 ? "first line" : "第二条消息的全文"; });
    const std::string text = quvix::test::read_text(path);
    const auto second = text.find('\n') + 1;
    std::optional<ContentRef> full = JsonlContentRef{second, static_cast<std::uint32_t>(text.size() - second), "/text"};
    struct {
        std::optional<ContentRef> full;
    } block{full};
    auto [ok, page] =
        call("get_session_block_content", Json{{"providerId", "codex"},
                                               {"sourcePath", path.string()},
                                               {"contentRef", core::codec::write_content_ref(*block.full)},
                                               {"offset", 2},
                                               {"limit", 3}});
    ASSERT_TRUE(ok) << page;
    EXPECT_EQ(page, Json::parse(R"({"text":"条消息","totalLen":8,"truncated":true,"nextOffset":5})"));

    // The line was rewritten: the reference is stale.
    quvix::test::write_fake_session(path, 2, [](int) { return "x"; });
    auto [stale, error] =
        call("get_session_block_content", Json{{"providerId", "codex"},
                                               {"sourcePath", path.string()},
                                               {"contentRef", core::codec::write_content_ref(*block.full)}});
    EXPECT_FALSE(stale);
    EXPECT_EQ(error, "会话已更新，请重新读取");
    // A null offset and limit reach the body; a value outside u32 is refused before it.
    EXPECT_EQ(call("get_session_block_content", Json{{"providerId", "codex"},
                                                     {"sourcePath", path.string()},
                                                     {"contentRef", core::codec::write_content_ref(*block.full)},
                                                     {"offset", nullptr},
                                                     {"limit", nullptr}})
                  .second,
              "会话已更新，请重新读取");
    for (const auto& [key, value, why] :
         {std::tuple<const char*, Json, const char*>{"offset", -1, "value: integer `-1`"},
          {"limit", 4294967296LL, "value: integer `4294967296`"},
          {"offset", 1.5, "type: floating point `1.5`"}})
        EXPECT_EQ(call("get_session_block_content", Json{{"providerId", "codex"},
                                                         {"sourcePath", path.string()},
                                                         {"contentRef", core::codec::write_content_ref(*block.full)},
                                                         {key, value}})
                      .second,
                  std::string("invalid args `") + key + "` for command `get_session_block_content`: invalid " + why +
                      ", expected u32");

    quvix::test::write_text(root / "shot.PNG", "\x89PNG");
    quvix::test::write_text(m_store.path() / "elsewhere" / "x.png", "nope");
    auto image = [&](const fs::path& p) {
        return call("get_session_image",
                    Json{{"providerId", "codex"},
                         {"sourcePath", path.string()},
                         {"image", Json{{"source", Json{{"kind", "local_file"}, {"path", p.string()}}},
                                        {"mediaType", "image/png"},
                                        {"size", 4}}}});
    };
    auto [served, bytes] = image(root / "shot.PNG");
    ASSERT_TRUE(served) << bytes;
    EXPECT_EQ(bytes, Json::array({0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(image(m_store.path() / "elsewhere" / "x.png").second, "图片不在会话项目或工具目录内，无法预览");
    EXPECT_EQ(image(root / "a.svg").second, "SVG 图片不直接显示");
    EXPECT_EQ(image("relative.png").second, "图片路径无效");

    // A picture past one piece of the answer's text, with every byte value: the list the
    // page gets is the file's bytes, each once, in order.
    std::string big(64 * 1024 + 300, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 256);
    big.replace(0, 4, "\x89PNG");
    quvix::test::write_text(root / "big.png", big);
    auto [served_big, big_bytes] = image(root / "big.png");
    ASSERT_TRUE(served_big) << big_bytes.dump().substr(0, 200);
    Json expected = Json::array();
    for (unsigned char c : big) expected.push_back(c);
    EXPECT_EQ(big_bytes, expected);
}

// Codex's image tool writes into its home's "visualizations", outside the session folders:
// a Codex session shows those pictures, and nothing else of the Codex home.
TEST_F(SessionContentCommands, CodexSessionsShowTheImagesCodexWroteIntoVisualizations) {
    const fs::path codex = m_home.path() / ".codex";
    const fs::path session = codex / "sessions" / "2026" / "01" / "01" / "rollout-a.jsonl";
    quvix::test::write_text(session, "{}\n");
    quvix::test::write_text(codex / "visualizations" / "chart.png", "\x89PNG");
    quvix::test::write_text(codex / "generated" / "chart.png", "\x89PNG");
    auto image = [&](const fs::path& p) {
        return call("get_session_image",
                    Json{{"providerId", "codex"},
                         {"sourcePath", session.string()},
                         {"image", Json{{"source", Json{{"kind", "local_file"}, {"path", p.string()}}},
                                        {"mediaType", "image/png"},
                                        {"size", 4}}}});
    };
    const auto [served, bytes] = image(codex / "visualizations" / "chart.png");
    ASSERT_TRUE(served) << bytes;
    EXPECT_EQ(bytes, Json::array({0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(image(codex / "generated" / "chart.png").second, "图片不在会话项目或工具目录内，无法预览");
}

TEST_F(SessionContentCommands, ExportAndReveal) {
    auto target = m_store.path() / "new folder" / "chat.md";
    std::string proposed;
    platform::testing::set_save_file_hook([&](const std::vector<platform::FileFilter>& filters,
                                              const std::string& name) -> Result<std::optional<std::string>> {
        EXPECT_EQ(filters, (std::vector<platform::FileFilter>{{"Markdown", {"md"}}}));
        proposed = name;
        return std::optional<std::string>(target.string());
    });
    auto [ok, saved] = call("export_session_markdown", Json{{"defaultName", "chat.md"}, {"content", "# 标题\n"}});
    ASSERT_TRUE(ok) << saved;
    EXPECT_EQ(saved, target.string());
    EXPECT_EQ(proposed, "chat.md");
    EXPECT_EQ(quvix::test::read_text(target), "# 标题\n");

    platform::testing::set_save_file_hook(
        [](const auto&, const auto&) -> Result<std::optional<std::string>> { return std::optional<std::string>(); });
    auto [cancel_ok, cancelled] = call("export_session_markdown", Json{{"defaultName", "x.md"}, {"content", "y"}});
    EXPECT_TRUE(cancel_ok);
    EXPECT_TRUE(cancelled.is_null());

    std::vector<fs::path> revealed;
    platform::testing::set_opener_hook([&](std::string_view action, const fs::path& p) -> Result<void> {
        EXPECT_EQ(action, "reveal");
        revealed.push_back(p);
        return quvix::ok();
    });
    EXPECT_EQ(call("reveal_session_path", Json{{"path", "relative/x"}}).second, "路径无效");
    EXPECT_EQ(call("reveal_session_path", Json{{"path", (m_store.path() / "gone").string()}}).second, "路径不存在");
    auto [shown, value] = call("reveal_session_path", Json{{"path", "file://" + target.string()}});
    // The URL's blank is not escaped, as a file manager would write it: still a local path.
    EXPECT_TRUE(shown) << value;
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], fs::canonical(target));
    // Read as a URL parser reads it: the host in any letter case, "." and ".." resolved before
    // the path is looked up (the folder "gone" does not exist); another host is no local path.
    const std::string dotted =
        "file://LOCALHOST" + (m_store.path() / "new%20folder" / "gone" / ".." / "chat.md").string();
    EXPECT_TRUE(call("reveal_session_path", Json{{"path", dotted}}).first) << dotted;
    ASSERT_EQ(revealed.size(), 2u);
    EXPECT_EQ(revealed[1], fs::canonical(target));
    EXPECT_EQ(call("reveal_session_path", Json{{"path", "file://server" + target.string()}}).second, "路径无效");
    EXPECT_EQ(call("reveal_session_path", Json{{"path", "file://" + target.string() + "%00"}}).second, "路径无效");
    revealed.clear();
    revealed.push_back(fs::canonical(target));
    // A link is shown as the file it leads to, in that file's own folder.
    const fs::path link = m_store.path() / "link.md";
    fs::create_symlink(target, link);
    EXPECT_TRUE(call("reveal_session_path", Json{{"path", link.string()}}).first);
    ASSERT_EQ(revealed.size(), 2u);
    EXPECT_EQ(revealed[1], fs::canonical(target));
    fs::remove(target);
    EXPECT_EQ(call("reveal_session_path", Json{{"path", link.string()}}).second, "路径不存在");

    EXPECT_EQ(call("launch_session_terminal", Json{{"command", "  "}}).second, "Resume command is empty");
}

// A plain resume opens in a terminal window started from the session's folder, each word
// reaching the client as it was; a folder that cannot be entered refuses before anything runs.
TEST_F(SessionContentCommands, PlainResumeRunsInATerminalFromTheSessionFolder) {
    quvix::test::RecordingTerminal terminal(m_store.path() / "term");
    terminal.reporting_program("codex");
    const fs::path project = m_store.path() / "my project";
    fs::create_directories(project);
    auto [launched, value] =
        call("launch_session_terminal", Json{{"command", "codex resume 'a b' \"$HOME\""}, {"cwd", project.string()}});
    ASSERT_TRUE(launched) << value;
    EXPECT_EQ(value, true);
    ASSERT_TRUE(terminal.finished());
    EXPECT_EQ(terminal.report_text(), "arg=resume\narg=a b\narg=$HOME\ncwd=" + fs::canonical(project).string() + "\n");
    EXPECT_TRUE(terminal.no_launch_left());

    struct Refusal {
        Json args;
        std::string error;
    };
    const Refusal refusals[] = {
        {{{"command", "codex resume 1"}, {"cwd", "/a\nb"}}, "目录路径包含非法换行符"},
        {{{"command", "codex resume 1"}, {"cwd", (project / "gone").string()}},
         "目录不存在: " + (project / "gone").string()},
        {{{"command", "codex resume 1\nrm -rf x"}}, "Resume command is not a plain command line"},
    };
    // A session id that is an option would run the client with that option instead.
    const std::string no_session = "Resume command does not end with a session id";
    for (const char* command :
         {"claude --resume --dangerously-skip-permissions", "codex resume --dangerously-bypass-approvals-and-sandbox",
          "gemini --resume --yolo", "copilot --resume=--yolo", "opencode -s -", "claude --resume", "claude"}) {
        EXPECT_EQ(call("launch_session_terminal", Json{{"command", command}}).second, no_session) << command;
    }
    // Only a client's own tool runs: the command comes from the page.
    for (const char* command : {"rm -rf some-session", "sh -c 'touch x' 1", "HOME=/tmp codexx resume 1", "A=1 B=2"})
        EXPECT_EQ(call("launch_session_terminal", Json{{"command", command}}).second,
                  "Resume command does not start a coding client")
            << command;
    terminal.reset();
    for (const auto& r : refusals) EXPECT_EQ(call("launch_session_terminal", r.args).second, r.error) << r.args;
    // Without a display no window can open: the call says so instead of answering true.
    {
        quvix::test::ScopedEnv headless;
        headless.unset("DISPLAY");
        headless.unset("WAYLAND_DISPLAY");
        EXPECT_EQ(call("launch_session_terminal", Json{{"command", "codex resume 1"}}).second,
                  "启动终端失败: 无法打开终端窗口：没有图形显示（未设置 DISPLAY 或 WAYLAND_DISPLAY）");
        EXPECT_TRUE(terminal.no_launch_left());
    }
    // A start that fails leaves no launch folder either.
    terminal.remove_terminal();
    auto [failed, why] = call("launch_session_terminal", Json{{"command", "codex resume 1"}});
    EXPECT_FALSE(failed);
    EXPECT_NE(why.get<std::string>().find("x-terminal-emulator"), std::string::npos) << why;
    EXPECT_TRUE(terminal.no_launch_left());
    EXPECT_EQ(terminal.report_text(), "");
}

TEST_F(SessionContentCommands, ResumeOpensAProviderProfileOrFallsBackToThePlainResume) {
    ASSERT_TRUE(m_db);
    quvix::test::TempDir temp("resume");
    quvix::test::ScopedEnv env;
    env.set("TMPDIR", temp.path().string());
    auto save = [&](const std::string& id, const std::string& name, Json settings) {
        Provider p;
        p.id = id;
        p.name = name;
        p.settingsConfig = std::move(settings);
        ASSERT_TRUE(database::dao::upsert_provider_row(*m_db, "agy", p, database::dao::ReplaceEndpoints::No));
    };
    save("keyed", "Team key", Json{{"env", {{"GEMINI_API_KEY", "sk-team"}}}});
    save("lost", "Old key", Json{{"config", {{"model", {{"name", "m"}}}}}});
    std::vector<std::string> scripts;
    platform::testing::set_console_start_hook(
        [&](const std::vector<std::string>& args, std::string_view, const platform::ConsoleEnv&) -> Result<void> {
            scripts.push_back(quvix::test::read_text(args.back()));
            return quvix::ok();
        });
    auto resume_of = [](const std::string& id, const std::string& conversation) {
        return clients::agy::agy_resume_command(clients::agy::get_agy_key_profile_dir(id), conversation);
    };

    quvix::test::RecordingTerminal terminal(temp.path() / "term");
    terminal.reporting_program("agy");
    // The launch looks its tool up while it builds the start: that work runs on the blocking
    // pool, not on the command's task thread.
    std::vector<std::string> lookup_threads;
    clients::shared::install_tool_locator([&](std::string_view tool) -> std::optional<clients::shared::LocatedTool> {
        if (tool == "agy") lookup_threads.push_back(platform::current_thread_name().value_or("?"));
        return std::nullopt;
    });
    auto [launched, value] = call("launch_session_terminal", Json{{"command", resume_of("keyed", "conv-1")}});
    clients::shared::install_tool_locator(nullptr);
    ASSERT_TRUE(launched) << value;
    EXPECT_EQ(value, true);
    ASSERT_EQ(lookup_threads.size(), 1u);
    EXPECT_TRUE(lookup_threads[0].starts_with("blocking-")) << lookup_threads[0];
    // On this host the provider's profile opens through the POSIX launcher, never the batch one.
    ASSERT_TRUE(terminal.finished());
    EXPECT_NE(
        terminal.report_text().find("arg=--gemini_dir=" + clients::agy::get_agy_key_profile_dir("keyed").string() +
                                    "\narg=--conversation=conv-1\n"),
        std::string::npos)
        << terminal.report_text();
    EXPECT_TRUE(scripts.empty());

    EXPECT_EQ(call("launch_session_terminal", Json{{"command", resume_of("lost", "conv-2")}}).second,
              "「Old key」已不再带 API Key，无法恢复它在私有目录里的会话");

    // No saved provider claims these: they go to the plain resume's terminal, never to the
    // provider's profile.
    for (const std::string& command :
         {std::string("agy --conversation=conv-3"), resume_of("keyed", "conv.4"), resume_of("unsaved", "conv-5")}) {
        terminal.reset();
        auto [plain_ok, why] = call("launch_session_terminal", Json{{"command", command}});
        EXPECT_TRUE(plain_ok) << command << why;
        ASSERT_TRUE(terminal.finished()) << command;
        EXPECT_NE(terminal.report_text().find("arg=--conversation="), std::string::npos) << terminal.report_text();
    }
    EXPECT_TRUE(terminal.no_launch_left());
    EXPECT_TRUE(scripts.empty());

    // After a provider's prefix the conversation id is any run of ASCII letters, digits and
    // hyphens, a leading hyphen included: it reaches the client inside its one argument.
    terminal.reset();
    auto [dashed, dashed_value] = call("launch_session_terminal", Json{{"command", resume_of("keyed", "--yolo")}});
    ASSERT_TRUE(dashed) << dashed_value;
    ASSERT_TRUE(terminal.finished());
    EXPECT_NE(terminal.report_text().find("\narg=--conversation=--yolo\n"), std::string::npos)
        << terminal.report_text();
    // Without a provider's prefix a command that ends with an option is no plain resume.
    terminal.reset();
    EXPECT_EQ(call("launch_session_terminal", Json{{"command", "agy --conversation=-r"}}).second,
              "Resume command does not end with a session id");
    EXPECT_EQ(terminal.report_text(), "");
    EXPECT_TRUE(terminal.no_launch_left());
    EXPECT_TRUE(scripts.empty());

    // The providers cannot be read: the application error, not a plain resume.
    m_db->mark_poisoned();
    auto [failed, error] = call("launch_session_terminal", Json{{"command", resume_of("keyed", "conv-1")}});
    EXPECT_FALSE(failed);
    EXPECT_EQ(error, "数据库错误: Mutex lock failed: poisoned lock: another task failed inside");
}

} // namespace
} // namespace quvix
