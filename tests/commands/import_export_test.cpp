// The Data page's backup and import/export commands through the dispatcher, on a throwaway
// home: database backups made, listed, renamed, deleted and restored; the SQL export read
// back by the import with the same rows; refused names and files that change nothing; the
// backup locations listed, revealed and emptied without following a link; and the automatic
// sync told of a restore or an import once it has replaced the database.

#include "commands/import_export.h"

#include <chrono>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/app_state.h"
#include "app/downloads.h"
#include "assembly/command_registry.h"
#include "assembly/startup_imports.h"
#include "clients/client.h"
#include "clients/registry.h"
#include "config/atomic_write.h"
#include "core/log/logging.h"
#include "database/backup.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/providers.h"
#include "database/sql_dump.h"
#include "database/sync_notify.h"
#include "platform/dialogs.h"
#include "platform/dialogs_testing.h"
#include "platform/opener.h"
#include "platform/opener_testing.h"
#include "services/backup/replacement.h"
#include "services/crash_handler.h"
#include "services/prompt/prompt_files.h"
#include "services/skill/placement.h"
#include "services/skill/store.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/pinned_clients.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

class DataCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"COPILOT_HOME", "DSH_HOME", "HERMES_HOME", "KIMI_CODE_HOME", "PI_CODING_AGENT_DIR",
                                 "PI_PROFILE", "OMP_PROFILE", "XDG_DATA_HOME", "LOCALAPPDATA"})
            m_home.env().unset(name);
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        m_app.manage(m_state);
        // Every notice the replacement lets through reaches this sink.
        database::webdav_auto_sync_notifier().attach([this](std::string) {
            ++m_notices;
            return true;
        });
    }
    void TearDown() override {
        database::webdav_auto_sync_notifier().detach();
        platform::testing::set_opener_hook({});
        platform::testing::set_save_file_hook({});
        platform::testing::set_file_picker_hook({});
    }

    Json ok(const std::string& name, Json args = Json::object()) {
        auto [success, out] = test::call_command(m_table, m_app, name, args);
        EXPECT_TRUE(success) << name << " " << args << ": " << out;
        return out;
    }
    std::string fail(const std::string& name, Json args) {
        auto [success, out] = test::call_command(m_table, m_app, name, args);
        EXPECT_FALSE(success) << name << " " << args << " succeeded: " << out;
        return out.is_string() ? out.get<std::string>() : out.dump();
    }

    // Claude Code's file with an empty server list, and the server "s1" added for Claude.
    fs::path claude_file_with_server_s1() {
        const fs::path claude_json = m_home.path() / ".claude.json";
        test::write_text(claude_json, R"({"mcpServers": {}})");
        ok("upsert_mcp_server", {{"server",
                                  {{"id", "s1"},
                                   {"name", "s1"},
                                   {"server", {{"type", "stdio"}, {"command", "run"}}},
                                   {"apps", {{"claude", true}}}}}});
        return claude_json;
    }

    void put_setting(const std::string& key, const std::string& value) {
        auto lock = m_state->db->lock();
        ASSERT_TRUE(lock->conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
    }
    std::optional<std::string> setting(const std::string& key) {
        auto lock = m_state->db->lock();
        auto st = lock->conn().prepare("SELECT value FROM settings WHERE key = ?1");
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind(1, key));
        auto row = st->step();
        if (!row || !*row) return std::nullopt;
        return st->text_or_empty(0);
    }
    void replace_and_check(const std::function<void()>& take_copy, const std::function<void()>& bring_back);
    fs::path backups() const { return m_home.data_dir() / "backups"; }
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        for (const auto& e : ok("list_db_backups")) names.push_back(e["filename"].get<std::string>());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempHome m_home;
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    std::shared_ptr<app::AppState> m_state;
    app::CommandTable m_table = assembly::build_command_table();
    std::atomic<int> m_notices{0};
};

TEST_F(DataCommands, BackupsAreMadeRenamedRestoredAndDeletedByName) {
    EXPECT_EQ(ok("list_db_backups"), Json::array());
    put_setting("marker", "before");
    const std::string first = ok("create_db_backup").get<std::string>();
    const std::string second = ok("create_db_backup").get<std::string>();
    EXPECT_TRUE(first.starts_with("db_backup_") && first.ends_with(".db")) << first;
    EXPECT_NE(first, second);

    EXPECT_EQ(ok("rename_db_backup", {{"oldFilename", first}, {"newName", "  weekly.db "}}), Json("weekly.db"));
    EXPECT_EQ(fail("rename_db_backup", {{"oldFilename", second}, {"newName", "weekly"}}),
              "无效输入: A backup named 'weekly.db' already exists");
    EXPECT_EQ(listed(), (std::vector<std::string>{second, "weekly.db"}));

    put_setting("marker", "after");
    m_notices = 0;
    const std::string safety = ok("restore_db_backup", {{"filename", "weekly.db"}}).get<std::string>();
    EXPECT_EQ(setting("marker"), "before");
    EXPECT_GT(m_notices.load(), 0) << "a restore is uploaded like any other change";
    EXPECT_TRUE(fs::exists(backups() / (safety + ".db"))) << "the answer is the id of the safety copy";
    EXPECT_TRUE(fs::exists(backups() / "weekly.db"));

    EXPECT_EQ(ok("delete_db_backup", {{"filename", "weekly.db"}}), Json(nullptr));
    EXPECT_FALSE(fs::exists(backups() / "weekly.db"));
}

TEST_F(DataCommands, BadBackupNamesAreRefusedAndTouchNothing) {
    const std::string made = ok("create_db_backup").get<std::string>();
    for (const char* name : {"a..b.db", "sub/x.db", "sub\\x.db", "x.DB", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fail("delete_db_backup", {{"filename", name}}), "无效输入: Invalid backup filename");
        EXPECT_EQ(fail("restore_db_backup", {{"filename", name}}), "无效输入: Invalid backup filename");
    }
    EXPECT_EQ(fail("delete_db_backup", {{"filename", "nope.db"}}), "无效输入: Backup file not found: nope.db");
    struct Rename {
        const char* new_name;
        const char* error;
    };
    for (const Rename& r :
         {Rename{"   ", "New name cannot be empty"}, Rename{"../up", "Invalid characters in new name"},
          Rename{"a/b", "Invalid characters in new name"}}) {
        SCOPED_TRACE(r.new_name);
        EXPECT_EQ(fail("rename_db_backup", {{"oldFilename", made}, {"newName", r.new_name}}),
                  std::string("无效输入: ") + r.error);
    }
    EXPECT_EQ(listed(), std::vector<std::string>{made});
}

