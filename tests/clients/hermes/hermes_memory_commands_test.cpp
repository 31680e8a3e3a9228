// Hermes' memory panel through the dispatcher and the `mcp_servers` section operations, on a
// user's `config.yaml` full of their own settings: the limits and switches as Hermes reads
// them, the memory files, and every byte outside the edited section kept.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/hermes/hermes_config.h"
#include "clients/hermes/hermes_memory.h"
#include "clients/hermes/mcp.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

const std::string kHmUser = "# Hermes, tuned by hand\n"
                            "defaults: &defaults {timeout: 30, retries: 2}\n"
                            "terminal:\n"
                            "  <<: *defaults\n"
                            "  backend: 'local'   # keep quoting\n";

class HermesMemoryPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        m_env.set("HERMES_HOME", (m_home.path() / "hermes-home").string());
        ASSERT_TRUE(settings::reload_settings_from_disk());
    }
    fs::path config() const { return m_home.path() / "hermes-home" / "config.yaml"; }
    fs::path memories() const { return m_home.path() / "hermes-home" / "memories"; }
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    Json ok(const std::string& name, Json args = Json::object()) {
        auto [good, value] = call(name, args);
        EXPECT_TRUE(good) << name << " " << args.dump() << " -> " << value.dump();
        return value;
    }
    Json section(const char* name) {
        auto doc = clients::hermes::load_hermes_config();
        EXPECT_TRUE(doc) << doc.error().display();
        return doc && doc->contains(name) ? (*doc)[name] : Json();
    }

    test::TempHome m_home;
    test::ScopedEnv m_env;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(HermesMemoryPanel, LimitsAndSwitchesAsHermesReadsThem) {
    EXPECT_EQ(ok("get_hermes_memory_limits").dump(),
              R"({"memory":2200,"user":1375,"memoryEnabled":true,"userEnabled":true})");
    struct Case {
        const char* memory_section;
        std::uint64_t memory_limit;
        bool memory_enabled;
    };
    const std::vector<Case> cases = {
        {"memory:\n  memory_char_limit: -5\n", 2200, true},
        {"memory:\n  memory_char_limit: 1.5\n", 2200, true},
        {"memory:\n  memory_char_limit: '300'\n", 2200, true},
        {"memory:\n  memory_char_limit: 0\n  memory_enabled: false\n", 0, false},
        {"memory:\n  memory_enabled: 'false'\n", 2200, true},
        {"memory: off-for-now\n", 2200, true},
    };
    for (const auto& c : cases) {
        test::write_text(config(), kHmUser + c.memory_section);
        Json limits = ok("get_hermes_memory_limits");
        EXPECT_EQ(limits["memory"], c.memory_limit) << c.memory_section;
        EXPECT_EQ(limits["memoryEnabled"], c.memory_enabled) << c.memory_section;
        EXPECT_EQ(limits["user"], 1375u);
    }
}

TEST_F(HermesMemoryPanel, SwitchIsWrittenAsItsOwnSectionOnly) {
    test::write_text(config(), kHmUser);
    Json first = ok("set_hermes_memory_enabled", {{"kind", "user"}, {"enabled", false}});
    EXPECT_TRUE(first.contains("backupPath")) << first;
    const std::string text = test::read_text(config());
    EXPECT_TRUE(text.starts_with(kHmUser)) << text;
    EXPECT_EQ(section("memory"), (Json{{"user_profile_enabled", false}}));
    EXPECT_FALSE(ok("get_hermes_memory_limits")["userEnabled"].get<bool>());

    EXPECT_EQ(ok("set_hermes_memory_enabled", {{"kind", "user"}, {"enabled", false}}), Json::object());
    EXPECT_EQ(test::read_text(config()), text);

    // A section that is not a mapping gives way to one holding only the switch.
    test::write_text(config(), kHmUser + "memory: whatever\n");
    ok("set_hermes_memory_enabled", {{"kind", {{"memory", nullptr}}}, {"enabled", false}});
    EXPECT_EQ(section("memory"), (Json{{"memory_enabled", false}}));
    EXPECT_TRUE(test::read_text(config()).starts_with(kHmUser));
}

