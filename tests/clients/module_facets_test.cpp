// A module states its facets once, in its list of bases, and the accessors follow; a client
// without provider facets is answered by a stand-in that refuses in that client's own name.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clients/dsh/dsh_account.h"
#include "clients/kimi/signin_files.h"
#include "clients/registry.h"
#include "clients/shared/mcp_rows.h"
#include "clients/test_origin_testing.h"
#include "config/paths.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

class SkillsOnlyModule final : public clients::ModuleWithFacets<SkillsOnlyModule>, public clients::SkillsFolder {
  public:
    explicit SkillsOnlyModule(std::string label) : m_label(std::move(label)) {}

    Result<fs::path> skills_dir() const override { return fs::path("skills"); }
    clients::SkillDirKind skill_dir_kind() const override { return clients::SkillDirKind::None; }

    AppType app() const override { return AppType::ClaudeDesktop; }
    std::string_view label() const override { return m_label; }
    std::string_view log_name() const override { return m_label; }
    bool additive() const override { return false; }
    Result<fs::path> config_dir() const override { return fs::path("."); }
    Result<clients::FolderStatus> config_status() const override { return clients::FolderStatus{}; }

  private:
    std::string m_label;
};

class McpAndTrayModule final : public clients::ModuleWithFacets<McpAndTrayModule>,
                               public clients::McpTarget,
                               public clients::SkillsFolder,
                               public clients::TrayTarget {
  public:
    clients::McpFileGroup mcp_file_group() const override { return clients::McpFileGroup::Direct; }
    Result<void> write_mcp_server(const std::string&, const Json&) const override { return ok(); }
    Result<void> remove_mcp_server(const std::string&) const override { return ok(); }
    Result<fs::path> skills_dir() const override { return fs::path("skills"); }
    clients::SkillDirKind skill_dir_kind() const override { return clients::SkillDirKind::Managed; }

    AppType app() const override { return AppType::Gemini; }
    std::string_view label() const override { return "McpAndTray"; }
    std::string_view log_name() const override { return "McpAndTray"; }
    bool additive() const override { return false; }
    Result<fs::path> config_dir() const override { return fs::path("."); }
    Result<clients::FolderStatus> config_status() const override { return clients::FolderStatus{}; }
};

TEST(ModuleFacets, TheAccessorsHandOutExactlyTheFacetsAModuleDerivesFrom) {
    const McpAndTrayModule module;
    const clients::ClientModule& client = module;
    EXPECT_EQ(client.mcp(), static_cast<const clients::McpTarget*>(&module));
    EXPECT_EQ(client.skills(), static_cast<const clients::SkillsFolder*>(&module));
    EXPECT_EQ(client.tray(), static_cast<const clients::TrayTarget*>(&module));
    EXPECT_EQ(client.provider_live(), nullptr);
    EXPECT_EQ(client.provider_workflow(), nullptr);
    EXPECT_EQ(client.prompt(), nullptr);
    EXPECT_EQ(client.sessions(), nullptr);
    EXPECT_EQ(client.usage(), nullptr);

    const SkillsOnlyModule skills_only("SkillsOnly");
    const clients::ClientModule& bare = skills_only;
    EXPECT_EQ(bare.skills(), static_cast<const clients::SkillsFolder*>(&skills_only));
    EXPECT_EQ(bare.mcp(), nullptr);
    EXPECT_EQ(bare.tray(), nullptr);
}

// A module that states its client as rows, over a folder the test names; the writer records
// what it was handed.
fs::path g_rows_folder;
std::vector<std::pair<std::string, std::optional<Json>>> g_rows_writes;

fs::path rows_folder() { return g_rows_folder; }
fs::path rows_status_file() { return g_rows_folder / "config.toml"; }
fs::path rows_mcp_file() { return g_rows_folder / "mcp.json"; }
Result<void> rows_sync(std::string_view id, const std::optional<Json>& spec) {
    g_rows_writes.emplace_back(std::string(id), spec);
    return ok();
}
Result<std::size_t> rows_import(database::DatabaseHandle&) { return std::size_t{0}; }

