// The chained MCP write: one change reaches the chained clients' files and the table as one
// step; a failure at any client puts every earlier file back and leaves the table; a crash at
// any step settles to before or after.

#include "services/mcp/mcp_chain.h"
#include "services/mcp/mcp_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "clients/agy/agy_mcp.h"
#include "clients/client.h"
#include "clients/copilot/copilot_mcp.h"
#include "clients/kimi/kimi_mcp.h"
#include "clients/live_commit.h"
#include "clients/mcode/mcode_mcp.h"
#include "clients/mcp_chain_part_testing.h"
#include "clients/omp/omp_files.h"
#include "clients/omp/omp_mcp.h"
#include "clients/pi/pi_mcp.h"
#include "clients/registry.h"
#include "clients/shared/live_commit_services.h"
#include "database/dao/mcp_servers.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "live/live_state.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::mcp {
namespace {

namespace fs = std::filesystem;
namespace dao = database::dao;

struct ChainTestCrash {};

constexpr const char* kChainAgy = R"({
  "mcpServers": {
    "github": {
      "serverUrl": "https://api.githubcopilot.com/mcp/",
      "headers": {
        "Authorization": "Bearer ${GITHUB_TOKEN}"
      },
      "disabled": false
    }
  },
  "theme": "dark"
})";

constexpr const char* kChainKimi = R"({
  "mcpServers": {
    "context7": {
      "url": "https://mcp.context7.com/mcp",
      "transport": "streamable-http",
      "enabled": true
    }
  }
})";

constexpr const char* kChainMcode = R"({
  "version": 2,
  "mcpServers": {
    "fs": {
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-filesystem", "/home/me/src"],
      "enabled": false
    }
  }
})";

constexpr const char* kChainPi = R"({
  "mcpServers": {
    "my_tools": {
      "command": "uvx",
      "args": ["my-tools"],
      "timeout": 30000
    }
  },
  "settings": {"autoStart": true}
})";

constexpr const char* kChainOmp = R"({
  "mcpServers": {},
  "disabledServers": ["old-one", "docs"]
}
)";

constexpr const char* kChainCopilot = R"({
  // written by hand
  mcpServers: {
    playwright: {type: "local", command: "npx", args: ["@playwright/mcp@latest"], tools: ["*"]},
  },
})";

