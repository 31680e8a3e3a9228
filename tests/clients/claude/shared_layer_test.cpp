// The Claude accounts' shared layer: folders linked into the main configuration, settings and
// MCP servers merged so that what the user changed inside an account survives, and the store
// that names the accounts.

#include "clients/claude/accounts/shared_layer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "clients/claude/accounts/account_store.h"
#include "clients/claude/signin/account_store.h"
#include "core/codec/json.h"
#include "platform/fs.h"
#include "services/mcp/mcp_service.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::claude::accounts {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLocalId = "0123456789abcdef0123456789abcdef";

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
Json read_json(const fs::path& path) { return *parse_json(read(path)); }

class SharedLayer : public ::testing::Test {
  protected:
    test::TempHome home;
    fs::path main_dir = home.path() / ".claude";
    fs::path main_state = home.path() / ".claude.json";
    fs::path account_dir = home.data_dir() / "claude-accounts" / kLocalId;
    fs::path config_dir = account_dir / "config";
    SharedLayerSource source{main_dir, main_state};

    void SetUp() override { fs::create_directories(config_dir); }
    void mirror() { ASSERT_TRUE(mirror_claude_shared_layer(source, config_dir, account_dir)); }
    void store_account(const std::string& local_id) {
        StoreFile store;
        store.accounts["acct:org"] =
            AccountData{local_id, "a@example.com", std::nullopt, "max", std::nullopt, 1700000000};
        ASSERT_TRUE(::quvix::clients::claude::signin::save_claude_accounts_changed(home.data_dir(), store));
    }
};

TEST_F(SharedLayer, AFreshAccountLinksEveryFolderImportsTheMemoryAndTakesTheSharedSettings) {
    write(main_dir / "settings.json", R"({"theme":"dark","model":"opus","apiKeyHelper":"x",
        "env":{"ANTHROPIC_AUTH_TOKEN":"sk-secret","CLAUDE_CONFIG_DIR":"/elsewhere","MY_FLAG":"1"},"permissions":{"allow":[]}})");
    mirror();
    for (const char* name : {"skills", "commands", "agents", "output-styles", "plugins", "rules", "workflows",
                             "projects", "file-history", "todos", "plans"}) {
        EXPECT_TRUE(fs::is_directory(main_dir / name)) << name;
        ASSERT_TRUE(platform::is_directory_link(config_dir / name)) << name;
        EXPECT_EQ(*platform::read_directory_link(config_dir / name), main_dir / name);
    }
    EXPECT_EQ(read(config_dir / "CLAUDE.md"), "@" + (main_dir / "CLAUDE.md").string() + "\n");
    // Provider-owned settings and a provider's key stay out of every account.
    Json settings = read_json(config_dir / "settings.json");
    EXPECT_EQ(settings, *parse_json(R"({"theme":"dark","env":{"MY_FLAG":"1"},"permissions":{"allow":[]}})"));
    EXPECT_EQ(read(config_dir / "settings.json").back(), '\n');
    EXPECT_FALSE(fs::exists(config_dir / ".claude.json"));
    Json state = read_json(account_dir / ".mirror-state.json");
    EXPECT_EQ(state["settings"], settings);
    EXPECT_EQ(state["mcp"], Json::array());
}

TEST_F(SharedLayer, AFolderWithContentStaysAndALinkElsewhereIsReplaced) {
    write(config_dir / "skills" / "mine" / "SKILL.md", "mine");
    fs::create_directories(home.path() / "other");
    ASSERT_TRUE(platform::create_directory_link(home.path() / "other", config_dir / "commands"));
    write(config_dir / "CLAUDE.md", "my own notes\n");
    test::TargetLogCapture log("quvix_lib::services::claude_account::shared");
    mirror();
    EXPECT_FALSE(platform::is_directory_link(config_dir / "skills"));
    EXPECT_TRUE(fs::exists(config_dir / "skills" / "mine" / "SKILL.md"));
    EXPECT_TRUE(log.has("warning [ClaudeAccount] " + (config_dir / "skills").string() + " 已是有内容的目录，不共享"));
    EXPECT_EQ(*platform::read_directory_link(config_dir / "commands"), main_dir / "commands");
    EXPECT_TRUE(fs::is_directory(home.path() / "other"));
    EXPECT_EQ(read(config_dir / "CLAUDE.md"), "my own notes\n");
}

