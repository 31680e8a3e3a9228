// A module states its facets once, in its list of bases, and the accessors follow; a client
// without provider facets is answered by a stand-in that refuses in that client's own name.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "clients/dsh/dsh_account.h"
#include "clients/kimi/signin_files.h"
#include "clients/registry.h"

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

// The stand-in belongs to the module in place when it is asked: a second module put in the
// same place is refused in its own name, not in that of one already gone.
TEST(ModuleFacets, AClientWithoutProviderFacetsIsRefusedInItsOwnName) {
    for (const char* label : {"First stand-in", "Second stand-in"}) {
        const SkillsOnlyModule module(label);
        const clients::ScopedClientModule scoped(module);
        const clients::ProviderLive& live = clients::provider_live_of(AppType::ClaudeDesktop);
        EXPECT_TRUE(live.live_files().empty()) << label;
        EXPECT_FALSE(live.imports_live_as_default()) << label;
        const auto holds = live.live_has_provider("any");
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

// The test build's start points the Kimi Code and DeepSeek sign-ins at the vendor stub through
// their modules: Kimi's mainland at the origin, its international region on 127.0.0.1 at the
// same port; both are put back when the scopes go, and Kimi is left alone for an origin
// without a port. Clients that point nothing answer null.
TEST(ModuleFacets, SignInsPointAtTheTestOriginForTheScopesLife) {
    const std::string origin = "https://localhost:4567";
    const auto kimi_before = clients::kimi::kimi_sign_in_settings();
    const std::string dsh_before = clients::dsh::dsh_platform_origin();
    {
        auto kimi = clients::client_module(AppType::Kimi).point_sign_in_at_test_origin(origin);
        auto dsh = clients::client_module(AppType::Dsh).point_sign_in_at_test_origin(origin);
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

    EXPECT_EQ(clients::client_module(AppType::Kimi).point_sign_in_at_test_origin("not a url"), nullptr);
    EXPECT_EQ(clients::client_module(AppType::Codex).point_sign_in_at_test_origin(origin), nullptr);
}

} // namespace
} // namespace quvix