class McpChain : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"DSH_HOME", "KIMI_CODE_HOME", "COPILOT_HOME", "MINIMAX_DATA_DIR", "MAVIS_DATA_DIR",
                                 "PI_CODING_AGENT_DIR", "OMP_PROFILE", "PI_PROFILE", "PI_CONFIG_DIR"})
            home.env().unset(name);
        ASSERT_TRUE(settings::reload_settings_from_disk());
        live::set_known_live_files(clients::live_files_of_target);
        reopen_db();
        files = {
            {agy(), kChainAgy}, {kimi(), kChainKimi}, {mcode(), kChainMcode},
            {pi(), kChainPi},   {omp(), kChainOmp},   {copilot(), kChainCopilot},
        };
        for (const auto& [path, text] : files) test::write_text(path, text);
    }
    void TearDown() override {
        live::fault::set_step_hook(nullptr);
        live::set_known_live_files(nullptr);
        clear_poison();
    }
    static void clear_poison() {
        for (auto* lock :
             {&clients::agy::agy_mcp_lock(), &clients::kimi::kimi_mcp_lock(), &clients::mcode::mcode_mcp_lock(),
              &clients::pi::pi_mcp_lock(), &clients::omp::omp_mcp_lock(), &clients::copilot::copilot_mcp_lock()})
            clients::McpFileLockTestAccess::clear_poison(*lock);
    }
    void reopen_db() {
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
    }
    fs::path agy() const { return home.path() / ".gemini" / "config" / "mcp_config.json"; }
    fs::path kimi() const { return home.path() / ".kimi-code" / "mcp.json"; }
    fs::path mcode() const { return home.path() / ".minimax" / "mcp.json"; }
    fs::path pi() const { return home.path() / ".pi" / "agent" / "mcp.json"; }
    fs::path omp() const { return *clients::omp::get_omp_mcp_json_path(); }
    fs::path copilot() const { return home.path() / ".copilot" / "mcp-config.json"; }
    fs::path options() const { return home.data_dir() / "copilot-mcp-options.json"; }
    fs::path dsh(const char* profile) const { return home.path() / ".dsh" / "profiles" / profile / "varivi.patch.yml"; }

    static McpServer docs_server() {
        McpServer server;
        server.id = "docs";
        server.name = "Docs \"search\"";
        server.server = {{"type", "stdio"},
                         {"command", "npx"},
                         {"args", {"-y", "@acme/docs-mcp"}},
                         {"env", {{"DOCS_TOKEN", "${DOCS_TOKEN}"}}}};
        for (AppType app : {AppType::Mcode, AppType::Pi, AppType::Agy, AppType::Kimi, AppType::Omp, AppType::Copilot})
            mcp_apps_set_enabled(server.apps, app, true);
        return server;
    }
    std::map<fs::path, std::string> snapshot() const {
        std::map<fs::path, std::string> out;
        for (const auto& [path, text] : files) out[path] = fs::exists(path) ? test::read_text(path) : "<none>";
        out[options()] = fs::exists(options()) ? test::read_text(options()) : "<none>";
        return out;
    }
    void expect_files(const std::map<fs::path, std::string>& expected) const {
        for (const auto& [path, text] : snapshot()) {
            ASSERT_TRUE(expected.contains(path)) << path;
            EXPECT_EQ(text, expected.at(path)) << path;
        }
    }
    std::optional<McpServer> stored(const std::string& id) {
        auto all = dao::query_all_mcp_servers(*db);
        EXPECT_TRUE(all);
        for (auto& [key, server] : *all)
            if (key == id) return server;
        return std::nullopt;
    }
    void expect_nothing_pending() {
        auto pending = live::list_pending_live_targets(live::quvix_data_dir());
        ASSERT_TRUE(pending);
        EXPECT_TRUE(pending->empty());
    }

    test::TempHome home;
    database::SharedDatabase db;
    std::map<fs::path, std::string> files;
};

TEST_F(McpChain, SaveReachesEveryChainedFileInItsOwnFormAndKeepsTheRest) {
    ASSERT_TRUE(chained_upsert_mcp_server(*db, docs_server(), std::nullopt, true));

    EXPECT_EQ(test::read_text(agy()), R"({
  "mcpServers": {
    "github": {
      "serverUrl": "https://api.githubcopilot.com/mcp/",
      "headers": {
        "Authorization": "Bearer ${GITHUB_TOKEN}"
      },
      "disabled": false
    },
    "docs": {
      "env": {
        "DOCS_TOKEN": "${DOCS_TOKEN}"
      },
      "command": "npx",
      "args": [
        "-y",
        "@acme/docs-mcp"
      ],
      "disabled": false
    }
  },
  "theme": "dark"
})");
    auto kimi_root = parse_json(test::read_text(kimi()));
    ASSERT_TRUE(kimi_root);
    EXPECT_EQ(
        (*kimi_root)["mcpServers"]["docs"].dump(),
        R"({"env":{"DOCS_TOKEN":"${DOCS_TOKEN}"},"command":"npx","args":["-y","@acme/docs-mcp"],"enabled":true})");
    EXPECT_EQ((*kimi_root)["mcpServers"]["context7"]["transport"], "streamable-http");
    auto mcode_root = parse_json(test::read_text(mcode()));
    EXPECT_EQ((*mcode_root)["version"], 2);
    EXPECT_EQ((*mcode_root)["mcpServers"]["docs"]["type"], "stdio");
    EXPECT_EQ((*mcode_root)["mcpServers"]["fs"]["enabled"], false);
    auto pi_root = parse_json(test::read_text(pi()));
    EXPECT_EQ((*pi_root)["mcpServers"]["my_tools"]["timeout"], 30000);
    EXPECT_EQ((*pi_root)["mcpServers"]["docs"]["enabled"], true);
    EXPECT_EQ(pi_root->begin().key(), "mcpServers");
    const std::string omp_text = test::read_text(omp());
    EXPECT_TRUE(omp_text.ends_with("}\n"));
    auto omp_root = parse_json(omp_text);
    EXPECT_EQ((*omp_root)["disabledServers"], Json::array({"old-one"}));
    EXPECT_EQ((*omp_root)["mcpServers"]["docs"]["enabled"], true);
    auto copilot_root = parse_json(test::read_text(copilot()));
    ASSERT_TRUE(copilot_root) << test::read_text(copilot());
    EXPECT_EQ((*copilot_root)["mcpServers"]["playwright"]["type"], "local");
    EXPECT_EQ(
        (*copilot_root)["mcpServers"]["docs"].dump(),
        R"({"type":"local","command":"npx","args":["-y","@acme/docs-mcp"],"env":{"DOCS_TOKEN":"${DOCS_TOKEN}"},"tools":["*"]})");

    auto row = stored("docs");
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, docs_server());
    expect_nothing_pending();
}