TEST_F(SharedLayer, SettingsKeepWhatTheUserChangedUnlessTheMainChangedItToo) {
    struct Case {
        const char* name;
        int main_before, account_now, main_now, expected;
    };
    const Case cases[] = {
        {"main changed", 1, 1, 2, 2},
        {"account changed", 1, 3, 1, 3},
        {"both changed: main wins", 1, 3, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(account_dir / ".mirror-state.json");
        fs::remove(config_dir / "settings.json");
        write(main_dir / "settings.json", fmt::format(R"({{"k":{},"cleanupPeriodDays":30}})", c.main_before));
        mirror();
        write(config_dir / "settings.json",
              fmt::format(R"({{"k":{},"cleanupPeriodDays":7,"apiKeyHelper":"mine","own":true}})", c.account_now));
        write(main_dir / "settings.json", fmt::format(R"({{"k":{},"cleanupPeriodDays":30}})", c.main_now));
        mirror();
        Json settings = read_json(config_dir / "settings.json");
        EXPECT_EQ(settings["k"], c.expected);
        EXPECT_EQ(settings["cleanupPeriodDays"], 30);
        EXPECT_EQ(settings["apiKeyHelper"], "mine");
        EXPECT_EQ(settings["own"], true);
    }
    // A mirrored `env` the account never edited goes when the main settings drop it; the
    // configuration-folder variables never reach the account, even typed into it.
    write(main_dir / "settings.json", R"({"env":{"A":"1"}})");
    mirror();
    write(main_dir / "settings.json", R"({})");
    mirror();
    EXPECT_FALSE(read_json(config_dir / "settings.json").contains("env"));
    write(config_dir / "settings.json", R"({"env":{"CLAUDE_CONFIG_DIR":"/x","B":"2"}})");
    mirror();
    EXPECT_EQ(read_json(config_dir / "settings.json")["env"], *parse_json(R"({"B":"2"})"));
}

TEST_F(SharedLayer, McpServersFollowTheMainFileAndTheAccountsOwnStay) {
    write(main_state, R"({"mcpServers":{"a":{"command":"a"},"b":{"command":"b"}},"theme":"light",
                          "hasCompletedOnboarding":true})");
    write(config_dir / ".claude.json", R"({"hasCompletedOnboarding":false,"mcpServers":{"mine":{"command":"m"}}})");
    mirror();
    Json account = read_json(config_dir / ".claude.json");
    EXPECT_EQ(account["mcpServers"],
              *parse_json(R"({"mine":{"command":"m"},"a":{"command":"a"},"b":{"command":"b"}})"));
    EXPECT_EQ(account["hasCompletedOnboarding"], false);
    EXPECT_EQ(account["theme"], "light");
    EXPECT_EQ(read_json(account_dir / ".mirror-state.json")["mcp"], *parse_json(R"(["a","b"])"));

    write(main_state, R"({"mcpServers":{"b":{"command":"b2"}}})");
    mirror();
    EXPECT_EQ(read_json(config_dir / ".claude.json")["mcpServers"],
              *parse_json(R"({"mine":{"command":"m"},"b":{"command":"b2"}})"));
}