TEST_F(DataCommands, NoBackupIsMadeWithoutADatabaseFile) {
    fs::remove(m_home.data_dir() / "quvix.db");
    EXPECT_EQ(fail("create_db_backup", Json::object()), "配置错误: Database file not found, backup skipped");
    EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(DataCommands, RestoringSomethingThatIsNotOurDatabaseLeavesTheCurrentOne) {
    put_setting("marker", "current");
    test::write_text(backups() / "broken.db", "not a database at all");
    fail("restore_db_backup", {{"filename", "broken.db"}});
    EXPECT_EQ(setting("marker"), "current");
}

TEST_F(DataCommands, AnExportImportedBackGivesTheSameRows) {
    put_setting("marker", "exported");
    const std::string path = (m_home.path() / "new" / "dir" / "out.sql").string();
    Json exported = ok("export_config_to_file", {{"filePath", path}});
    EXPECT_EQ(exported, (Json{{"success", true}, {"message", "SQL exported successfully"}, {"filePath", path}}));

    put_setting("marker", "changed");
    put_setting("extra", "gone after import");
    m_notices = 0;
    Json imported = ok("import_config_from_file", {{"filePath", path}});
    EXPECT_GT(m_notices.load(), 0) << "an import is uploaded like any other change";
    EXPECT_EQ(setting("marker"), "exported");
    EXPECT_EQ(setting("extra"), std::nullopt);
    std::vector<std::string> keys;
    for (const auto& [k, v] : imported.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "message", "backupId"})) << imported;
    EXPECT_TRUE(fs::exists(backups() / (imported["backupId"].get<std::string>() + ".db")));

    // The answer names the path as the page gave it, however it is written.
    const std::string roundabout = (m_home.path() / "new" / ".." / "plain dump").string();
    EXPECT_EQ(ok("export_config_to_file", {{"filePath", roundabout}})["filePath"], roundabout);
    EXPECT_TRUE(fs::is_regular_file(m_home.path() / "plain dump"));

    // A byte-order mark in front reads the same.
    std::string text = test::read_text(path);
    test::write_text(m_home.path() / "bom.sql", "\xEF\xBB\xBF" + text);
    put_setting("marker", "again");
    ok("import_config_from_file", {{"filePath", (m_home.path() / "bom.sql").string()}});
    EXPECT_EQ(setting("marker"), "exported");
}

// A sign-in stays on its device: the export leaves out the tokens a card holds (its API key
// goes along), and an import keeps this device's own, so importing one's own export loses none.
TEST_F(DataCommands, AnExportLeavesTheCardsSignInsOutAndAnImportKeepsThisDevicesOwn) {
    auto put_card = [&](const std::string& app, const std::string& id, Json settings) {
        database::dao::Provider card;
        card.id = id;
        card.name = id;
        card.settingsConfig = std::move(settings);
        ASSERT_TRUE(database::dao::upsert_provider_row(*m_state->db, app, card, database::dao::ReplaceEndpoints::No));
    };
    auto card = [&](const std::string& app, const std::string& id) {
        auto found = database::dao::query_provider_by_id(*m_state->db, id, app);
        EXPECT_TRUE(found && *found) << app << "/" << id;
        return found && *found ? (*found)->settingsConfig : Json();
    };
    auto codex_login = [](const std::string& who) {
        return Json{
            {"auth",
             {{"auth_mode", "chatgpt"},
              {"tokens", {{"access_token", who + "-access-token"}, {"refresh_token", who + "-refresh-token"}}}}},
            {"config", "model = \"gpt-5\"\n"}};
    };
    put_card("codex", "default", codex_login("A"));
    put_card("claude", "subscription",
             {{"env", {{"CLAUDE_CODE_OAUTH_TOKEN", "A-claude-oauth"}, {"ANTHROPIC_MODEL", "opus"}}}});
    put_card("codex", "keyed", {{"auth", {{"OPENAI_API_KEY", "sk-A-api-key"}}}, {"config", ""}});

    const std::string path = (m_home.path() / "out.sql").string();
    ok("export_config_to_file", {{"filePath", path}});
    const std::string text = test::read_text(path);
    for (const char* token : {"A-access-token", "A-refresh-token", "A-claude-oauth"})
        EXPECT_EQ(text.find(token), std::string::npos) << token;
    EXPECT_NE(text.find("sk-A-api-key"), std::string::npos);
    EXPECT_NE(text.find("opus"), std::string::npos);

    // The sign-in was renewed since; the import keeps the renewed one.
    put_card("codex", "default", codex_login("A2"));
    ok("import_config_from_file", {{"filePath", path}});
    EXPECT_EQ(card("codex", "default"), codex_login("A2"));
    EXPECT_EQ(card("claude", "subscription")["env"]["CLAUDE_CODE_OAUTH_TOKEN"], "A-claude-oauth");
    EXPECT_EQ(card("codex", "keyed")["auth"]["OPENAI_API_KEY"], "sk-A-api-key");
}

TEST_F(DataCommands, FilesNoExportMadeAreRefusedWithNothingReplaced) {
    put_setting("marker", "current");
    const fs::path missing = m_home.path() / "missing.sql";
    EXPECT_EQ(fail("import_config_from_file", {{"filePath", missing.string()}}),
              "无效输入: SQL 文件不存在: " + missing.string());
    struct Hostile {
        const char* name;
        std::string text;
    };
    const std::string header = "-- Quvix SQLite 导出\n";
    for (const Hostile& h :
         {Hostile{"no header", "BEGIN;\nINSERT INTO settings VALUES ('marker','x');\nCOMMIT;\n"},
          Hostile{"attach", header + "BEGIN;\nATTACH DATABASE 'evil.db' AS e;\nCOMMIT;\n"},
          Hostile{"vacuum into", header + "VACUUM INTO 'copy.db';\n"},
          Hostile{"trigger",
                  header + "BEGIN;\nCREATE TRIGGER t AFTER INSERT ON settings BEGIN SELECT 1; END;\nCOMMIT;\n"},
          Hostile{"after commit", header + "BEGIN;\nCOMMIT;\nINSERT INTO settings VALUES ('marker','x');\n"}}) {
        SCOPED_TRACE(h.name);
        const fs::path file = m_home.path() / "hostile.sql";
        test::write_text(file, h.text);
        fail("import_config_from_file", {{"filePath", file.string()}});
        EXPECT_EQ(setting("marker"), "current");
        EXPECT_FALSE(fs::exists(m_home.path() / "evil.db"));
        EXPECT_FALSE(fs::exists(m_home.path() / "copy.db"));
    }
}

// A path the user names for reading that is no regular file (a FIFO with no writer, a
// folder, a link to a FIFO, a device) is refused before anything is read, and the refusal
// comes at once: an open that waited for a FIFO's writer would hold a pool thread, and the
// program's exit behind it. Should a call hang anyway, the FIFO gets a writer so that the
// test fails instead of hanging with it.
TEST_F(DataCommands, PathsThatAreNoRegularFileAreRefusedWithoutWaiting) {
    put_setting("marker", "current");
    const fs::path fifo = m_home.path() / "named.pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = m_home.path() / "a-folder.zip";
    fs::create_directories(folder / "inside");
    const fs::path linked = m_home.path() / "linked.zip";
    fs::create_symlink(fifo, linked);
    const struct {
        const char* command;
        const char* argument;
        std::string refused_as; // the start of the error for a FIFO, a link to one or a device
    } commands[] = {
        {"install_skills_from_zip", "filePath", "Failed to open ZIP file: "},
        {"import_config_from_file", "filePath", ""},
    };
    for (const auto& c : commands) {
        for (const fs::path& path : {fifo, linked, folder, fs::path("/dev/zero"), fs::path("/dev/null")}) {
            SCOPED_TRACE(std::string(c.command) + " " + path.string());
            Json args = {{c.argument, path.string()}};
            if (std::string_view(c.command) == "install_skills_from_zip") args["currentApp"] = "claude";
            std::promise<std::pair<bool, Json>> answered;
            auto answer = answered.get_future();
            std::thread call([&] { answered.set_value(test::call_command(m_table, m_app, c.command, args)); });
            const bool in_time = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            if (!in_time) {
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            }
            call.join();
            ASSERT_TRUE(in_time) << "the command waited on what the path names";
            auto [success, error] = answer.get();
            EXPECT_FALSE(success) << error;
            ASSERT_TRUE(error.is_string()) << error;
            const std::string text = error.get<std::string>();
            EXPECT_NE(text.find(path.string()), std::string::npos) << text;
            if (path == folder) {
                EXPECT_NE(text.find("Is a directory"), std::string::npos) << text;
            } else
                EXPECT_NE(text.find("不是普通文件"), std::string::npos) << text;
            if (!c.refused_as.empty()) {
                EXPECT_TRUE(text.starts_with(c.refused_as)) << text;
            }
        }
    }
    EXPECT_EQ(setting("marker"), "current");
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_TRUE(ok("get_installed_skills").empty());
}