// A client file that does not parse stops the change before anything is written.
TEST_F(McpChain, AnUnparsableFileOfAnyClientChangesNothing) {
    const std::pair<fs::path, const char*> cases[] = {
        {mcode(), "Invalid MCode MCP JSON"},     {pi(), "Invalid Pi MCP JSON"},
        {agy(), "Invalid Antigravity MCP JSON"}, {kimi(), "Invalid Kimi Code MCP JSON"},
        {omp(), "omp.errors.invalidMcp"},        {copilot(), "Invalid Copilot CLI JSON"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path.string());
        for (const auto& [file, text] : files) test::write_text(file, text);
        test::write_text(path, "{\"mcpServers\": {\"x\": ");
        const auto before = snapshot();
        auto saved = chained_upsert_mcp_server(*db, docs_server(), std::nullopt, true);
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().display().find(message), std::string::npos) << saved.error().display();
        expect_files(before);
        EXPECT_FALSE(stored("docs"));
        expect_nothing_pending();
    }
}

// A file that cannot be replaced half way (a folder took its place) puts every file written
// before it back; so does a failed row save after the last file.
TEST_F(McpChain, AFailureAtEachPositionPutsEveryEarlierFileBack) {
    // Files in the order the chain writes them (Copilot's options file stays untouched).
    const std::vector<fs::path> order = {mcode(), pi(), agy(), kimi(), omp(), copilot()};
    for (std::size_t position = 1; position <= order.size(); ++position) {
        SCOPED_TRACE(position);
        for (const auto& [file, text] : files) {
            fs::remove_all(file);
            test::write_text(file, text);
        }
        reopen_db();
        const auto before = snapshot();
        int applied = 0;
        live::fault::set_step_hook([&](std::string_view step) {
            if (step != "applied" || ++applied != static_cast<int>(position)) return;
            if (position < order.size()) {
                fs::remove(order[position]);
                fs::create_directory(order[position]);
            } else {
                db->mark_poisoned();
            }
        });
        auto saved = chained_upsert_mcp_server(*db, docs_server(), std::nullopt, true);
        live::fault::set_step_hook(nullptr);
        ASSERT_FALSE(saved);
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i == position) {
                EXPECT_TRUE(fs::is_directory(order[i]));
                continue;
            }
            EXPECT_EQ(test::read_text(order[i]), before.at(order[i])) << order[i];
        }
        if (position < order.size()) fs::remove(order[position]);
        reopen_db();
        EXPECT_FALSE(stored("docs"));
        expect_nothing_pending();
    }
}

