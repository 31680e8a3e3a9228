// Applying an official Claude card bound to a stored account switches Claude Code's default
// sign-in through the account store: B's sign-in moves into the default location, A's into
// A's folder, and a card that is not bound leaves both where they are.

#include <gtest/gtest.h>

#include <fstream>

#include "app/app_state.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/claude/accounts/account_dirs.h"
#include "clients/claude/accounts/account_store.h"
#include "clients/claude/claude_official.h"
#include "clients/claude/signin/account_store.h"
#include "clients/claude/signin/official_signin.h"
#include "clients/claude/signin/snapshot_state.h"
#include "database/current_provider.h"
#include "database/dao/providers.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::clients::claude::signin {
namespace {

namespace fs = std::filesystem;
namespace cca = clients::claude::accounts;
using cca::AccountData;
using cca::StoreFile;

void put_official_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
Json official_file_json(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return *parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
}
std::string official_signin(const std::string& who) {
    return R"({"claudeAiOauth":{"refreshToken":"rt-)" + who + R"("},"organizationUuid":"org"})";
}
std::string official_identity(const std::string& who) {
    return R"({"oauthAccount":{"accountUuid":")" + who + R"(","organizationUuid":"org"}})";
}

class ClaudeOfficialAccountSwitch : public ::testing::Test {
  protected:
    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
    std::shared_ptr<app::AppState> state;
    fs::path dir_a = cca::claude_account_config_dir(home.data_dir(), std::string(32, 'a'));
    fs::path dir_b = cca::claude_account_config_dir(home.data_dir(), std::string(32, 'b'));

    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened);
        state = std::make_shared<app::AppState>();
        state->db = *opened;
        app.manage(state);
        install_claude_account_signin();

        put_official_file(home.path() / ".claude" / ".credentials.json", official_signin("a"));
        put_official_file(home.path() / ".claude.json", official_identity("a"));
        put_official_file(dir_a / ".claude.json", official_identity("a"));
        put_official_file(dir_b / ".claude.json", official_identity("b"));
        put_official_file(dir_b / ".credentials.json", official_signin("b"));
        StoreFile store;
        store.accounts["a:org"] = AccountData{std::string(32, 'a'), {}, {}, {}, {}, 1};
        store.accounts["b:org"] = AccountData{std::string(32, 'b'), {}, {}, {}, {}, 2};
        ASSERT_TRUE(::quvix::clients::claude::signin::save_claude_accounts_changed(home.data_dir(), store));
        add_card("official-b", "b:org");
        add_card("relay", std::nullopt);
    }
    void TearDown() override { clients::claude::set_claude_account_signin(std::nullopt); }

    void add_card(const std::string& id, std::optional<std::string> account) {
        Provider p;
        p.id = id;
        p.name = id;
        p.category = account ? "official" : "custom";
        p.settingsConfig = {{"env", {{"ANTHROPIC_MODEL", "model-" + id}}}};
        if (account) {
            ProviderMeta meta;
            meta.authBinding = AuthBinding{AuthBindingSource::ManagedAccount, "claude_official", *account};
            p.meta = meta;
        }
        ASSERT_TRUE(database::dao::upsert_provider_row(*state->db, "claude", p, database::dao::ReplaceEndpoints::No));
    }
    std::string default_token() {
        return official_file_json(home.path() / ".claude" / ".credentials.json")["claudeAiOauth"]["refreshToken"];
    }
};

TEST_F(ClaudeOfficialAccountSwitch, ApplyingABoundCardMovesTheSignIns) {
    auto relay = test::call_command(table, app, "switch_provider", Json{{"app", "claude"}, {"id", "relay"}});
    ASSERT_TRUE(relay.first) << relay.second.dump();
    EXPECT_EQ(default_token(), "rt-a");

    auto switched = test::call_command(table, app, "switch_provider", Json{{"app", "claude"}, {"id", "official-b"}});
    ASSERT_TRUE(switched.first) << switched.second.dump();
    EXPECT_EQ(default_token(), "rt-b");
    EXPECT_EQ(official_file_json(home.path() / ".claude.json")["oauthAccount"]["accountUuid"], "b");
    EXPECT_EQ(official_file_json(dir_a / ".credentials.json")["claudeAiOauth"]["refreshToken"], "rt-a");
    EXPECT_FALSE(fs::exists(dir_b / ".credentials.json"));
    const auto journal = read_claude_account_snapshot(home.data_dir()).journal;
    EXPECT_TRUE(!journal || journal->step == ClaudeSwitchStep::Done) << "a settled switch leaves nothing unfinished";
}

} // namespace
} // namespace quvix::clients::claude::signin