// An export target that is there but no regular file (a FIFO, a link to one, a socket, a
// folder) is refused and stays what it was: the export's file is never renamed over it. (No
// device here: a regression would rename the export over it, and the tests may run as root.)
TEST_F(DataCommands, AnExportTargetThatIsNoRegularFileIsRefusedAndKept) {
    const fs::path fifo = m_home.path() / "export.pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path linked = m_home.path() / "linked.sql";
    fs::create_symlink(fifo, linked);
    const fs::path socket_path = m_home.path() / "export.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const fs::path folder = m_home.path() / "a-folder.sql";
    fs::create_directories(folder);
    const struct {
        fs::path path;
        fs::file_type kept;
        const char* said;
    } targets[] = {
        {fifo, fs::file_type::fifo, "不是普通文件"},
        {linked, fs::file_type::fifo, "不是普通文件"},
        {socket_path, fs::file_type::socket, "不是普通文件"},
        {folder, fs::file_type::directory, "Is a directory"},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t.path.string());
        const std::string text = fail("export_config_to_file", {{"filePath", t.path.string()}});
        EXPECT_NE(text.find(t.path.string()), std::string::npos) << text;
        EXPECT_NE(text.find(t.said), std::string::npos) << text;
        EXPECT_EQ(fs::symlink_status(t.path).type(), t.path == linked ? fs::file_type::symlink : t.kept);
        EXPECT_EQ(fs::status(t.path).type(), t.kept);
    }
    ::close(listener);
    // No staged copy is left beside any of them.
    for (const auto& entry : fs::directory_iterator(m_home.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Standard base64, as a browser's file input hands the page's bytes over.
std::string sql_upload_base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Without the system's dialogs the dump leaves as a browser download and comes back as the
// bytes of a file input: the same dump, and the same guarded import (header, statements,
// digest with its confirmation) as from a file, refused before decoding when too large.
TEST_F(DataCommands, TheBrowserRouteExportsAndImportsThroughTheSameChecks) {
    put_setting("marker", "exported");
    Json answer = ok("export_config_to_file", {{"browserDownload", true}, {"fileName", "../my export"}});
    EXPECT_EQ(answer["fileName"], "my_export.sql") << answer;
    const std::string address = answer.value("browserDownload", "");
    ASSERT_TRUE(address.starts_with("/download/")) << answer;
    auto download = app::download_tickets(m_app).take(address.substr(10));
    ASSERT_TRUE(download);
    struct Collected final : app::DownloadSink {
        std::string bytes;
        bool begin() override { return true; }
        bool write(std::string_view chunk) override {
            bytes += chunk;
            return true;
        }
    } sink;
    ASSERT_TRUE(download->run(sink));
    const std::string dump = sink.bytes;
    ASSERT_TRUE(dump.starts_with("-- Quvix SQLite 导出")) << dump.substr(0, 80);

    put_setting("marker", "changed");
    Json imported = ok("import_config_from_file", {{"contentBase64", sql_upload_base64(dump)}});
    EXPECT_EQ(setting("marker"), "exported");
    EXPECT_TRUE(fs::exists(backups() / (imported["backupId"].get<std::string>() + ".db"))) << imported;

    put_setting("marker", "current");
    std::string changed = dump;
    const auto at = changed.find("'exported'");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, 10, "'tampered'");
    const std::string refused = fail("import_config_from_file", {{"contentBase64", sql_upload_base64(changed)}});
    EXPECT_NE(refused.find("The file was changed or damaged after export"), std::string::npos) << refused;
    EXPECT_EQ(setting("marker"), "current");
    ok("import_config_from_file", {{"contentBase64", sql_upload_base64(changed)}, {"acceptChangedFile", true}});
    EXPECT_EQ(setting("marker"), "tampered");

    put_setting("marker", "current");
    const std::size_t too_long = (database::kMaxSqlUploadBytes + 2) / 3 * 4 + 4;
    struct Refused {
        const char* name;
        std::string content;
        const char* says;
    };
    for (const Refused& r : {
             Refused{"no export made it", sql_upload_base64("BEGIN;\nDELETE FROM settings;\nCOMMIT;\n"), ""},
             Refused{"not base64", "%%%", "not valid base64"},
             Refused{"not UTF-8", sql_upload_base64("-- Quvix SQLite 导出\n\xff\xfe"), "not valid UTF-8"},
             Refused{"too large", std::string(too_long, 'A'), "too large"},
         }) {
        SCOPED_TRACE(r.name);
        const std::string error = fail("import_config_from_file", {{"contentBase64", r.content}});
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
        EXPECT_EQ(setting("marker"), "current");
    }
}

TEST_F(DataCommands, AFailedReapplicationIsAWarningNotAFailure) {
    ok("upsert_prompt",
       {{"app", "claude"},
        {"id", "p1"},
        {"prompt", {{"id", "p1"}, {"name", "p1"}, {"content", "hello"}, {"enabled", false}, {"createdAt", 1}}}});
    ok("enable_prompt", {{"app", "claude"}, {"id", "p1"}});
    const std::string path = (m_home.path() / "with-prompt.sql").string();
    ok("export_config_to_file", {{"filePath", path}});
    // The client's prompt file can no longer be written: a folder stands in its place.
    auto prompt_file = services::prompt::get_prompt_file_path(AppType::Claude);
    ASSERT_TRUE(prompt_file);
    fs::remove(*prompt_file);
    fs::create_directories(*prompt_file);

    Json imported = ok("import_config_from_file", {{"filePath", path}});
    ASSERT_TRUE(imported.contains("warning")) << imported;
    const std::string warning = imported["warning"].get<std::string>();
    EXPECT_TRUE(warning.starts_with("后置同步状态失败: 部分导入后同步失败: prompts: ")) << warning;
    EXPECT_NE(warning.find("(Post-operation synchronization failed: "), std::string::npos) << warning;
}

// A client file that cannot be written stops nothing after it: the prompt is still tried (and
// its failure told after the first, in that order), and the usage answers cached before the
// import are gone.
TEST_F(DataCommands, EveryReapplicationStepRunsAndIsToldInOrder) {
    const fs::path claude_json = claude_file_with_server_s1();
    ok("upsert_prompt",
       {{"app", "claude"},
        {"id", "p1"},
        {"prompt", {{"id", "p1"}, {"name", "p1"}, {"content", "hello"}, {"enabled", false}, {"createdAt", 1}}}});
    ok("enable_prompt", {{"app", "claude"}, {"id", "p1"}});
    const std::string path = (m_home.path() / "both.sql").string();
    ok("export_config_to_file", {{"filePath", path}});
    test::write_text(claude_json, R"({"mcpServers": {"s1": )");
    auto prompt_file = services::prompt::get_prompt_file_path(AppType::Claude);
    ASSERT_TRUE(prompt_file);
    fs::remove(*prompt_file);
    fs::create_directories(*prompt_file);
    m_state->usage_cache->store_provider_usage(AppType::Claude, "p", UsageQueryResult::failure("cached"));

    Json imported = ok("import_config_from_file", {{"filePath", path}});
    EXPECT_EQ(imported["success"], true) << imported;
    const std::string warning = imported.value("warning", "");
    const auto live = warning.find("部分导入后同步失败: live configuration: ");
    const auto prompts = warning.find("; prompts: ");
    ASSERT_NE(live, std::string::npos) << warning;
    ASSERT_NE(prompts, std::string::npos) << warning;
    EXPECT_LT(live, prompts) << warning;
    EXPECT_FALSE(m_state->usage_cache->provider_usage(AppType::Claude, "p"));
}

// A step that throws instead of failing is one entry of the warning like any other: the
// import it follows stays a success, and the steps after it still run (the log level back at
// info, the cached usage gone).
TEST_F(DataCommands, AReapplicationStepThatThrowsIsAWarningAndTheLaterStepsRun) {
    const std::string path = (m_home.path() / "plain.sql").string();
    ok("export_config_to_file", {{"filePath", path}});
    database::set_model_pricing_file_sync(
        [](database::DatabaseHandle&) -> Result<std::int64_t> { throw std::runtime_error("price file exploded"); });
    // The next test opens its database with the usual price sync, not this one.
    struct Unset {
        ~Unset() { database::set_model_pricing_file_sync({}); }
    } unset;
    m_state->usage_cache->store_provider_usage(AppType::Claude, "p", UsageQueryResult::failure("cached"));
    auto logger = core::log::log_target("quvix_lib::services::webdav_auto_sync");
    logger->set_level(spdlog::level::debug);

    Json imported = ok("import_config_from_file", {{"filePath", path}});
    EXPECT_EQ(imported["success"], true) << imported;
    EXPECT_NE(imported.value("warning", "").find("部分导入后同步失败: model pricing: price file exploded"),
              std::string::npos)
        << imported;
    EXPECT_FALSE(m_state->usage_cache->provider_usage(AppType::Claude, "p"));
    EXPECT_EQ(logger->level(), spdlog::level::info);
}

// A restore whose state cannot reach a client's file still succeeds, and says so: the page
// learns that the server added since stays in the file. Without a failure the answer is the
// safety backup's id alone, as before.
TEST_F(DataCommands, ARestoreThatCannotReachAClientsFileAnswersItsWarning) {
    const fs::path claude_json = claude_file_with_server_s1();
    const std::string name = ok("create_db_backup").get<std::string>();
    const Json quiet = ok("restore_db_backup", {{"filename", name}});
    ASSERT_TRUE(quiet.is_string()) << quiet;
    EXPECT_TRUE(fs::exists(backups() / (quiet.get<std::string>() + ".db")));

    test::write_text(claude_json, R"({"mcpServers": {"s1": )"); // the user is editing it
    const Json answered = ok("restore_db_backup", {{"filename", name}});
    ASSERT_TRUE(answered.is_object()) << answered;
    std::vector<std::string> keys;
    for (const auto& [k, v] : answered.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"backupId", "warning"}));
    EXPECT_TRUE(fs::exists(backups() / (answered["backupId"].get<std::string>() + ".db")));
    const std::string warning = answered["warning"].get<std::string>();
    EXPECT_TRUE(warning.starts_with("后置同步状态失败: 部分导入后同步失败: live configuration: ")) << warning;
    EXPECT_NE(warning.find(".claude.json"), std::string::npos) << warning;
    EXPECT_EQ(test::read_text(claude_json), R"({"mcpServers": {"s1": )");
}