// A crash (the process dying at a step) settles at the next start: before the plan is
// published, every file and the table as before; after it, every file and the row as after.
// A crash while a failed change is being put back ends as before.
TEST_F(McpChain, ACrashAtAnyStepRecoversToBeforeOrAfter) {
    const auto before = snapshot();
    ASSERT_TRUE(chained_upsert_mcp_server(*db, docs_server(), std::nullopt, true));
    const auto after = snapshot();

    struct Case {
        const char* step;
        bool finished;
        bool fail_commit;
    };
    for (const Case c : {Case{"staged", false, false}, Case{"journal", false, false}, Case{"published", true, false},
                         Case{"applied", true, false}, Case{"committed", true, false},
                         Case{"undo-journal", false, true}, Case{"undo-applied", false, true}}) {
        SCOPED_TRACE(c.step);
        for (const auto& [path, text] : before)
            if (text == "<none>")
                fs::remove(path);
            else
                test::write_text(path, text);
        reopen_db();
        ASSERT_TRUE(dao::delete_mcp_server_row(*db, "docs"));
        int applied = 0;
        live::fault::set_step_hook([&](std::string_view step) {
            if (c.fail_commit && step == "applied" && ++applied == 6) db->mark_poisoned();
            if (step == c.step) throw ChainTestCrash{};
        });
        EXPECT_THROW((void)chained_upsert_mcp_server(*db, docs_server(), std::nullopt, true), ChainTestCrash);
        live::fault::set_step_hook(nullptr);
        clear_poison();

        reopen_db();
        (void)live::recover_live_operations(clients::shared::live_commit_services(db), live::quvix_data_dir(),
                                            clients::live_managed_files());
        expect_files(c.finished ? after : before);
        EXPECT_EQ(stored("docs").has_value(), c.finished);
        expect_nothing_pending();
    }
}

TEST_F(McpChain, DeleteAndFlagChangesReachTheFilesAndTheRow) {
    McpServer server = docs_server();
    ASSERT_TRUE(chained_upsert_mcp_server(*db, server, std::nullopt, true));

    // Switched off for the Copilot CLI: the entry goes, its Copilot settings wait in the
    // options file; switched on again they come back.
    auto copilot_text = test::read_text(copilot());
    auto root = *parse_json(copilot_text);
    root["mcpServers"]["docs"]["timeout"] = 60000;
    test::write_text(copilot(), root.dump(2));
    auto off = chained_set_mcp_server_flag(*db, server, AppType::Copilot, false);
    ASSERT_TRUE(off) << off.error().display();
    ASSERT_TRUE(*off);
    EXPECT_FALSE((*off)->apps.copilot);
    EXPECT_FALSE(parse_json(test::read_text(copilot()))->at("mcpServers").contains("docs"));
    EXPECT_EQ(test::read_text(options()), R"({
  "docs": {
    "tools": [
      "*"
    ],
    "timeout": 60000
  }
})");
    ASSERT_TRUE(chained_set_mcp_server_flag(*db, **off, AppType::Copilot, true));
    EXPECT_EQ(parse_json(test::read_text(copilot()))->at("mcpServers").at("docs").at("timeout"), 60000);
    EXPECT_EQ(test::read_text(options()), "{}");

    // Kimi Code switched off in a save: its entry goes (it has no switched-off entries);
    // Antigravity keeps its entry switched off.
    McpServer saved = *stored("docs");
    McpServer changed = saved;
    changed.apps.kimi = false;
    changed.apps.agy = false;
    ASSERT_TRUE(chained_upsert_mcp_server(*db, changed, saved, true));
    EXPECT_FALSE(parse_json(test::read_text(kimi()))->at("mcpServers").contains("docs"));
    EXPECT_EQ(parse_json(test::read_text(agy()))->at("mcpServers").at("docs").at("disabled"), true);

    ASSERT_TRUE(chained_delete_mcp_server(*db, *stored("docs")));
    for (const auto& path : {mcode(), pi(), kimi(), omp(), copilot()})
        EXPECT_FALSE(parse_json(test::read_text(path))->at("mcpServers").contains("docs")) << path;
    EXPECT_TRUE(parse_json(test::read_text(agy()))->at("mcpServers").contains("docs")); // it was off there
    EXPECT_FALSE(stored("docs"));
}