TEST_F(SharedLayer, UnreadableFilesSkipTheirStepAndLoseNothing) {
    write(main_dir / "settings.json", "{broken");
    write(config_dir / "settings.json", R"({"own":1})");
    write(config_dir / ".claude.json", "\xff\xfe not text");
    write(account_dir / ".mirror-state.json", R"({"settings":{"x":1},"settings":{"y":2},"mcp":[]})");
    // The account's own memory in another encoding: the user's, kept byte for byte.
    write(config_dir / "CLAUDE.md", "notes \xe9t\xe9\n");
    mirror();
    EXPECT_EQ(read(config_dir / "CLAUDE.md"), "notes \xe9t\xe9\n");
    EXPECT_EQ(read(config_dir / "settings.json"), R"({"own":1})");
    EXPECT_EQ(read(config_dir / ".claude.json"), "\xff\xfe not text");
    // The state with a repeated key counted as none; the settings step was skipped.
    EXPECT_EQ(read_json(account_dir / ".mirror-state.json")["settings"], nullptr);
    EXPECT_EQ(read_json_file_lenient(main_dir / "settings.json"), std::nullopt);
    write(main_dir / "bom.json", "\xEF\xBB\xBF  \n");
    EXPECT_EQ(read_json_file_lenient(main_dir / "bom.json"), Json::object());
}

TEST_F(SharedLayer, EveryStoredAccountWithAValidIdIsMirroredAfterAClaudeMcpWrite) {
    store_account(kLocalId);
    StoreFile store = load_claude_accounts(home.data_dir());
    StoreFile bad = store;
    bad.accounts["evil:org"] = AccountData{"../../outside", {}, {}, {}, {}, 1};
    ASSERT_TRUE(::quvix::clients::claude::signin::save_claude_accounts_changed(home.data_dir(), bad));
    write(config_dir / ".claude.json", "{}");
    fs::create_directories(main_dir); // Claude Code is installed
    McpServer server;
    server.id = "fetch";
    server.name = "fetch";
    server.server = *parse_json(R"({"type":"stdio","command":"uvx","args":["mcp-server-fetch"]})");
    ASSERT_TRUE(services::mcp::write_mcp_server_to_app(server, AppType::Claude));
    EXPECT_EQ(read_json(config_dir / ".claude.json")["mcpServers"]["fetch"]["command"], "uvx");
    EXPECT_FALSE(fs::exists(home.data_dir() / "outside"));
    ASSERT_TRUE(services::mcp::remove_mcp_server_from_app("fetch", AppType::Claude));
    EXPECT_FALSE(read_json(config_dir / ".claude.json")["mcpServers"].contains("fetch"));
}

TEST(ClaudeAccountStore, DamagedStoresReadAsEmptyAndKeysKeepTheirOrder) {
    test::TempHome home;
    test::TargetLogCapture log("quvix_lib::services::claude_account");
    EXPECT_EQ(load_claude_accounts(home.data_dir()), StoreFile{});
    write(claude_accounts_path(home.data_dir()), R"({"accounts":{"k":{"localId":"x"}}})");
    EXPECT_EQ(load_claude_accounts(home.data_dir()), StoreFile{});
    EXPECT_EQ(log.lines().size(), 1u);
    StoreFile store;
    store.accounts["b"] = AccountData{"id-b", std::nullopt, "Org", std::nullopt, std::nullopt, 5};
    store.accounts["a"] = AccountData{"id-a", {}, {}, {}, {}, 4};
    ASSERT_TRUE(::quvix::clients::claude::signin::save_claude_accounts_changed(home.data_dir(), store));
    EXPECT_EQ(
        read(claude_accounts_path(home.data_dir())),
        "{\n  \"version\": 0,\n  \"accounts\": {\n    \"a\": {\n      \"localId\": \"id-a\",\n      \"addedAt\": 4\n"
        "    },\n    \"b\": {\n      \"localId\": \"id-b\",\n      \"orgName\": \"Org\",\n      \"addedAt\": 5\n    "
        "}\n  }\n}");
    EXPECT_EQ(load_claude_accounts(home.data_dir()), store);
    EXPECT_TRUE(is_valid_claude_local_id(kLocalId));
    EXPECT_FALSE(is_valid_claude_local_id("0123456789ABCDEF0123456789abcdef"));
}

} // namespace
} // namespace quvix::clients::claude::accounts