// Bringing a copy of the database back writes nothing for a client the user has removed since:
// neither the current provider's key nor a skill re-creates its folder, through the restore or
// the live re-sync the page asks for after an import. A client still here gets its files back.
TEST_F(DataCommands, ARestoreLeavesARemovedClientAlone) {
    const fs::path gemini = m_home.path() / ".gemini";
    auto store = services::skill::skills_store_root();
    ASSERT_TRUE(store);
    test::write_text(*store / "g-skill" / "SKILL.md", "---\nname: g-skill\ndescription: d\n---\nbody");
    InstalledSkill skill;
    skill.id = "local:g-skill";
    skill.name = skill.directory = "g-skill";
    skill.apps.gemini = true;
    ASSERT_TRUE(services::skill::record_and_place_installed_skill(*m_state->db, skill, AppType::Gemini));
    const Json settings{{"env", {{"GEMINI_API_KEY", "k-gemini"}}}, {"config", Json::object()}};
    ok("add_provider", {{"app", "gemini"}, {"provider", {{"id", "g1"}, {"name", "g1"}, {"settingsConfig", settings}}}});
    ASSERT_NE(test::read_text(gemini / ".env").find("GEMINI_API_KEY=k-gemini"), std::string::npos);
    ASSERT_TRUE(fs::exists(gemini / "skills" / "g-skill" / "SKILL.md"));
    const std::string name = ok("create_db_backup").get<std::string>();

    // Still here, its files lost: they come back.
    fs::remove(gemini / ".env");
    fs::remove_all(gemini / "skills");
    ok("restore_db_backup", {{"filename", name}});
    EXPECT_NE(test::read_text(gemini / ".env").find("GEMINI_API_KEY=k-gemini"), std::string::npos);
    EXPECT_TRUE(fs::exists(gemini / "skills" / "g-skill" / "SKILL.md"));

    // Removed: nothing of it comes back.
    fs::remove_all(gemini);
    const Json restored = ok("restore_db_backup", {{"filename", name}});
    EXPECT_TRUE(restored.is_string()) << "leaving a removed client alone is no failure: " << restored;
    ok("sync_current_providers_live");
    EXPECT_FALSE(fs::exists(gemini));
}

// A skill imported from the user's own ~/.claude/skills folder leaves that folder as it was,
// through every re-application of the skills (here the page's resync) and a restore of a copy
// of the database taken before the import: the folder and its files stay, in every sync method.
TEST_F(DataCommands, ARestoreLeavesTheFolderASkillWasImportedFrom) {
    const fs::path mine = m_home.path() / ".claude" / "skills" / "note-taker";
    for (auto method : {settings::SyncMethod::Auto, settings::SyncMethod::Copy, settings::SyncMethod::Symlink}) {
        SCOPED_TRACE(static_cast<int>(method));
        ASSERT_TRUE(settings::modify_settings([&](settings::AppSettings& s) -> Result<void> {
            s.skill_sync_method = method;
            return {};
        }));
        fs::remove_all(mine);
        test::write_text(mine / "SKILL.md", "---\nname: note-taker\ndescription: notes\n---\nmine");
        test::write_text(mine / "notes.txt", "my notes");
        const std::string name = ok("create_db_backup").get<std::string>();
        const Json imported =
            ok("import_skills_from_apps",
               {{"imports", Json::array({{{"directory", "note-taker"}, {"apps", {{"claude", true}}}}})}});
        ASSERT_EQ(imported.size(), 1u) << imported;
        ok("resync_skills_to_apps");
        ok("restore_db_backup", {{"filename", name}});
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(mine)));
        EXPECT_EQ(test::read_text(mine / "notes.txt"), "my notes");
        EXPECT_EQ(test::read_text(mine / "SKILL.md"), "---\nname: note-taker\ndescription: notes\n---\nmine");
        EXPECT_TRUE(ok("get_installed_skills").empty());
        auto store = services::skill::skills_store_root();
        ASSERT_TRUE(store);
        fs::remove_all(*store / "note-taker");
    }
}

