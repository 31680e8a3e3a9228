// Prompts through the dispatcher, as the page calls them, on a throwaway home: for every client
// with a prompt file, two prompts saved and enabled in turn leave exactly the enabled text in
// the file, text typed into the file by hand is rescued into a prompt before it is replaced,
// and files that must not be written (folders, links out of the client's folder, bytes that
// are not text, contents past a limit) are refused with nothing written.

#include "commands/prompt.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "assembly/command_registry.h"
#include "assembly/startup_imports.h"
#include "clients/pi/pi_prompt_files.h"
#include "clients/registry.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "database/dao/prompts.h"
#include "services/profile/profile.h"
#include "services/prompt/prompt_files.h"
#include "services/prompt/prompt_import.h"
#include "services/sync_mutex.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace sp = services::prompt;

class PromptCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every client directory under the throwaway home, whatever the machine's variables say.
        for (const char* name :
             {"COPILOT_HOME", "DSH_HOME", "HERMES_HOME", "KIMI_CODE_HOME", "MINIMAX_DATA_DIR", "MAVIS_DATA_DIR",
              "PI_CODING_AGENT_DIR", "PI_PROFILE", "OMP_PROFILE", "XDG_DATA_HOME", "LOCALAPPDATA"})
            m_home.env().unset(name);
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        m_app.manage(m_state);
    }

    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    Json ok(const std::string& name, Json args) {
        auto [success, out] = call(name, args);
        EXPECT_TRUE(success) << name << " " << args << ": " << out;
        return out;
    }
    std::string fail(const std::string& name, Json args) {
        auto [success, out] = call(name, args);
        EXPECT_FALSE(success) << name << " " << args << " succeeded: " << out;
        return out.is_string() ? out.get<std::string>() : out.dump();
    }

    static Json prompt(const std::string& id, const std::string& content, bool enabled = false,
                       std::int64_t created = 1) {
        return Json{{"id", id},           {"name", id + " name"}, {"content", content},
                    {"enabled", enabled}, {"createdAt", created}, {"updatedAt", created}};
    }
    void save(const std::string& app, const Json& p) {
        ok("upsert_prompt", Json{{"app", app}, {"id", p["id"]}, {"prompt", p}});
    }
    void enable(const std::string& app, const std::string& id) { ok("enable_prompt", Json{{"app", app}, {"id", id}}); }

    fs::path file_of(AppType app) {
        auto path = sp::get_prompt_file_path(app);
        EXPECT_TRUE(path) << app_type_as_str(app);
        // Never a file of the machine's real clients.
        EXPECT_EQ(path->lexically_relative(m_home.path()).begin()->string().substr(0, 2) == "..", false) << *path;
        return *path;
    }
    database::dao::PromptList rows(const std::string& app) {
        auto r = database::dao::query_prompts_of_app(*m_state->db, app);
        EXPECT_TRUE(r);
        return r ? *r : database::dao::PromptList{};
    }
    // Ids of the prompts the page shows as enabled.
    std::vector<std::string> enabled_in_list(const std::string& app) {
        std::vector<std::string> out;
        const Json listed = ok("get_prompts", Json{{"app", app}});
        for (const auto& [id, p] : listed.items())
            if (p["enabled"].get<bool>()) out.push_back(id);
        return out;
    }

    test::TempHome m_home;
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    std::shared_ptr<app::AppState> m_state;
};