// Every chained client's lock is held through the whole write, up to and after the row's
// commit, so no other writer of any of these files gets in between.
TEST_F(McpChain, EveryClientsLockIsHeldToTheLastStep) {
    std::vector<std::string> steps;
    std::vector<std::string> free_at;
    live::fault::set_step_hook([&](std::string_view step) {
        steps.emplace_back(step);
        for (auto* lock :
             {&clients::agy::agy_mcp_lock(), &clients::kimi::kimi_mcp_lock(), &clients::mcode::mcode_mcp_lock(),
              &clients::pi::pi_mcp_lock(), &clients::omp::omp_mcp_lock(), &clients::copilot::copilot_mcp_lock()})
            if (!clients::McpFileLockTestAccess::held(*lock)) free_at.push_back(std::string(step));
    });
    McpServer server = docs_server();
    ASSERT_TRUE(chained_upsert_mcp_server(*db, server, std::nullopt, true));
    ASSERT_TRUE(chained_delete_mcp_server(*db, *stored("docs")));
    live::fault::set_step_hook(nullptr);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), "committed");
    EXPECT_TRUE(free_at.empty()) << fmt::format("{}", fmt::join(free_at, ", "));
}

TEST_F(McpChain, RefusalsStopTheChainWithTheClientsOwnText) {
    // Pi refuses SSE, and a name it would take for an existing one.
    McpServer sse = docs_server();
    sse.server = {{"type", "sse"}, {"url", "https://example.com/sse"}};
    auto refused = chained_upsert_mcp_server(*db, sse, std::nullopt, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "MCP 校验失败: Pi 不支持 SSE 连接方式的 MCP 服务器，请改用 HTTP（streamable HTTP）");

    McpServer twin = docs_server();
    twin.id = "my-tools";
    refused = chained_upsert_mcp_server(*db, twin, std::nullopt, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "MCP 校验失败: Pi 把只差 - 和 _ 的服务器名视为同一个：my-tools 与已有的 my_tools 冲突");

    // A name with quotes or a path separator is data in the JSON files, refused by Pi.
    McpServer odd = docs_server();
    odd.id = "../\"x\"\n";
    refused = chained_upsert_mcp_server(*db, odd, std::nullopt, false);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("Pi 的 MCP 服务器名只能包含"), std::string::npos);
    mcp_apps_set_enabled(odd.apps, AppType::Pi, false);
    ASSERT_TRUE(chained_upsert_mcp_server(*db, odd, std::nullopt, false));
    EXPECT_TRUE(parse_json(test::read_text(agy()))->at("mcpServers").contains("../\"x\"\n"));

    // A poisoned lock refuses before anything is read.
    clients::McpFileLockTestAccess::poison(clients::kimi::kimi_mcp_lock());
    const auto before = snapshot();
    refused = chained_upsert_mcp_server(*db, docs_server(), std::nullopt, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "poisoned lock: another task failed inside");
    expect_files(before);
}

TEST_F(McpChain, NoChainedClientSavesTheRowAlone) {
    McpServer server = docs_server();
    server.apps = McpApps{};
    server.apps.claude = true;
    ASSERT_TRUE(chained_upsert_mcp_server(*db, server, std::nullopt, false));
    EXPECT_TRUE(stored("docs"));
}

// DeepSeek Harness takes every server into each profile's patch file, between Kimi Code and
// Oh My Pi in the chain: a profile file that does not parse, or that cannot be replaced once
// the earlier clients are written, leaves every file and the table as they were.
TEST_F(McpChain, AFailureInADeepSeekHarnessFilePutsEverythingBack) {
    const char* web_patch =
        "# web profile, by hand\n- name: \"@deepseek-ai/dsh-web-search\"   # search\n  config:\n    engine: ddg\n";
    McpServer server = docs_server();
    server.apps.dsh = true;
    struct Case {
        const char* what;
        const char* web_text;
        bool replace_fails;
    };
    for (const Case c : {Case{"unparsable", "- name: [unclosed\n", false}, Case{"not replaceable", web_patch, true}}) {
        SCOPED_TRACE(c.what);
        for (const auto& [file, text] : files) test::write_text(file, text);
        test::write_text(dsh("desktop"), "# desktop\n[]\n");
        fs::remove_all(dsh("web"));
        test::write_text(dsh("web"), c.web_text);
        files[dsh("desktop")] = "# desktop\n[]\n";
        files[dsh("web")] = c.web_text;
        reopen_db();
        const auto before = snapshot();
        // The hook runs during the save below, so what it changes outlives this block.
        bool planted = false;
        if (c.replace_fails) {
            // Once the first file is replaced, the web profile's file turns into a folder.
            live::fault::set_step_hook([&](std::string_view step) {
                if (step != "applied" || planted) return;
                planted = true;
                fs::remove(dsh("web"));
                fs::create_directory(dsh("web"));
            });
        }
        auto saved = chained_upsert_mcp_server(*db, server, std::nullopt, true);
        live::fault::set_step_hook(nullptr);
        ASSERT_FALSE(saved);
        if (c.replace_fails) {
            ASSERT_TRUE(fs::is_directory(dsh("web")));
            fs::remove(dsh("web"));
            test::write_text(dsh("web"), c.web_text);
        }
        expect_files(before);
        reopen_db();
        EXPECT_FALSE(stored("docs"));
        expect_nothing_pending();
        files.erase(dsh("desktop"));
        files.erase(dsh("web"));
    }
}