TEST_F(HermesMemoryPanel, MemoryFilesAreReadAndWrittenWhole) {
    EXPECT_EQ(ok("get_hermes_memory", {{"kind", "memory"}}), "");
    ok("set_hermes_memory", {{"kind", "user"}, {"content", "我喜欢简短的回答\n- tabs, not spaces\n"}});
    EXPECT_EQ(test::read_text(memories() / "USER.md"), "我喜欢简短的回答\n- tabs, not spaces\n");
    EXPECT_EQ(ok("get_hermes_memory", {{"kind", {{"user", nullptr}}}}), "我喜欢简短的回答\n- tabs, not spaces\n");
    EXPECT_FALSE(fs::exists(memories() / "MEMORY.md"));

    test::write_text(memories() / "MEMORY.md", std::string("bad \xff byte"));
    auto [good, value] = call("get_hermes_memory", {{"kind", "memory"}});
    EXPECT_FALSE(good);
    EXPECT_NE(value.get<std::string>().find("MEMORY.md"), std::string::npos) << value;

    for (const Json& kind : {Json("User"), Json("profile"), Json(""), Json(1), Json{{"user", 1}},
                             Json{{"user", nullptr}, {"memory", nullptr}}}) {
        auto [bad, text] = call("set_hermes_memory", {{"kind", kind}, {"content", "x"}});
        EXPECT_FALSE(bad) << kind;
        EXPECT_NE(text.get<std::string>().find("kind"), std::string::npos) << text;
    }
    EXPECT_EQ(test::read_text(memories() / "USER.md"), "我喜欢简短的回答\n- tabs, not spaces\n");

    // A link left pointing nowhere is a missing file, not a failed read.
    fs::remove(memories() / "MEMORY.md");
    fs::create_symlink(memories() / "gone.md", memories() / "MEMORY.md");
    EXPECT_EQ(ok("get_hermes_memory", {{"kind", "memory"}}), "");
}

// Without HERMES_HOME the memories are where Hermes keeps them on this system (`~/.hermes`),
// not in the data folder, which Hermes never reads here.
TEST_F(HermesMemoryPanel, DefaultHomeIsTheOneHermesUses) {
    m_env.unset("HERMES_HOME");
    m_env.set("XDG_DATA_HOME", (m_home.path() / "xdg-data").string());
    const fs::path own = m_home.path() / ".hermes" / "memories";
    test::write_text(own / "MEMORY.md", "- the user deploys on Fridays\n");
    test::write_text(m_home.path() / "xdg-data" / "hermes" / "memories" / "MEMORY.md", "stale\n");
    EXPECT_EQ(ok("get_hermes_memory", {{"kind", "memory"}}), "- the user deploys on Fridays\n");
    ok("set_hermes_memory", {{"kind", "user"}, {"content", "prefers short answers\n"}});
    EXPECT_EQ(test::read_text(own / "USER.md"), "prefers short answers\n");
    EXPECT_FALSE(fs::exists(m_home.path() / ".local" / "share" / "hermes"));
    EXPECT_FALSE(fs::exists(m_home.path() / "xdg-data" / "hermes" / "memories" / "USER.md"));
}

TEST_F(HermesMemoryPanel, McpServerRewriteKeepsTheUsersHermesSettings) {
    test::write_text(config(), kHmUser + "mcp_servers:\n"
                                         "  files:\n"
                                         "    command: fs-mcp\n"
                                         "    enabled: false\n"
                                         "    timeout: 120\n"
                                         "    note: old\n"
                                         "  web: {url: 'http://127.0.0.1:9'}\n");
    EXPECT_EQ(section("mcp_servers").size(), 2u);

    Json spec = {{"command", "fs-mcp2"}, {"enabled", true}, {"timeout", 5}, {"args", Json::array({"-v"})}};
    auto upsert = clients::hermes::upsert_hermes_mcp_server("files", spec);
    ASSERT_TRUE(upsert) << upsert.error().display();
    Json servers = section("mcp_servers");
    EXPECT_EQ(servers["files"].dump(), R"({"enabled":false,"timeout":120,"command":"fs-mcp2","args":["-v"]})");
    EXPECT_EQ(servers.begin().key(), "files");
    EXPECT_TRUE(test::read_text(config()).starts_with(kHmUser));

    ASSERT_TRUE(clients::hermes::upsert_hermes_mcp_server("new", Json{{"url", "http://127.0.0.1:7"}}));
    ASSERT_TRUE(clients::hermes::remove_hermes_mcp_server("files"));
    servers = section("mcp_servers");
    std::vector<std::string> keys;
    for (auto it = servers.begin(); it != servers.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"web", "new"})); // the others keep their places
    EXPECT_TRUE(test::read_text(config()).starts_with(kHmUser));

    // Taking a server out of a file that has no `mcp_servers` leaves the file byte for byte.
    test::write_text(config(), kHmUser);
    ASSERT_TRUE(clients::hermes::remove_hermes_mcp_server("ghost"));
    EXPECT_EQ(test::read_text(config()), kHmUser);
}

TEST_F(HermesMemoryPanel, BrokenConfigIsReportedAndNotWritten) {
    const std::string broken = kHmUser + "memory: [unclosed\n";
    test::write_text(config(), broken);
    auto [good, value] = call("set_hermes_memory_enabled", {{"kind", "memory"}, {"enabled", false}});
    EXPECT_FALSE(good);
    EXPECT_FALSE(call("get_hermes_memory_limits").first);
    EXPECT_FALSE(clients::hermes::upsert_hermes_mcp_server("a", Json{{"command", "x"}}));
    EXPECT_FALSE(clients::hermes::remove_hermes_mcp_server("a"));
    EXPECT_EQ(test::read_text(config()), broken);
}

} // namespace
} // namespace quvix
