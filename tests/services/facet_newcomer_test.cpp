// A client the services have never heard of: a module whose facets say "MCP: yes, skills:
// managed, sessions: yes" takes the place of Claude Desktop (which has none of the three), and
// the MCP import, the skill resynchronisation and the session scan reach it with no other
// change, because every one of them derives its clients from the facets.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "clients/registry.h"
#include "services/mcp/mcp_import.h"
#include "services/session/session_registry.h"
#include "services/skill/placement.h"
#include "services/skill/skill_fixture.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

class NewcomerModule final : public clients::ClientModule,
                             public clients::McpTarget,
                             public clients::SkillsFolder,
                             public clients::SessionStore {
  public:
    explicit NewcomerModule(fs::path root) : m_root(std::move(root)) {}
    mutable std::atomic<int> mcp_imports{0};
    mutable std::atomic<int> scans{0};

    const clients::McpTarget* mcp() const override { return this; }
    const clients::SkillsFolder* skills() const override { return this; }
    const clients::SessionStore* sessions() const override { return this; }

    clients::McpFileGroup mcp_file_group() const override { return clients::McpFileGroup::Chained; }
    Result<void> write_mcp_server(const std::string&, const Json&) const override { return ok(); }
    Result<void> remove_mcp_server(const std::string&) const override { return ok(); }
    Result<std::size_t> import_mcp_servers(database::DatabaseHandle&) const override {
        ++mcp_imports;
        return std::size_t{2};
    }

    Result<fs::path> skills_dir() const override { return m_root / "skills"; }
    clients::SkillDirKind skill_dir_kind() const override { return clients::SkillDirKind::Managed; }

    std::string_view session_provider_id() const override { return "newcomer"; }
    std::vector<SessionListEntry> scan_sessions(bool&) const override {
        ++scans;
        SessionListEntry entry;
        entry.provider_id = "newcomer";
        entry.session_id = "first";
        entry.source_path = (m_root / "first.jsonl").string();
        return {entry};
    }
    Result<std::vector<SessionMessage>> load_session_messages(std::string_view) const override {
        return std::vector<SessionMessage>{};
    }

    AppType app() const override { return AppType::ClaudeDesktop; }
    std::string_view label() const override { return "Newcomer"; }
    std::string_view log_name() const override { return "Newcomer"; }
    bool additive() const override { return false; }
    Result<fs::path> config_dir() const override { return m_root; }
    Result<clients::FolderStatus> config_status() const override { return clients::FolderStatus{}; }

  private:
    fs::path m_root;
};

using services::skill::testing::SkillServiceTest;

TEST_F(SkillServiceTest, ANewcomerWithFacetsIsReachedByMcpImportSkillResyncAndSessionScan) {
    const fs::path root = home() / ".newcomer";
    const NewcomerModule newcomer(root);
    // What the resynchronisation of a managed folder takes away: a link into the store that no
    // installed skill accounts for.
    stored_skill("gone");
    fs::create_directories(root / "skills");
    fs::create_directory_symlink(store() / "gone", root / "skills" / "gone");

    {
        const clients::ScopedClientModule replaced(newcomer);

        auto imported = services::mcp::import_mcp_from_all_apps(db());
        ASSERT_TRUE(imported) << imported.error().display();
        EXPECT_EQ(newcomer.mcp_imports.load(), 1);
        EXPECT_EQ(*imported, 2u);

        const auto results = services::skill::resync_skills_to_all_apps(db());
        const auto reached =
            std::find_if(results.begin(), results.end(), [](const auto& r) { return r.app == "claude-desktop"; });
        ASSERT_NE(reached, results.end());
        EXPECT_TRUE(reached->ok) << reached->error.value_or("");
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / "skills" / "gone")));

        const auto scanned = services::session::scan_all_session_providers();
        EXPECT_EQ(newcomer.scans.load(), 1);
        EXPECT_TRUE(scanned.complete.count("newcomer"));
        EXPECT_TRUE(std::any_of(scanned.entries.begin(), scanned.entries.end(),
                                [](const SessionListEntry& e) { return e.provider_id == "newcomer"; }));
    }

    // Once the module is gone, the registry and the session list are the program's own again.
    EXPECT_EQ(clients::client_module(AppType::ClaudeDesktop).mcp(), nullptr);
    const auto& providers = services::session::session_providers();
    EXPECT_TRUE(std::none_of(providers.begin(), providers.end(), [](const auto& p) { return p.id == "newcomer"; }));
}

} // namespace
} // namespace quvix