TEST_F(PromptCommands, EveryClientFileHoldsExactlyTheEnabledPromptAndTypedTextIsRescued) {
    for (const clients::ClientModule* module : clients::all_client_modules()) {
        if (module->prompt() == nullptr) continue;
        const std::string app(module->key());
        const bool file_decides = module->prompt()->prompt_file_mode() == clients::PromptFileMode::Revisioned;
        SCOPED_TRACE(app);
        const fs::path file = file_of(module->app());
        const std::string typed = "typed by hand for " + app + "\n";
        test::write_text(file, typed);

        save(app, prompt("a", "# A for " + app + "\n", false, 10));
        save(app, prompt("b", "  # B for " + app + "  ", false, 20));
        enable(app, "a");
        EXPECT_EQ(test::read_text(file), "# A for " + app + "\n");
        // Nothing was enabled: the typed text became a backup prompt first.
        auto stored = rows(app);
        ASSERT_EQ(stored.size(), 3u);
        const auto& backup = stored.back().second;
        EXPECT_EQ(backup.id.rfind("backup-", 0), 0u) << backup.id;
        EXPECT_EQ(backup.content, typed);
        EXPECT_EQ(backup.name.rfind("原始提示词 ", 0), 0u);
        EXPECT_EQ(backup.description, "自动备份的原始提示词");

        enable(app, "b");
        EXPECT_EQ(test::read_text(file), "  # B for " + app + "  ");
        EXPECT_EQ(enabled_in_list(app), std::vector<std::string>{"b"});

        // The user edits the file by hand, then enables A: the edit is not lost.
        test::write_text(file, "B edited in the file");
        enable(app, "a");
        EXPECT_EQ(test::read_text(file), "# A for " + app + "\n");
        EXPECT_EQ(enabled_in_list(app), std::vector<std::string>{"a"});
        bool rescued = false;
        for (const auto& [id, p] : rows(app)) rescued |= p.content == "B edited in the file";
        EXPECT_TRUE(rescued);
        if (!file_decides) {
            // Into the prompt that was enabled, since the edit was an edit of it.
            EXPECT_EQ(sp::find_prompt(rows(app), "b")->content, "B edited in the file");
            for (const auto& [id, p] : rows(app)) EXPECT_EQ(p.enabled, id == "a") << id;
        }

        // Saving the enabled prompt disabled: an empty file, or for Pi no file.
        Json off = prompt("a", "# A for " + app + "\n", false, 10);
        save(app, off);
        if (file_decides) {
            EXPECT_FALSE(fs::exists(file));
        } else
            EXPECT_EQ(test::read_text(file), "");
        EXPECT_TRUE(enabled_in_list(app).empty());
    }
}

// The file holds what a stored prompt already holds: enabling another prompt rescues nothing,
// however often it happens.
TEST_F(PromptCommands, TextAStoredPromptHoldsIsNotBackedUpAgain) {
    for (const clients::ClientModule* module : clients::all_client_modules()) {
        if (!module->prompt()) continue;
        const std::string app(module->key());
        SCOPED_TRACE(app);
        const fs::path file = file_of(module->app());
        save(app, prompt("a", "# A for " + app + "\n", false, 10));
        save(app, prompt("kept", "# kept for " + app + "\n", false, 20));
        for (int round = 0; round < 2; ++round) {
            test::write_text(file, "# kept for " + app + "\n");
            enable(app, "a");
            EXPECT_EQ(test::read_text(file), "# A for " + app + "\n");
            EXPECT_EQ(rows(app).size(), 2u) << "round " << round;
            save(app, prompt("a", "# A for " + app + "\n", false, 10)); // off again
        }
    }
}

// A file with no text of its own is nothing to rescue; a text a stored prompt holds but for the
// white space around it is that prompt's (Pi compares bytes: there it is rescued).
TEST_F(PromptCommands, BlankFilesAndKnownTextsMakeNoBackup) {
    struct Case {
        const char* app;
        std::optional<std::string> file; // none: no file
        bool backup;
    };
    const Case cases[] = {
        {"codex", std::nullopt, false},   {"codex", "", false},
        {"codex", " \n\t\u3000", false},  {"codex", "\n  stored text \r\n", false},
        {"mcode", " \n\t\u3000", false},  {"mcode", "\n  stored text \r\n", false},
        {"pi", " \n\t\u3000", false},     {"pi", "\n  stored text \r\n", true},
        {"codex", "typed by hand", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.app) + " / " + c.file.value_or("(no file)"));
        const fs::path file = file_of(*parse_app_type(c.app));
        std::error_code ec;
        fs::remove(file, ec);
        for (const auto& [id, p] : rows(c.app)) (void)database::dao::delete_prompt_row(*m_state->db, c.app, id);
        save(c.app, prompt("stored", "stored text", false, 1));
        save(c.app, prompt("next", "next text", false, 2));
        if (c.file) test::write_text(file, *c.file);
        enable(c.app, "next");
        EXPECT_EQ(test::read_text(file), "next text");
        EXPECT_EQ(rows(c.app).size(), c.backup ? 3u : 2u);
    }
}