template <bool ShowsFile> class RowsModule final : public clients::ModuleWithFacets<RowsModule<ShowsFile>> {
  public:
    static constexpr clients::ModuleRows rows{
        .identity = {.app = AppType::Hermes,
                     .label = "Rows",
                     .log_name = "RowsLog",
                     .additive = true,
                     .config_dir = &clients::path_of<&rows_folder>,
                     .status_file = &clients::path_of<&rows_status_file>,
                     .status_shows_file = ShowsFile},
        .mcp = clients::McpRow{.group = clients::McpFileGroup::Chained,
                               .files = &clients::shared::mcp_files_of<&rows_mcp_file>,
                               .sync = &rows_sync,
                               .import = &rows_import},
        .prompt = clients::PromptRow{.max_content_bytes = 4, .too_long_message = "Too long for Rows"},
        .skills = clients::SkillsRow{.kind = clients::SkillDirKind::Native}};
};

// A row is a named field of the module's one record: a row under a wrong name does not compile,
// and a record the module names otherwise, or keeps private, is not taken for its rows (a module
// that does not answer its identity itself then does not compile either).
template <class Rows>
concept TakesTrayRow = requires {
    Rows{.tray = clients::TrayRecord{}};
};
template <class Rows>
concept TakesTraysRow = requires {
    Rows{.trays = clients::TrayRecord{}};
};
static_assert(TakesTrayRow<clients::ModuleRows>);
static_assert(!TakesTraysRow<clients::ModuleRows>);

struct MisnamedRows {
    static constexpr clients::ModuleRows row{};
};
class PrivateRows {
    static constexpr clients::ModuleRows rows{};
};
static_assert(clients::StatesRows<RowsModule<false>>);
static_assert(!clients::StatesRows<MisnamedRows>);
static_assert(!clients::StatesRows<PrivateRows>);

// What a row leaves out comes from the client's folder: the prompt file `AGENTS.md` and the
// skills folder `skills` in it, the display name from the log name, the folder shown for its
// status unless the row shows the file; one writer that takes the server's entry writes and removes.
TEST(ModuleFacets, RowsAreAnsweredByTheSharedFacetsWithTheClientsFolderForWhatTheyLeaveOut) {
    const test::TempDir dir("quvix-rows");
    g_rows_folder = dir.path();
    g_rows_writes.clear();
    const RowsModule<false> module;
    const clients::ClientModule& client = module;

    EXPECT_EQ(client.app(), AppType::Hermes);
    EXPECT_EQ(client.label(), "Rows");
    EXPECT_EQ(client.display_name(), "RowsLog");
    EXPECT_TRUE(client.additive());
    EXPECT_FALSE(client.holds_client_config_lock());
    EXPECT_EQ(client.config_dir(), dir.path());

    const std::string shown = config::path_to_text(dir.path());
    EXPECT_EQ(client.config_status(), (clients::FolderStatus{false, shown}));
    test::write_text(rows_status_file(), "");
    EXPECT_EQ(client.config_status(), (clients::FolderStatus{true, shown}));
    EXPECT_EQ(RowsModule<true>().config_status(),
              (clients::FolderStatus{true, config::path_to_text(rows_status_file())}));

    ASSERT_NE(client.prompt(), nullptr);
    EXPECT_EQ(client.prompt()->prompt_file_path(), dir.path() / "AGENTS.md");
    EXPECT_TRUE(client.prompt()->validate_prompt_content("four").has_value());
    const auto refused = client.prompt()->validate_prompt_content("fives");
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().display().find("Too long for Rows"), std::string::npos);
    EXPECT_FALSE(client.prompt()->lock_prompt_file().has_value());

    EXPECT_EQ(client.skills()->skills_dir(), dir.path() / "skills");
    EXPECT_EQ(client.skills()->skill_dir_kind(), clients::SkillDirKind::Native);

    const clients::McpTarget* mcp = client.mcp();
    ASSERT_NE(mcp, nullptr);
    EXPECT_EQ(mcp->mcp_file_group(), clients::McpFileGroup::Chained);
    EXPECT_EQ(mcp->mcp_files(), (std::vector<fs::path>{rows_mcp_file()}));
    EXPECT_EQ(mcp->mcp_chain_lock(), nullptr);
    ASSERT_TRUE(mcp->write_mcp_server("docs", Json{{"command", "x"}}).has_value());
    ASSERT_TRUE(mcp->remove_mcp_server("docs").has_value());
    EXPECT_EQ(g_rows_writes, (std::vector<std::pair<std::string, std::optional<Json>>>{{"docs", Json{{"command", "x"}}},
                                                                                       {"docs", std::nullopt}}));
}