// What the program wrote into Claude Code after a copy of the database was taken (an MCP
// server, an enabled prompt) leaves the files when the copy comes back; what the copy holds
// comes back (a server deleted since); the user's own server, one changed by hand, the user's
// own skill folder and the folder of a skill copied in since stay.
void DataCommands::replace_and_check(const std::function<void()>& take_copy, const std::function<void()>& bring_back) {
    const fs::path claude_json = m_home.path() / ".claude.json";
    const fs::path skills = m_home.path() / ".claude" / "skills";
    test::write_text(claude_json, R"({"numStartups": 3, "mcpServers": {"mine": {"command": "own"}}})");
    // Kimi Code's file is written in the chained write: what the program wrote there goes too.
    auto kimi_files = clients::client_module(AppType::Kimi).mcp()->mcp_files();
    ASSERT_TRUE(kimi_files && !kimi_files->empty());
    const fs::path kimi_json = kimi_files->front();
    test::write_text(kimi_json, R"({"mcpServers": {"mine": {"command": "own"}}})");
    auto server = [](const std::string& id) {
        return Json{{"server",
                     {{"id", id},
                      {"name", id},
                      {"server", {{"type", "stdio"}, {"command", "run-" + id}}},
                      {"apps", {{"claude", true}, {"kimi", true}}}}}};
    };
    ok("upsert_mcp_server", server("before"));
    ok("upsert_mcp_server", server("deleted-since"));
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
        s.skill_sync_method = settings::SyncMethod::Copy;
        return {};
    }));
    take_copy();

    ok("upsert_mcp_server", server("after"));
    ok("upsert_mcp_server", server("edited"));
    ok("delete_mcp_server", {{"id", "deleted-since"}});
    Json edited = *parse_json(test::read_text(claude_json));
    edited["mcpServers"]["edited"]["command"] = "changed-by-hand";
    test::write_text(claude_json, edited.dump());
    Json kimi_edited = *parse_json(test::read_text(kimi_json));
    ASSERT_TRUE(kimi_edited["mcpServers"].contains("after")) << kimi_edited.dump();
    kimi_edited["mcpServers"]["edited"]["command"] = "changed-by-hand";
    test::write_text(kimi_json, kimi_edited.dump(2));
    auto store = services::skill::skills_store_root();
    ASSERT_TRUE(store);
    test::write_text(*store / "after-skill" / "SKILL.md", "---\nname: after-skill\ndescription: d\n---\nbody");
    InstalledSkill skill;
    skill.id = "local:after-skill";
    skill.name = skill.directory = "after-skill";
    skill.apps.claude = true;
    ASSERT_TRUE(services::skill::record_and_place_installed_skill(*m_state->db, skill, AppType::Claude));
    ASSERT_TRUE(fs::exists(skills / "after-skill" / "SKILL.md"));
    test::write_text(skills / "users-skill" / "SKILL.md", "mine");
    ok("upsert_prompt",
       {{"app", "claude"},
        {"id", "p-after"},
        {"prompt",
         {{"id", "p-after"}, {"name", "after"}, {"content", "after text"}, {"enabled", true}, {"createdAt", 1}}}});
    auto prompt_file = services::prompt::get_prompt_file_path(AppType::Claude);
    ASSERT_TRUE(prompt_file);
    ASSERT_EQ(test::read_text(*prompt_file), "after text");

    bring_back();
    std::vector<std::string> listed;
    const Json stored = ok("get_mcp_servers");
    for (const auto& [id, s] : stored.items()) listed.push_back(id);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"before", "deleted-since"}));
    Json file = *parse_json(test::read_text(claude_json));
    EXPECT_EQ(file["numStartups"], 3);
    std::vector<std::string> in_file;
    for (const auto& [id, s] : file["mcpServers"].items()) in_file.push_back(id);
    std::sort(in_file.begin(), in_file.end());
    EXPECT_EQ(in_file, (std::vector<std::string>{"before", "deleted-since", "edited", "mine"})) << file.dump();
    EXPECT_EQ(file["mcpServers"]["edited"]["command"], "changed-by-hand");
    EXPECT_EQ(file["mcpServers"]["mine"]["command"], "own");
    Json kimi = *parse_json(test::read_text(kimi_json));
    std::vector<std::string> in_kimi;
    for (const auto& [id, s] : kimi["mcpServers"].items()) in_kimi.push_back(id);
    std::sort(in_kimi.begin(), in_kimi.end());
    EXPECT_EQ(in_kimi, (std::vector<std::string>{"before", "deleted-since", "edited", "mine"})) << kimi.dump();
    EXPECT_EQ(kimi["mcpServers"]["edited"]["command"], "changed-by-hand");

    // A folder stays whoever made it: once no row names it, nothing tells the program's copy
    // from the folder the user once imported a skill from.
    EXPECT_EQ(test::read_text(skills / "after-skill" / "SKILL.md"),
              "---\nname: after-skill\ndescription: d\n---\nbody");
    EXPECT_EQ(test::read_text(skills / "users-skill" / "SKILL.md"), "mine");

    // The copy had no enabled prompt: the file keeps its text, and no prompt row is made of it.
    EXPECT_EQ(test::read_text(*prompt_file), "after text");
    EXPECT_TRUE(ok("get_prompts", {{"app", "claude"}}).empty());
}

TEST_F(DataCommands, ARestoreTakesWhatWasWrittenSinceOutOfTheClientsFiles) {
    std::string name;
    replace_and_check([&] { name = ok("create_db_backup").get<std::string>(); },
                      [&] {
                          ok("restore_db_backup", {{"filename", name}});
                      });
}