// Saves can leave two prompts enabled; the file then holds the last one saved. Enabling a third
// must not copy that text over the first enabled prompt, whose own text would be lost.
TEST_F(PromptCommands, EnablingWithTwoEnabledKeepsEachPromptsOwnText) {
    for (const char* app : {"codex", "mcode"}) {
        SCOPED_TRACE(app);
        save(app, prompt("a", "A text", true, 1));
        save(app, prompt("b", "B text", true, 2));
        save(app, prompt("c", "C text", false, 3));
        const fs::path file = file_of(*parse_app_type(app));
        ASSERT_EQ(test::read_text(file), "B text");
        enable(app, "c");
        EXPECT_EQ(test::read_text(file), "C text");
        EXPECT_EQ(sp::find_prompt(rows(app), "a")->content, "A text");
        EXPECT_EQ(sp::find_prompt(rows(app), "b")->content, "B text");
        EXPECT_EQ(rows(app).size(), 3u);
        for (const auto& [id, p] : rows(app)) EXPECT_EQ(p.enabled, id == "c") << id;
    }
}

TEST_F(PromptCommands, DeleteEnableAndTheFileCommands) {
    save("codex", prompt("on", "enabled text", false, 1));
    save("codex", prompt("off", "other text", false, 2));
    enable("codex", "on");
    EXPECT_EQ(fail("delete_prompt", Json{{"app", "codex"}, {"id", "on"}}), "无效输入: 无法删除已启用的提示词");
    ok("delete_prompt", Json{{"app", "codex"}, {"id", "off"}});
    ok("delete_prompt", Json{{"app", "codex"}, {"id", "never-stored"}});
    EXPECT_EQ(fail("enable_prompt", Json{{"app", "codex"}, {"id", "ghost"}}), "无效输入: 提示词 ghost 不存在");
    EXPECT_EQ(test::read_text(file_of(AppType::Codex)), "enabled text");

    EXPECT_EQ(ok("get_current_prompt_file_content", Json{{"app", "codex"}}), "enabled text");
    EXPECT_EQ(ok("get_current_prompt_file_content", Json{{"app", "gemini"}}), nullptr);
    test::write_text(file_of(AppType::Gemini), "");
    EXPECT_EQ(ok("get_current_prompt_file_content", Json{{"app", "gemini"}}), "");
    EXPECT_EQ(ok("get_prompts", Json{{"app", "kimi"}}), Json::object());

    const Json location = ok("get_prompt_file_location", Json{{"app", "codex"}});
    EXPECT_EQ(location["path"], file_of(AppType::Codex).string());
    const char sep = static_cast<char>(fs::path::preferred_separator);
    EXPECT_EQ(location["displayPath"], fmt::format("~{}.codex{}AGENTS.md", sep, sep));

    // Claude Desktop has no prompt file; its list still answers.
    const std::string unsupported = "当前应用暂不支持 Prompts (This app does not support Prompts.)";
    EXPECT_EQ(fail("enable_prompt", Json{{"app", "claude-desktop"}, {"id", "x"}}), unsupported);
    EXPECT_EQ(fail("get_prompt_file_location", Json{{"app", "claude-desktop"}}), unsupported);
    EXPECT_EQ(ok("get_prompts", Json{{"app", "claude-desktop"}}), Json::object());

    // Malformed arguments stop the command before anything is stored.
    Json nameless = prompt("p", "text");
    nameless.erase("name");
    EXPECT_EQ(fail("upsert_prompt", Json{{"app", "codex"}, {"id", "p"}, {"prompt", nameless}}),
              "invalid args `prompt` for command `upsert_prompt`: missing field `name`");
    EXPECT_NE(fail("upsert_prompt", Json{{"app", "nope"}, {"id", "p"}, {"prompt", prompt("p", "t")}}).find("nope"),
              std::string::npos);
    EXPECT_EQ(rows("codex").size(), 1u);
}