// The service around the chain. Oh My Pi keeps a switched-off entry; it follows a changed
// definition while the file still holds what the program wrote, and is left alone once the
// user changed it.
TEST_F(McpChain, OhMyPisSwitchedOffEntryFollowsAChangedDefinition) {
    McpServer server = docs_server();
    server.apps = McpApps{};
    server.apps.omp = true;
    ASSERT_TRUE(upsert_managed_mcp_server(*db, server));
    ASSERT_TRUE(set_managed_mcp_server_enabled(*db, "docs", AppType::Omp, false));
    auto omp_entry = [&] { return parse_json(test::read_text(omp()))->at("mcpServers").at("docs"); };
    ASSERT_EQ(omp_entry().at("enabled"), false);

    McpServer changed = *stored("docs");
    changed.server["args"] = Json::array({"-y", "@acme/docs-mcp@2"});
    ASSERT_TRUE(upsert_managed_mcp_server(*db, changed));
    EXPECT_EQ(omp_entry().at("args"), changed.server["args"]);
    EXPECT_EQ(omp_entry().at("enabled"), false);
    EXPECT_EQ(parse_json(test::read_text(omp()))->at("disabledServers"), Json::array({"old-one", "docs"}));

    auto root = *parse_json(test::read_text(omp()));
    root["mcpServers"]["docs"]["command"] = "bunx";
    test::write_text(omp(), root.dump(2) + "\n");
    const std::string users_omp = test::read_text(omp());
    McpServer again = changed;
    again.server["args"] = Json::array({"-y", "@acme/docs-mcp@3"});
    ASSERT_TRUE(upsert_managed_mcp_server(*db, again));
    EXPECT_EQ(test::read_text(omp()), users_omp);
    EXPECT_EQ(stored("docs")->server["args"], again.server["args"]);
}

// A delete takes away the entries Pi, Oh My Pi and Antigravity kept for the server switched
// off, but not one the user changed since (here Pi's).
TEST_F(McpChain, DeleteClearsTheEntriesKeptSwitchedOff) {
    McpServer server = docs_server();
    server.apps.mcode = server.apps.kimi = server.apps.copilot = false;
    ASSERT_TRUE(upsert_managed_mcp_server(*db, server));
    for (AppType app : {AppType::Pi, AppType::Omp, AppType::Agy})
        ASSERT_TRUE(set_managed_mcp_server_enabled(*db, "docs", app, false));
    auto root = *parse_json(test::read_text(pi()));
    ASSERT_EQ(root["mcpServers"]["docs"]["enabled"], false);
    root["mcpServers"]["docs"]["args"] = Json::array({"-y", "@acme/docs-mcp", "--mine"});
    test::write_text(pi(), root.dump(2));
    const std::string users_pi = test::read_text(pi());

    auto deleted = delete_managed_mcp_server(*db, "docs");
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(*deleted);
    EXPECT_EQ(test::read_text(pi()), users_pi);
    auto omp_root = *parse_json(test::read_text(omp()));
    EXPECT_FALSE(omp_root["mcpServers"].contains("docs"));
    EXPECT_EQ(omp_root["disabledServers"], Json::array({"old-one"}));
    auto agy_root = *parse_json(test::read_text(agy()));
    EXPECT_FALSE(agy_root["mcpServers"].contains("docs"));
    EXPECT_TRUE(agy_root["mcpServers"].contains("github"));
    EXPECT_FALSE(stored("docs"));
}