// Sets or clears a file's immutable flag, which not even root can write past; false where the
// file system has no such flag.
bool set_immutable(const fs::path& p, bool on) {
    const int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

std::vector<std::string> mcp_ids_in(const fs::path& json_file) {
    std::vector<std::string> ids;
    const Json root = Json::parse(test::read_text(json_file), nullptr, false, /*ignore_comments=*/true);
    if (!root.is_object() || !root.contains("mcpServers")) return ids;
    for (const auto& [id, entry] : root["mcpServers"].items()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A server the program wrote into Claude Code, Gemini and Codex after a backup leaves all three
// when the backup comes back, Gemini included although the program writes its entry with a
// timeout of its own; Gemini CLI itself no longer lists it. The user's own Gemini server, taken
// into the list, is not rewritten by a backup and its immediate restore.
TEST_F(DataCommands, ARestoreTakesTheProgramsServerOutOfEveryClient) {
    const fs::path claude_json = m_home.path() / ".claude.json";
    const fs::path gemini = m_home.path() / ".gemini" / "settings.json";
    const fs::path codex = m_home.path() / ".codex" / "config.toml";
    test::write_text(claude_json, R"({"mcpServers": {}})");
    const std::string own_gemini = "{\n  // my servers\n  \"mcpServers\": {\"mine\": {\"command\": \"own\"}}\n}\n";
    test::write_text(gemini, own_gemini);
    test::write_text(codex, "model = \"o3\"\n");
    ok("import_mcp_from_apps");
    ASSERT_TRUE(ok("get_mcp_servers").contains("mine"));
    const std::string name = ok("create_db_backup").get<std::string>();
    EXPECT_TRUE(ok("restore_db_backup", {{"filename", name}}).is_string());
    EXPECT_EQ(test::read_text(gemini), own_gemini) << "nothing the restored list changed is rewritten";

    ok("upsert_mcp_server", {{"server",
                              {{"id", "s1"},
                               {"name", "s1"},
                               {"server", {{"type", "stdio"}, {"command", "run-s1"}}},
                               {"apps", {{"claude", true}, {"gemini", true}, {"codex", true}}}}}});
    ASSERT_EQ(mcp_ids_in(gemini), (std::vector<std::string>{"mine", "s1"}));
    ASSERT_NE(test::read_text(codex).find("run-s1"), std::string::npos);
    const Json restored = ok("restore_db_backup", {{"filename", name}});
    EXPECT_TRUE(restored.is_string()) << restored;
    EXPECT_EQ(mcp_ids_in(claude_json), std::vector<std::string>{});
    EXPECT_EQ(mcp_ids_in(gemini), std::vector<std::string>{"mine"});
    EXPECT_EQ(test::read_text(codex).find("run-s1"), std::string::npos) << test::read_text(codex);
#ifndef _WIN32
    if (const auto run = test::run_pinned_gemini_cli_offline(m_home.path(), "mcp list")) {
        const auto& [status, out] = *run;
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("mine:"), std::string::npos) << out;
        EXPECT_EQ(out.find("s1:"), std::string::npos) << out;
    }
#endif
}

// Locks a file as `chattr +i` does, or, where this process may not mark a file immutable,
// makes every replace of it fail as it would then; unlocks it again.
class LockedFile {
  public:
    explicit LockedFile(fs::path path) : m_path(std::move(path)) {
        m_immutable = set_immutable(m_path, true);
        if (!m_immutable) config::testing::set_write_faults({.locked_target = m_path});
    }
    ~LockedFile() { unlock(); }
    void unlock() {
        if (m_immutable)
            set_immutable(m_path, false);
        else
            config::testing::set_write_faults({});
        m_immutable = false;
    }

  private:
    fs::path m_path;
    bool m_immutable = false;
};

// A client's file the restore cannot write is named in the answer, and the others are still
// brought in line; once the file can be written again, the next restore takes out what the
// first could not, although the database it replaces no longer holds the server. OpenCode's
// file, which had no MCP section, comes back byte for byte.
TEST_F(DataCommands, ARestoreNamesTheClientFileItCouldNotWriteAndTheNextOneFinishes) {
    const fs::path claude_json = m_home.path() / ".claude.json";
    const fs::path gemini = m_home.path() / ".gemini" / "settings.json";
    const fs::path opencode = m_home.path() / ".config" / "opencode" / "opencode.json";
    test::write_text(claude_json, R"({"mcpServers": {}})");
    test::write_text(gemini, "{}");
    const std::string opencode_text = "{\n  \"theme\": \"dark\"\n}\n";
    test::write_text(opencode, opencode_text);
    const std::string name = ok("create_db_backup").get<std::string>();
    ok("upsert_mcp_server", {{"server",
                              {{"id", "s1"},
                               {"name", "s1"},
                               {"server", {{"type", "stdio"}, {"command", "run-s1"}}},
                               {"apps", {{"claude", true}, {"gemini", true}, {"opencode", true}}}}}});
    ASSERT_NE(test::read_text(opencode).find("run-s1"), std::string::npos);
    LockedFile locked(gemini);
    const Json restored = ok("restore_db_backup", {{"filename", name}});
    ASSERT_TRUE(restored.is_object() && restored.contains("warning")) << restored;
    const std::string warning = restored["warning"].get<std::string>();
    EXPECT_NE(warning.find(gemini.string()), std::string::npos) << warning;
    EXPECT_EQ(mcp_ids_in(gemini), std::vector<std::string>{"s1"});
    EXPECT_EQ(mcp_ids_in(claude_json), std::vector<std::string>{});
    EXPECT_EQ(test::read_text(opencode), opencode_text);
    EXPECT_FALSE(ok("get_mcp_servers").contains("s1"));

    locked.unlock();
    const Json again = ok("restore_db_backup", {{"filename", name}});
    EXPECT_TRUE(again.is_string()) << again;
    EXPECT_EQ(mcp_ids_in(gemini), std::vector<std::string>{});
    // Done once: a third restore has nothing left to take out and says nothing.
    EXPECT_TRUE(ok("restore_db_backup", {{"filename", name}}).is_string());
}

// An OpenCode provider added after a backup leaves OpenCode's file, key and all, when the
// backup comes back, and the next start does not take it in again. The user's own provider
// stays, and so does one changed by hand since, which the answer names.
TEST_F(DataCommands, ARestoreTakesTheProvidersWrittenSinceOutOfAnAdditiveClientsFile) {
    const fs::path file = m_home.path() / ".config" / "opencode" / "opencode.json";
    auto settings = [](const std::string& url, const std::string& key) {
        return Json{{"npm", "@ai-sdk/openai-compatible"},
                    {"options", {{"baseURL", url}, {"apiKey", key}}},
                    {"models", {{"m1", {{"name", "M1"}}}}}};
    };
    test::write_text(file, Json{{"provider", {{"mine", settings("https://mine.example", "sk-mine")}}}}.dump(2));
    const std::string name = ok("create_db_backup").get<std::string>();
    for (const char* id : {"added", "edited"})
        ok("add_provider",
           {{"app", "opencode"},
            {"provider",
             {{"id", id}, {"name", id}, {"settingsConfig", settings("https://o.example", std::string("sk-") + id)}}}});
    Json edited = *parse_json(test::read_text(file));
    ASSERT_TRUE(edited["provider"].contains("added")) << edited.dump();
    edited["provider"]["edited"]["options"]["baseURL"] = "https://changed-by-hand.example";
    test::write_text(file, edited.dump(2));

    const Json restored = ok("restore_db_backup", {{"filename", name}});
    ASSERT_TRUE(restored.is_object() && restored.contains("warning")) << restored;
    EXPECT_NE(restored["warning"].get<std::string>().find("opencode: providers no longer stored but kept in its "
                                                          "config, to be imported again at the next start unless "
                                                          "removed there: edited"),
              std::string::npos)
        << restored;
    const std::string text = test::read_text(file);
    EXPECT_EQ(text.find("sk-added"), std::string::npos) << text;
    EXPECT_NE(text.find("sk-mine"), std::string::npos) << text;
    EXPECT_NE(text.find("changed-by-hand"), std::string::npos) << text;

    assembly::sync_additive_providers_at_startup(*m_state);
    const Json providers = ok("get_providers", {{"app", "opencode"}});
    EXPECT_FALSE(providers.contains("added")) << providers;
    EXPECT_TRUE(providers.contains("mine")) << providers;
}

// What a replacement must know of the state before it, kept in its written form (as a sync
// download's journal keeps it for the next start): read back, it still takes out of the
// clients' files what the program had written there and the new database no longer holds.
TEST_F(DataCommands, TheStateBeforeAReplacementReadBackFromItsWrittenFormStillDrivesTheRemovals) {
    const fs::path claude_json = claude_file_with_server_s1();
    const fs::path opencode = m_home.path() / ".config" / "opencode" / "opencode.json";
    test::write_text(opencode, R"({"provider": {}})");
    ok("add_provider", {{"app", "opencode"},
                        {"provider",
                         {{"id", "added"},
                          {"name", "added"},
                          {"settingsConfig",
                           {{"npm", "@ai-sdk/openai-compatible"},
                            {"options", {{"baseURL", "https://o.example"}, {"apiKey", "sk-added"}}},
                            {"models", {{"m1", {{"name", "M1"}}}}}}}}}});
    ASSERT_EQ(mcp_ids_in(claude_json), std::vector<std::string>{"s1"});
    ASSERT_NE(test::read_text(opencode).find("sk-added"), std::string::npos);

    const services::backup::StateBeforeReplacement captured =
        services::backup::capture_state_before_replacement(*m_state);
    const Json kept = services::backup::state_before_replacement_json(captured);
    const auto back = services::backup::state_before_replacement_from_json(*parse_json(kept.dump()));
    EXPECT_EQ(back.mcp_servers, captured.mcp_servers);
    EXPECT_EQ(services::backup::state_before_replacement_json(back), kept);
    // A form that cannot be read removes nothing.
    EXPECT_TRUE(services::backup::state_before_replacement_from_json(Json("damaged")).mcp_servers.empty());

    // The new database without either.
    ASSERT_TRUE(database::dao::delete_mcp_server_row(*m_state->db, "s1"));
    ASSERT_TRUE(database::dao::delete_provider_row(*m_state->db, "opencode", "added"));
    EXPECT_TRUE(services::backup::sync_state_after_import(*m_state, back));
    EXPECT_EQ(mcp_ids_in(claude_json), std::vector<std::string>{});
    EXPECT_EQ(test::read_text(opencode).find("sk-added"), std::string::npos) << test::read_text(opencode);
}

// The same for the other additive clients: a provider added after the backup leaves the
// client's file with its key where the file tells the program's entry; where it cannot
// (Hermes writes its own form of a provider), the entry stays and the answer names it.
TEST_F(DataCommands, ARestoreTakesTheProvidersWrittenSinceOutOfEveryAdditiveClient) {
    struct Case {
        const char* app;
        fs::path file;
        Json settings;
        bool removed;
    };
    const Case cases[] = {
        {"openclaw",
         m_home.path() / ".openclaw" / "openclaw.json",
         {{"baseUrl", "https://c.example/v1"},
          {"apiKey", "sk-added"},
          {"api", "openai-completions"},
          {"models", Json::array({{{"id", "c-model"}}})}},
         true},
        {"hermes",
         m_home.path() / ".hermes" / "config.yaml",
         {{"base_url", "https://h.example"}, {"apiKey", "sk-added"}, {"models", Json::array({{{"id", "h1"}}})}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        fs::create_directories(c.file.parent_path());
        const std::string name = ok("create_db_backup").get<std::string>();
        ok("add_provider",
           {{"app", c.app}, {"provider", {{"id", "added"}, {"name", "Added"}, {"settingsConfig", c.settings}}}});
        ASSERT_NE(test::read_text(c.file).find("sk-added"), std::string::npos);
        const Json restored = ok("restore_db_backup", {{"filename", name}});
        if (c.removed) {
            EXPECT_TRUE(restored.is_string()) << restored;
            EXPECT_EQ(test::read_text(c.file).find("sk-added"), std::string::npos) << test::read_text(c.file);
            assembly::sync_additive_providers_at_startup(*m_state);
            EXPECT_FALSE(ok("get_providers", {{"app", c.app}}).contains("added"));
        } else {
            ASSERT_TRUE(restored.is_object() && restored.contains("warning")) << restored;
            EXPECT_NE(restored["warning"].get<std::string>().find(std::string(c.app) +
                                                                  ": providers no longer stored but kept in its "
                                                                  "config, to be imported again at the next start "
                                                                  "unless removed there: added"),
                      std::string::npos)
                << restored;
            EXPECT_NE(test::read_text(c.file).find("sk-added"), std::string::npos);
        }
    }
}

TEST_F(DataCommands, AnSqlImportTakesWhatWasWrittenSinceOutOfTheClientsFiles) {
    const std::string path = (m_home.path() / "copy.sql").string();
    replace_and_check(
        [&] {
            ok("export_config_to_file", {{"filePath", path}});
        },
        [&] {
            ok("import_config_from_file", {{"filePath", path}});
        });
}

// The SQL file picker offers SQL files only and answers the chosen path, or null when closed;
// the save dialog proposes the name exactly as given, an empty one included.
TEST_F(DataCommands, TheSqlDialogsAnswerThePathOrNull) {
    std::vector<std::vector<platform::FileFilter>> asked;
    std::optional<std::string> chosen = "/home/u/dump.sql";
    platform::testing::set_file_picker_hook([&](const std::vector<platform::FileFilter>& filters) {
        asked.push_back(filters);
        return Result<std::optional<std::string>>(chosen);
    });
    EXPECT_EQ(ok("open_file_dialog"), "/home/u/dump.sql");
    chosen.reset();
    EXPECT_EQ(ok("open_file_dialog"), Json(nullptr));
    const std::vector<platform::FileFilter> sql{{"SQL", {"sql"}}};
    EXPECT_EQ(asked, (std::vector<std::vector<platform::FileFilter>>{sql, sql}));

    std::optional<std::string> proposed;
    platform::testing::set_save_file_hook(
        [&](const std::vector<platform::FileFilter>&, const std::string& name) -> Result<std::optional<std::string>> {
            proposed = name;
            return std::optional<std::string>("/home/u/out.sql");
        });
    EXPECT_EQ(ok("save_file_dialog", {{"defaultName", ""}}), "/home/u/out.sql");
    EXPECT_EQ(proposed, "");
}

TEST_F(DataCommands, TheSaveDialogOffersOnlyTheSqlFilterWhateverTheProposedName) {
    std::vector<platform::FileFilter> offered;
    platform::testing::set_save_file_hook([&](const std::vector<platform::FileFilter>& filters,
                                              const std::string&) -> Result<std::optional<std::string>> {
        offered = filters;
        return std::optional<std::string>();
    });
    for (const char* name : {"quvix-export-20260101_120000.sql", "quvixhub-client-diagnostics.json", "no-extension"}) {
        EXPECT_TRUE(ok("save_file_dialog", {{"defaultName", name}}).is_null());
        EXPECT_EQ(offered, (std::vector<platform::FileFilter>{{"SQL", {"sql"}}})) << name;
    }
}

TEST(DataCommandResults, WarningsAttachOnlyToObjects) {
    EXPECT_EQ(services::backup::attach_result_warning(Json::array(), std::string("w")), Json::array());
    EXPECT_EQ(services::backup::attach_result_warning(Json{{"a", 1}}, std::nullopt), (Json{{"a", 1}}));
    Json replaced = services::backup::attach_result_warning(Json{{"warning", "old"}, {"a", 1}}, std::string("new"));
    EXPECT_EQ(replaced.begin().key(), "warning");
    EXPECT_EQ(replaced["warning"], "new");
    EXPECT_EQ(services::backup::to_post_operation_sync_error(Result<void>{}), std::nullopt);
}

TEST_F(DataCommands, BackupLocationsAreListedRevealedAndEmptiedWithoutFollowingLinks) {
    Json fresh = ok("list_backup_locations");
    ASSERT_EQ(fresh.size(), 1u) << fresh;
    EXPECT_EQ(fresh[0], (Json{{"id", "database"},
                              {"path", backups().string()},
                              {"sizeBytes", 0},
                              {"itemCount", 0},
                              {"lastModified", nullptr},
                              {"deletable", false}}));

    ok("create_db_backup");
    // The name between the prefix and the ending may be empty.
    test::write_text(backups() / "env-backup-.json", "{}");
    test::write_text(backups() / "env-backup.json", "{}"); // not of the location
    test::write_text(backups() / "hermes" / ".DS_Store", "x");
    // The skill backups folder links to a folder of the user's own.
    const fs::path users = m_home.path() / "my-things";
    test::write_text(users / "keep.txt", "mine");
    fs::create_symlink(users, m_home.data_dir() / "skill-backups");
    // A link among the backups, named like one, is shown with its own size but not removed.
    fs::create_symlink(users / "keep.txt", backups() / "env-backup-2.json");
    // A link inside a location folder counts as one entry of its own size, never what it
    // points to; emptying the folder takes the link and leaves the user's folder alone.
    fs::create_directories(m_home.data_dir() / "toolsearch-backups");
    fs::create_directory_symlink(users, m_home.data_dir() / "toolsearch-backups" / "mine");
    const auto link_size = [](const fs::path& target) { return static_cast<int>(target.string().size()); };

    // A backup folder whose own time is newer than its files: the newest file's time is shown.
    const fs::path run = backups() / "codex-official-history-unify-v1" / "run-1";
    test::write_text(run / "history.jsonl", "{}\n");
    const std::chrono::sys_seconds when{std::chrono::sys_days{std::chrono::year{2020} / std::chrono::January / 2} +
                                        std::chrono::hours{3}};
    const fs::file_time_type file_time = std::chrono::file_clock::from_sys(when);
    fs::last_write_time(run / "history.jsonl", file_time);
    fs::last_write_time(run, file_time + std::chrono::hours{24 * 365});

    std::map<std::string, Json> by_id;
    for (const auto& row : ok("list_backup_locations")) by_id[row["id"].get<std::string>()] = row;
    EXPECT_EQ(by_id["codexHistoryUnify"]["itemCount"], 1);
    EXPECT_EQ(by_id["codexHistoryUnify"]["sizeBytes"], 3) << "files below a subfolder add up";
    EXPECT_EQ(by_id["codexHistoryUnify"]["lastModified"], "2020-01-02T03:00:00+00:00");
    EXPECT_EQ(by_id["database"]["itemCount"], 1);
    EXPECT_TRUE(by_id["database"]["lastModified"].get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(by_id["envVars"]["itemCount"], 2);
    EXPECT_EQ(by_id["envVars"]["sizeBytes"], 2 + link_size(users / "keep.txt"));
    EXPECT_EQ(by_id["legacyToolSearch"]["itemCount"], 1);
    EXPECT_EQ(by_id["legacyToolSearch"]["sizeBytes"], link_size(users));
    EXPECT_FALSE(by_id.contains("hermes")) << "a folder holding only .DS_Store is left out";
    EXPECT_EQ(by_id["skills"]["itemCount"], 1);

    std::vector<std::pair<std::string, fs::path>> opened;
    platform::testing::set_opener_hook([&](std::string_view action, const fs::path& p) -> Result<void> {
        opened.emplace_back(std::string(action), p);
        return {};
    });
    EXPECT_EQ(ok("reveal_backup_location", {{"id", "envVars"}}), Json(nullptr));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (std::pair<std::string, fs::path>{"reveal", backups()}));
    EXPECT_EQ(fail("reveal_backup_location", {{"id", "openclaw"}}),
              "无效输入: 目录不存在: " + (backups() / "openclaw").string());
    // What is there is shown, folder or not: only a path that cannot be reached is refused.
    test::write_text(backups() / "openclaw", "x");
    EXPECT_EQ(ok("reveal_backup_location", {{"id", "openclaw"}}), Json(nullptr));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].second, backups() / "openclaw");
    fs::remove(backups() / "openclaw");
    // A folder that is there but would not open is named with the failure, for the page to
    // show to copy; so is the log's.
    platform::testing::set_opener_hook(
        [](std::string_view, const fs::path&) -> Result<void> { return AppError::message("no file manager"); });
    EXPECT_EQ(fail("reveal_backup_location", {{"id", "envVars"}}),
              (Json{{"message", "打开文件夹失败: no file manager"}, {"folder", backups().string()}}).dump());
    EXPECT_EQ(
        fail("reveal_app_log_file", Json::object()),
        (Json{{"message", "打开文件夹失败: no file manager"}, {"folder", services::get_log_dir().string()}}).dump());

    EXPECT_EQ(fail("delete_backup_location", {{"id", "database"}}), "无效输入: 备份类别 database 不支持整体删除");
    EXPECT_EQ(fail("delete_backup_location", {{"id", "Database"}}), "无效输入: 未知的备份类别: Database");
    EXPECT_EQ(ok("delete_backup_location", {{"id", "envVars"}}), Json(2));
    EXPECT_FALSE(fs::exists(backups() / "env-backup-.json"));
    EXPECT_TRUE(fs::is_symlink(backups() / "env-backup-2.json"));
    EXPECT_TRUE(fs::exists(backups() / "env-backup.json"));
    EXPECT_EQ(listed().size(), 1u) << "the database copies stay";
    // A folder named like one of those files is refused, and nothing in it is touched.
    test::write_text(backups() / "env-backup-folder.json" / "inner.txt", "mine");
    EXPECT_TRUE(fail("delete_backup_location", {{"id", "envVars"}})
                    .starts_with("IO 错误: " + (backups() / "env-backup-folder.json").string() + ": "));
    EXPECT_EQ(test::read_text(backups() / "env-backup-folder.json" / "inner.txt"), "mine");
    fs::remove_all(backups() / "env-backup-folder.json");

    ok("delete_backup_location", {{"id", "skills"}});
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_home.data_dir() / "skill-backups")));
    EXPECT_EQ(test::read_text(users / "keep.txt"), "mine");
    EXPECT_EQ(ok("delete_backup_location", {{"id", "openclaw"}}), Json(0));
    EXPECT_EQ(ok("delete_backup_location", {{"id", "hermes"}}), Json(0));
    EXPECT_FALSE(fs::exists(backups() / "hermes"));
    EXPECT_EQ(ok("delete_backup_location", {{"id", "legacyToolSearch"}}), Json(link_size(users)));
    EXPECT_FALSE(fs::exists(m_home.data_dir() / "toolsearch-backups"));
    EXPECT_EQ(test::read_text(users / "keep.txt"), "mine");

    // Locations made of files of the data folder itself take those files, never the folder.
    const fs::path data = m_home.data_dir();
    for (const auto& [id, file, neighbour] :
         {std::tuple{"legacyConfigArchive", "config.json.migrated", "config.json.migrated.bak"},
          std::tuple{"legacyDbUpgrade", "tandro.db.v2-backup-1", "tandro.db.v2"}}) {
        SCOPED_TRACE(id);
        test::write_text(data / file, "abc");
        test::write_text(data / neighbour, "keep");
        EXPECT_EQ(ok("delete_backup_location", {{"id", id}}), Json(3));
        EXPECT_FALSE(fs::exists(data / file));
        EXPECT_TRUE(fs::exists(data / neighbour));
        EXPECT_TRUE(fs::exists(data / "quvix.db"));
    }
}

} // namespace
} // namespace quvix