TEST_F(PromptCommands, BadPromptFilesAreRefusedAndNothingIsWritten) {
    const fs::path outside = m_home.path() / "dotfiles" / "notes.md";
    test::write_text(outside, "the user's own notes");
    struct Case {
        const char* name;
        const char* app;
        std::function<void(const fs::path& file)> arrange;
        std::string content; // of the prompt enabled
        std::string error;   // a part of the error text
    };
    const std::string big_mcode(32 * 1024 + 1, 'm');
    const std::string big_pi(1024 * 1024 + 1, 'p');
    const Case cases[] = {
        {"folder", "codex", [](const fs::path& f) { fs::create_directories(f); }, "text", "Is a directory"},
        {"folder (mcode)", "mcode", [](const fs::path& f) { fs::create_directories(f); }, "text", "Is a directory"},
        {"link out", "claude",
         [&](const fs::path& f) {
             fs::create_directories(f.parent_path());
             fs::create_symlink(outside, f);
         },
         "text", "Prompt file links outside its folder"},
        {"dangling link out", "gemini",
         [&](const fs::path& f) {
             fs::create_directories(f.parent_path());
             fs::create_symlink(m_home.path() / "nowhere.md", f);
         },
         "text", "Prompt file links outside its folder"},
        {"link out (pi)", "pi",
         [&](const fs::path& f) {
             fs::create_directories(f.parent_path());
             fs::create_symlink(outside, f);
         },
         "text", "Pi AGENTS.md links outside its folder"},
        {"not UTF-8", "hermes", [](const fs::path& f) { test::write_text(f, "caf\xe9 notes"); }, "text",
         "did not contain valid UTF-8"},
        {"not UTF-8 (pi)", "pi", [](const fs::path& f) { test::write_text(f, "caf\xe9"); }, "text",
         "Pi AGENTS.md must be UTF-8"},
        {"over 32 KiB (mcode)", "mcode", [](const fs::path& f) { test::write_text(f, "kept"); }, big_mcode,
         "MCode global instructions must not exceed 32 KiB"},
        {"over 1 MiB (pi)", "pi", [](const fs::path& f) { test::write_text(f, "kept"); }, big_pi,
         "at most 1 MiB (1048576 bytes)"},
        {"file over 1 MiB (pi)", "pi", [&](const fs::path& f) { test::write_text(f, big_pi); }, "text",
         "Pi AGENTS.md exceeds the 1 MiB limit: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AppType app = *parse_app_type(c.app);
        const fs::path file = file_of(app);
        c.arrange(file);
        const auto before_type = fs::symlink_status(file).type();
        const std::string before = fs::is_regular_file(file) ? test::read_text(file) : "";

        // The big MCode prompt is refused when saved already; the others are stored disabled.
        auto [saved, saved_out] =
            call("upsert_prompt", Json{{"app", c.app}, {"id", "p"}, {"prompt", prompt("p", c.content)}});
        if (saved) {
            EXPECT_NE(fail("enable_prompt", Json{{"app", c.app}, {"id", "p"}}).find(c.error), std::string::npos);
            // Pi refuses an enabled save of a prompt that is not the file's before it looks further.
            const std::string saved_enabled =
                fail("upsert_prompt", Json{{"app", c.app}, {"id", "p"}, {"prompt", prompt("p", c.content, true)}});
            if (app != AppType::Pi) {
                EXPECT_NE(saved_enabled.find(c.error), std::string::npos) << saved_enabled;
            }
        } else {
            EXPECT_NE(saved_out.get<std::string>().find(c.error), std::string::npos) << saved_out;
        }
        EXPECT_EQ(fs::symlink_status(file).type(), before_type);
        if (before_type == fs::file_type::regular) {
            EXPECT_EQ(test::read_text(file), before);
        }
        EXPECT_EQ(test::read_text(outside), "the user's own notes");
        EXPECT_FALSE(fs::exists(m_home.path() / "nowhere.md"));
        // Nothing was made of a file that could not be read as text.
        if (before_type != fs::file_type::regular || before != "kept") {
            for (const auto& [id, p] : rows(c.app)) EXPECT_NE(id.rfind("backup-", 0), 0u) << id;
        }
        std::error_code ec;
        fs::remove_all(file, ec);
        for (const auto& [id, p] : rows(c.app)) (void)database::dao::delete_prompt_row(*m_state->db, c.app, id);
    }

    // Ids are row keys, never file names: whatever they hold, only the client's file is written.
    for (const char* id : {"../../evil", "a/b", "..", "C:\\evil"}) {
        save("opencode", prompt(id, fmt::format("from {}", id), false, 5));
        enable("opencode", id);
        EXPECT_EQ(test::read_text(file_of(AppType::Opencode)), fmt::format("from {}", id));
    }
    for (const auto& entry : fs::recursive_directory_iterator(m_home.path()))
        EXPECT_EQ(entry.path().filename().string().find("evil"), std::string::npos) << entry.path();
}

// A prompt is at most 1 MiB of content (Pi's own limit, the largest a client sets) and a
// line or two of name, description and id, for every client: past that the save is refused in
// both languages before a row or a file changes, and so is an import of a larger file.
TEST_F(PromptCommands, APromptPastItsSizeIsRefusedForEveryClient) {
    const std::string mib(1024 * 1024, 'a');
    struct Case {
        const char* app;
        std::string content;
        std::string name;
        const char* error; // a part of the refusal; none: saved
    };
    const Case cases[] = {
        {"codex", mib, "n", nullptr},
        {"codex", std::string(100 * 1024, 'c'), "n", nullptr},
        {"claude", mib + "b", "n", "提示词内容过大：1048577 字节"},
        {"gemini", mib + "b", "n", "The prompt's content is too large: 1048577 bytes; at most 1 MiB"},
        {"pi", mib + "b", "n", "at most 1 MiB (1048576 bytes)"},
        {"hermes", "short", std::string(64 * 1024, 'n'), "提示词的名称、描述和 ID 过长"},
        {"opencode", "short", std::string(64 * 1024 - 2, 'n'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.app, c.content.size(), c.name.size()));
        const fs::path file = file_of(*parse_app_type(c.app));
        test::write_text(file, "the user's own text");
        Json p = prompt("p", c.content, true);
        p["name"] = c.name;
        const auto [saved, out] = call("upsert_prompt", Json{{"app", c.app}, {"id", "p"}, {"prompt", p}});
        if (!c.error) {
            EXPECT_TRUE(saved) << out;
            EXPECT_EQ(test::read_text(file), c.content);
        } else {
            EXPECT_FALSE(saved);
            EXPECT_NE(out.get<std::string>().find(c.error), std::string::npos) << out;
            EXPECT_EQ(test::read_text(file), "the user's own text");
            EXPECT_TRUE(rows(c.app).empty());
        }
        for (const auto& [id, row] : rows(c.app)) (void)database::dao::delete_prompt_row(*m_state->db, c.app, id);
    }

    // The import of a file past the bound makes no prompt of it.
    test::write_text(file_of(AppType::Codex), mib + "b");
    EXPECT_NE(fail("import_prompt_from_file", Json{{"app", "codex"}}).find("at most 1 MiB"), std::string::npos);
    EXPECT_TRUE(rows("codex").empty());
}

TEST_F(PromptCommands, PiSaveRefusesAFileChangedByHand) {
    save("pi", prompt("a", "pi A"));
    enable("pi", "a");
    const fs::path file = file_of(AppType::Pi);
    test::write_text(file, "changed in an editor");
    EXPECT_EQ(fail("upsert_prompt", Json{{"app", "pi"}, {"id", "a"}, {"prompt", prompt("a", "pi A v2", true)}}),
              "并发冲突: Pi AGENTS.md changed outside Tandro; reload before editing it");
    EXPECT_EQ(test::read_text(file), "changed in an editor");
    EXPECT_EQ(sp::find_prompt(rows("pi"), "a")->content, "pi A");
    // Saved disabled it is only a row change; the file stays.
    save("pi", prompt("a", "pi A v2"));
    EXPECT_EQ(test::read_text(file), "changed in an editor");
    EXPECT_EQ(fail("upsert_prompt", Json{{"app", "pi"}, {"id", "b"}, {"prompt", prompt("a", "x")}}),
              "无效输入: Pi prompt id does not match the requested id");
    // Two prompts holding the file's text: the first is the live one.
    save("pi", prompt("same-1", "changed in an editor", false, 30));
    save("pi", prompt("same-2", "changed in an editor", false, 40));
    EXPECT_EQ(enabled_in_list("pi"), std::vector<std::string>{"same-1"});
    ok("delete_prompt", Json{{"app", "pi"}, {"id", "same-2"}});
    EXPECT_EQ(fail("delete_prompt", Json{{"app", "pi"}, {"id", "same-1"}}), "无效输入: 无法删除已启用的提示词");
    for (const auto& [id, p] : rows("pi")) EXPECT_FALSE(p.enabled);
}

// A new Pi prompt saved enabled is refused before its row is written (the file is not its
// own yet), and leaves no row; an existing live one whose file write is refused keeps its
// old row.
TEST_F(PromptCommands, PiSaveWhoseFileFailsTakesItsRowBack) {
    EXPECT_EQ(fail("upsert_prompt", Json{{"app", "pi"}, {"id", "n"}, {"prompt", prompt("n", "new text", true)}}),
              "并发冲突: Pi AGENTS.md changed outside Tandro; reload before editing it");
    EXPECT_EQ(sp::find_prompt(rows("pi"), "n"), nullptr);
    save("pi", prompt("a", "pi A"));
    enable("pi", "a");
    // The file refuses to be replaced (as one marked immutable would).
    config::testing::set_write_faults({.locked_target = file_of(AppType::Pi)});
    const std::string refused =
        fail("upsert_prompt", Json{{"app", "pi"}, {"id", "a"}, {"prompt", prompt("a", "pi A, edited", true)}});
    config::testing::set_write_faults({});
    EXPECT_NE(refused.find("AGENTS.md"), std::string::npos) << refused;
    EXPECT_EQ(sp::find_prompt(rows("pi"), "a")->content, "pi A");
    EXPECT_EQ(test::read_text(file_of(AppType::Pi)), "pi A");
}

TEST_F(PromptCommands, ListRefreshKeepsHandEditsButNotDuringASync) {
    save("claude", prompt("a", "original"));
    enable("claude", "a");
    const fs::path file = file_of(AppType::Claude);
    {
        std::lock_guard sync(services::sync_mutex());
        test::write_text(file, "edited while syncing");
        EXPECT_EQ(ok("get_prompts", Json{{"app", "claude"}})["a"]["content"], "original");
    }
    EXPECT_EQ(ok("get_prompts", Json{{"app", "claude"}})["a"]["content"], "edited while syncing");
    EXPECT_EQ(sp::find_prompt(rows("claude"), "a")->content, "edited while syncing");

    // Two prompts left enabled by saves: the file holds the last one saved, and the refresh
    // does not copy it over the first.
    save("claude", prompt("b", "second", true, 2));
    test::write_text(file, "second");
    ok("get_prompts", Json{{"app", "claude"}});
    EXPECT_EQ(sp::find_prompt(rows("claude"), "a")->content, "edited while syncing");
}

TEST_F(PromptCommands, ImportsAtStartAndOnRequest) {
    test::write_text(file_of(AppType::Claude), "claude rules\n");
    test::write_text(file_of(AppType::Pi), "pi rules");
    test::write_text(file_of(AppType::Gemini), " \n\t");
    test::write_text(file_of(AppType::Mcode), std::string(32 * 1024 + 1, 'x'));
    assembly::import_prompts_at_startup(*m_state);
    auto claude = rows("claude");
    ASSERT_EQ(claude.size(), 1u);
    EXPECT_EQ(claude[0].first.rfind("auto-imported-", 0), 0u);
    EXPECT_EQ(claude[0].second.content, "claude rules\n");
    EXPECT_TRUE(claude[0].second.enabled);
    ASSERT_EQ(rows("pi").size(), 1u);
    EXPECT_FALSE(rows("pi")[0].second.enabled);
    EXPECT_TRUE(rows("gemini").empty());
    EXPECT_TRUE(rows("mcode").empty());
    EXPECT_EQ(test::read_text(file_of(AppType::Claude)), "claude rules\n");
    // Not again once the table has rows.
    test::write_text(file_of(AppType::Codex), "codex rules");
    assembly::import_prompts_at_startup(*m_state);
    EXPECT_TRUE(rows("codex").empty());

    // On request: a new disabled prompt; the file is left alone; a missing file is an error.
    const Json first = ok("import_prompt_from_file", Json{{"app", "codex"}});
    const Json second = ok("import_prompt_from_file", Json{{"app", "codex"}});
    ASSERT_TRUE(first.is_string());
    EXPECT_EQ(first.get<std::string>().rfind("imported-", 0), 0u);
    EXPECT_NE(first, second); // two imports in one second keep both
    for (const auto& [id, p] : rows("codex")) {
        EXPECT_EQ(p.content, "codex rules");
        EXPECT_FALSE(p.enabled);
        EXPECT_EQ(p.description, "从现有配置文件导入");
    }
    test::write_text(file_of(AppType::Kimi), "");
    EXPECT_EQ(
        sp::find_prompt(rows("kimi"), ok("import_prompt_from_file", Json{{"app", "kimi"}}).get<std::string>())->content,
        "");
    EXPECT_EQ(fail("import_prompt_from_file", Json{{"app", "dsh"}}), "提示词文件不存在");
    EXPECT_EQ(ok("import_prompt_from_file", Json{{"app", "pi"}}).get<std::string>().rfind("imported-", 0), 0u);
}

TEST_F(PromptCommands, ReprojectionWritesTheFirstEnabledPromptOfEveryClient) {
    database::dao::Prompt p{"late", "Late", "late text", std::nullopt, true, 20, 20};
    ASSERT_TRUE(database::dao::upsert_prompt_row(*m_state->db, "codex", p));
    p = {"early", "Early", "early text", std::nullopt, true, 10, 10};
    ASSERT_TRUE(database::dao::upsert_prompt_row(*m_state->db, "codex", p));
    p = {"g", "G", "gemini text", std::nullopt, true, 1, 1};
    ASSERT_TRUE(database::dao::upsert_prompt_row(*m_state->db, "gemini", p));
    p = {"pi", "Pi", "pi text", std::nullopt, true, 1, 1};
    ASSERT_TRUE(database::dao::upsert_prompt_row(*m_state->db, "pi", p));
    // Claude Code and Hermes have prompts, none of them enabled: their files stay as they are.
    p = {"c", "C", "claude text", std::nullopt, false, 1, 1};
    ASSERT_TRUE(database::dao::upsert_prompt_row(*m_state->db, "claude", p));
    test::write_text(file_of(AppType::Claude), "the user's own CLAUDE.md");
    p = {"h", "H", "hermes text", std::nullopt, false, 1, 1};
    ASSERT_TRUE(database::dao::upsert_prompt_row(*m_state->db, "hermes", p));
    test::write_text(file_of(AppType::Gemini), "typed before the sync");
    test::write_text(file_of(AppType::Pi), "pi's own");

    auto projected = sp::project_prompts_after_import(*m_state);
    ASSERT_FALSE(projected);
    EXPECT_EQ(
        projected.error().display(),
        "部分应用 Prompt 同步失败: codex: 多个 Prompt 同时启用，已按稳定顺序投影第一个；enabled IDs: early, late");
    EXPECT_EQ(test::read_text(file_of(AppType::Codex)), "early text");
    EXPECT_EQ(test::read_text(file_of(AppType::Gemini)), "gemini text");
    EXPECT_EQ(test::read_text(file_of(AppType::Pi)), "pi's own");
    EXPECT_EQ(test::read_text(file_of(AppType::Claude)), "the user's own CLAUDE.md");
    EXPECT_FALSE(fs::exists(file_of(AppType::Hermes)));
    // The database is not written: no backup rows, no flag changed.
    EXPECT_EQ(rows("gemini").size(), 1u);
    EXPECT_EQ(rows("claude").size(), 1u);
    EXPECT_EQ(rows("codex").size(), 2u);
    for (const auto& [id, row] : rows("codex")) EXPECT_TRUE(row.enabled) << id;
}

// One client that fails does not stop the others; every failure is named by the client's key.
TEST_F(PromptCommands, ReprojectionGoesOnAfterAFailingClient) {
    database::dao::Prompt p{"c", "C", "claude text", std::nullopt, true, 1, 1};
    ASSERT_TRUE(database::dao::upsert_prompt_row(*m_state->db, "claude", p));
    p = {"m", "M", std::string(32 * 1024 + 1, 'm'), std::nullopt, true, 1, 1};
    ASSERT_TRUE(database::dao::upsert_prompt_row(*m_state->db, "mcode", p));
    p = {"k", "K", "kimi text", std::nullopt, true, 1, 1};
    ASSERT_TRUE(database::dao::upsert_prompt_row(*m_state->db, "kimi", p));
    fs::create_directories(file_of(AppType::Claude));

    auto projected = sp::project_prompts_after_import(*m_state);
    ASSERT_FALSE(projected);
    const std::string text = projected.error().display();
    EXPECT_TRUE(text.starts_with("部分应用 Prompt 同步失败: claude: ")) << text;
    const auto mcode = text.find("; mcode: ");
    ASSERT_NE(mcode, std::string::npos) << text;
    EXPECT_NE(text.find("MCode global instructions must not exceed 32 KiB", mcode), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(file_of(AppType::Mcode)));
    EXPECT_EQ(test::read_text(file_of(AppType::Kimi)), "kimi text");
}

TEST_F(PromptCommands, McodeFileGetsItsBytesBackWhenTheRowsCannotBeStored) {
    save("mcode", prompt("a", "mcode A", false, 1));
    save("mcode", prompt("b", "mcode B", false, 2));
    enable("mcode", "a");
    const fs::path file = file_of(AppType::Mcode);
    ASSERT_EQ(test::read_text(file), "mcode A");
    {
        auto lock = m_state->db->lock();
        ASSERT_TRUE(lock);
        ASSERT_TRUE((*lock)->exec("CREATE TRIGGER refuse_b BEFORE INSERT ON prompts WHEN NEW.id = 'b' "
                                  "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    }
    EXPECT_NE(fail("enable_prompt", Json{{"app", "mcode"}, {"id", "b"}}).find("refused by the test"),
              std::string::npos);
    EXPECT_EQ(test::read_text(file), "mcode A");
    for (const auto& [id, p] : rows("mcode")) EXPECT_EQ(p.enabled, id == "a") << id;
    // Without a file before, the file goes again.
    fs::remove(file);
    EXPECT_FALSE(call("enable_prompt", Json{{"app", "mcode"}, {"id", "b"}}).first);
    EXPECT_FALSE(fs::exists(file));
    // 32 KiB exactly is accepted.
    save("mcode", prompt("full", std::string(32 * 1024, 'f'), true, 3));
    EXPECT_EQ(fs::file_size(file), 32u * 1024u);
}

TEST_F(PromptCommands, ProfilesEnableAndDisablePromptsThroughTheService) {
    const auto services = services::profile::default_profile_client_services();
    save("claude", prompt("a", "profile A"));
    ASSERT_TRUE(services.enable_prompt_for_app(*m_state, AppType::Claude, "a"));
    const fs::path file = file_of(AppType::Claude);
    EXPECT_EQ(test::read_text(file), "profile A");
    auto listed = services.get_prompts_for_app(*m_state, AppType::Claude);
    ASSERT_TRUE(listed);
    for (auto [id, p] : *listed) {
        ASSERT_TRUE(p.enabled);
        p.enabled = false;
        ASSERT_TRUE(services.upsert_prompt_for_app(*m_state, AppType::Claude, id, p));
    }
    EXPECT_EQ(test::read_text(file), "");
    EXPECT_TRUE(enabled_in_list("claude").empty());
}

TEST_F(PromptCommands, PiSystemPromptFilesThroughTheirCommands) {
    const Json kind = "system_override";
    EXPECT_EQ(ok("get_pi_prompt_file", Json{{"kind", kind}}),
              Json::parse(R"({"exists":false,"revision":"missing","content":""})"));
    const Json written =
        ok("replace_pi_prompt_file", Json{{"kind", kind}, {"expectedRevision", "missing"}, {"content", "be brief"}});
    EXPECT_EQ(written["exists"], true);
    EXPECT_EQ(written["revision"], clients::pi::compute_pi_prompt_revision("be brief"));
    const fs::path file = file_of(AppType::Pi).parent_path() / "SYSTEM.md";
    EXPECT_EQ(test::read_text(file), "be brief");

    // Changed on disk after the page read it: the page's write is refused, the change stays.
    test::write_text(file, "changed in Pi");
    EXPECT_EQ(fail("replace_pi_prompt_file",
                   Json{{"kind", kind}, {"expectedRevision", written["revision"]}, {"content", "mine"}}),
              "并发冲突: Pi prompt file changed outside Tandro: " + file.string());
    EXPECT_EQ(test::read_text(file), "changed in Pi");
    EXPECT_EQ(ok("delete_pi_prompt_file",
                 Json{{"kind", kind}, {"expectedRevision", clients::pi::compute_pi_prompt_revision("changed in Pi")}}),
              true);
    EXPECT_EQ(ok("delete_pi_prompt_file", Json{{"kind", kind}, {"expectedRevision", "missing"}}), false);

    EXPECT_EQ(fail("get_pi_prompt_file", Json{{"kind", "SYSTEM_OVERRIDE"}}),
              "invalid args `kind` for command `get_pi_prompt_file`: unknown variant `SYSTEM_OVERRIDE`, expected "
              "`system_override` or `system_append`");
    EXPECT_EQ(fail("replace_pi_prompt_file", Json{{"kind", kind}, {"expectedRevision", "missing"}}),
              "invalid args `content` for command `replace_pi_prompt_file`: command replace_pi_prompt_file missing "
              "required key content");
    EXPECT_FALSE(fs::exists(file));
}

} // namespace
} // namespace quvix