// The stand-in belongs to the module in place when it is asked: a second module put in the
// same place is refused in its own name, not in that of one already gone.
TEST(ModuleFacets, AClientWithoutProviderFacetsIsRefusedInItsOwnName) {
    for (const char* label : {"First stand-in", "Second stand-in"}) {
        const SkillsOnlyModule module(label);
        const clients::ScopedClientModule scoped(module);
        const clients::ProviderLive& live = clients::provider_live_of(AppType::ClaudeDesktop);
        EXPECT_TRUE(live.live_files().empty()) << label;
        EXPECT_FALSE(live.imports_live_as_default()) << label;
        const auto holds = live.live_file_holds("any", true);
        ASSERT_TRUE(holds.has_value()) << label;
        EXPECT_FALSE(*holds) << label;

        const auto read = live.read_live_settings();
        ASSERT_FALSE(read.has_value()) << label;
        EXPECT_EQ(read.error().display(), std::string(label) + " live configuration writes are not supported yet");
        const auto valid = live.validate_settings(Provider{});
        ASSERT_FALSE(valid.has_value()) << label;
        EXPECT_EQ(valid.error().display(), std::string(label) + " live configuration writes are not supported yet");

        const clients::ProviderWorkflow& workflow = clients::provider_workflow_of(AppType::ClaudeDesktop);
        EXPECT_FALSE(workflow.policy().first_provider_becomes_current) << label;
    }
    // With the module gone, the client's own facets answer again.
    EXPECT_EQ(&clients::provider_live_of(AppType::ClaudeDesktop),
              clients::client_module(AppType::ClaudeDesktop).provider_live());
}

// The test build's start points the Kimi Code and DeepSeek sign-ins at the vendor stub: Kimi's mainland at the origin,
// its international region on 127.0.0.1 at the same port; both are put back when the scopes go, and Kimi is left alone
// for an origin without a port. Clients that point nothing answer null.
TEST(ModuleFacets, SignInsPointAtTheTestOriginForTheScopesLife) {
    const std::string origin = "https://localhost:4567";
    const auto kimi_before = clients::kimi::kimi_sign_in_settings();
    const std::string dsh_before = clients::dsh::dsh_platform_origin();
    {
        auto kimi = clients::point_sign_in_at_test_origin(AppType::Kimi, origin);
        auto dsh = clients::point_sign_in_at_test_origin(AppType::Dsh, origin);
        ASSERT_NE(kimi, nullptr);
        ASSERT_NE(dsh, nullptr);
        const auto pointed = clients::kimi::kimi_sign_in_settings();
        EXPECT_EQ(pointed.mainland_oauth_host, origin);
        EXPECT_EQ(pointed.mainland_api_origin, origin);
        EXPECT_EQ(pointed.global_oauth_host, "https://127.0.0.1:4567");
        EXPECT_EQ(pointed.global_api_origin, "https://127.0.0.1:4567");
        EXPECT_EQ(pointed.client_id, kimi_before.client_id);
        EXPECT_EQ(clients::dsh::dsh_platform_origin(), origin);
    }
    EXPECT_EQ(clients::kimi::kimi_sign_in_settings().mainland_oauth_host, kimi_before.mainland_oauth_host);
    EXPECT_EQ(clients::kimi::kimi_sign_in_settings().global_api_origin, kimi_before.global_api_origin);
    EXPECT_EQ(clients::dsh::dsh_platform_origin(), dsh_before);

    EXPECT_EQ(clients::point_sign_in_at_test_origin(AppType::Kimi, "not a url"), nullptr);
    EXPECT_EQ(clients::point_sign_in_at_test_origin(AppType::Codex, origin), nullptr);
}

} // namespace
} // namespace quvix