// Claude Desktop and OpenClaw take no MCP servers: each request says so in the debug log and
// touches neither a file nor the row.
TEST_F(McpChain, ClientsThatTakeNoServersOnlyLog) {
    ASSERT_TRUE(upsert_managed_mcp_server(*db, docs_server()));
    const auto before = snapshot();
    const auto row = stored("docs");
    test::TargetLogCapture log("quvix_lib::services::mcp");
    for (AppType app : {AppType::ClaudeDesktop, AppType::Openclaw}) {
        SCOPED_TRACE(app_type_as_str(app));
        EXPECT_TRUE(write_mcp_server_to_app(docs_server(), app));
        EXPECT_TRUE(remove_mcp_server_from_app("docs", app));
        EXPECT_TRUE(set_managed_mcp_server_enabled(*db, "docs", app, true));
        EXPECT_TRUE(get_mcp_servers_for_app(*db, app)->empty());
        EXPECT_TRUE(sync_all_mcp_to_app(*db, app));
    }
    EXPECT_TRUE(log.has("debug Claude Desktop 3P profiles do not use Quvix MCP sync, skipping"));
    EXPECT_TRUE(log.has("debug OpenClaw MCP support is still in development, skipping sync"));
    EXPECT_TRUE(log.has("debug OpenClaw MCP support is still in development, skipping remove"));
    expect_files(before);
    EXPECT_EQ(stored("docs"), row);
    // An unknown id switched off for a direct client touches nothing either.
    EXPECT_TRUE(set_managed_mcp_server_enabled(*db, "nobody", AppType::Codex, false));
    EXPECT_FALSE(fs::exists(home.path() / ".codex" / "config.toml"));
}

// A sync of a chained client writes the servers enabled there and leaves an entry of a stored
// server that is not enabled there as it is.
TEST_F(McpChain, ASyncOfAChainedClientLeavesServersNotEnabledThere) {
    McpServer theirs;
    theirs.id = theirs.name = "my_tools";
    theirs.server = {{"command", "other"}};
    ASSERT_TRUE(upsert_managed_mcp_server(*db, theirs));
    McpServer docs = docs_server();
    docs.apps = {};
    docs.apps.pi = true;
    ASSERT_TRUE(dao::upsert_mcp_server_row(*db, docs));
    ASSERT_TRUE(sync_all_mcp_to_app(*db, AppType::Pi));
    auto root = *parse_json(test::read_text(pi()));
    EXPECT_EQ(root["mcpServers"]["docs"]["command"], "npx");
    EXPECT_EQ(root["mcpServers"]["my_tools"]["command"], "uvx");
}

// The clean-up of an entry Oh My Pi kept switched off never stops a delete: a poisoned lock is
// a warning with the lock's own text.
TEST_F(McpChain, APoisonedLockDuringTheOhMyPiCleanUpIsOnlyAWarning) {
    clients::McpFileLockTestAccess::poison(clients::omp::omp_mcp_lock());
    const Json spec = docs_server().server;
    EXPECT_EQ(clients::omp::remove_disabled_omp_mcp_entry("docs", spec).error().display(),
              "poisoned lock: another task failed inside");
    test::TargetLogCapture log("quvix_lib::services::mcp");
    clients::client_module(AppType::Omp).mcp()->clean_up_switched_off_mcp_entry("docs", spec);
    EXPECT_TRUE(
        log.has("warning Cleaning disabled Oh My Pi MCP 'docs' failed: poisoned lock: another task failed inside"))
        << fmt::format("{}", fmt::join(log.lines(), "\n"));
    EXPECT_EQ(test::read_text(omp()), kChainOmp);
}

} // namespace
} // namespace quvix::services::mcp
