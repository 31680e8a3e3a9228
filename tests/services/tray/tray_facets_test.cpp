// The tray shows the clients whose modules give them a tray entry and reads their sign-in rules
// from that entry: a module put in another client's place is shown, or dropped, with no change
// to the tray itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "clients/registry.h"
#include "services/tray/tray_model.h"
#include "services/tray/tray_quota.h"

namespace quvix::services::tray {
namespace {

namespace fs = std::filesystem;

// A client with a tray entry whose own sign-in binds providers of type "own_sign_in".
class TrayNewcomer final : public clients::ModuleWithFacets<TrayNewcomer>,
                           public clients::SkillsFolder,
                           public clients::TrayTarget {
  public:
    explicit TrayNewcomer(AppType app) : m_app(app) {}

    bool counts_as_official(const Provider& p) const override { return is_own(p); }
    std::optional<std::string> sign_in_account(const Provider& p) const override {
        if (!is_own(p)) return std::nullopt;
        return std::string("acct-1");
    }
    bool offers_group(std::string_view name) const override { return name.find("other") == std::string_view::npos; }

    Result<fs::path> skills_dir() const override { return fs::path("skills"); }
    clients::SkillDirKind skill_dir_kind() const override { return clients::SkillDirKind::None; }
    AppType app() const override { return m_app; }
    std::string_view label() const override { return "Tray newcomer"; }
    std::string_view log_name() const override { return "TrayNewcomer"; }
    bool additive() const override { return false; }
    Result<fs::path> config_dir() const override { return fs::path("."); }
    Result<clients::FolderStatus> config_status() const override { return clients::FolderStatus{}; }

  private:
    static bool is_own(const Provider& p) { return p.meta && p.meta->providerType == "own_sign_in"; }
    AppType m_app;
};

// The same client without a tray entry.
class NoTrayModule final : public clients::ModuleWithFacets<NoTrayModule>, public clients::SkillsFolder {
  public:
    Result<fs::path> skills_dir() const override { return fs::path("skills"); }
    clients::SkillDirKind skill_dir_kind() const override { return clients::SkillDirKind::None; }
    AppType app() const override { return AppType::Gemini; }
    std::string_view label() const override { return "No tray"; }
    std::string_view log_name() const override { return "NoTray"; }
    bool additive() const override { return false; }
    Result<fs::path> config_dir() const override { return fs::path("."); }
    Result<clients::FolderStatus> config_status() const override { return clients::FolderStatus{}; }
};

Provider provider_of_type(std::string type, std::string name = "p") {
    Provider p;
    p.id = name;
    p.name = std::move(name);
    ProviderMeta meta;
    meta.providerType = std::move(type);
    p.meta = meta;
    return p;
}

TEST(TrayFacets, TheTrayShowsExactlyTheClientsWithATrayEntryInDeclarationOrder) {
    const std::vector<AppType> shipped = {AppType::Claude, AppType::ClaudeDesktop, AppType::Codex, AppType::Gemini,
                                          AppType::Grokbuild};
    EXPECT_EQ(tray_apps(), shipped);
    {
        const TrayNewcomer newcomer(AppType::Hermes);
        const clients::ScopedClientModule scoped(newcomer);
        const std::vector<AppType> with_newcomer = {AppType::Claude, AppType::ClaudeDesktop, AppType::Codex,
                                                    AppType::Gemini, AppType::Grokbuild,     AppType::Hermes};
        EXPECT_EQ(tray_apps(), with_newcomer);
    }
    {
        const NoTrayModule without;
        const clients::ScopedClientModule scoped(without);
        const std::vector<AppType> without_gemini = {AppType::Claude, AppType::ClaudeDesktop, AppType::Codex,
                                                     AppType::Grokbuild};
        EXPECT_EQ(tray_apps(), without_gemini);
    }
    EXPECT_EQ(tray_apps(), shipped);
}

TEST(TrayFacets, OfficialProvidersAccountsAndGroupsFollowTheClientsTrayEntry) {
    const TrayNewcomer newcomer(AppType::Hermes);
    const clients::ScopedClientModule scoped(newcomer);
    const Provider own = provider_of_type("own_sign_in");
    const Provider foreign = provider_of_type("custom");

    EXPECT_TRUE(is_official_tray_provider(AppType::Hermes, own));
    EXPECT_FALSE(is_official_tray_provider(AppType::Hermes, foreign));
    // The same provider is not official for a client whose entry does not say so.
    EXPECT_FALSE(is_official_tray_provider(AppType::Gemini, own));

    const TrayQuotaSource source = tray_quota_source_of(AppType::Hermes, own);
    EXPECT_EQ(source.kind, TrayQuotaSource::Kind::CodexAccount);
    EXPECT_EQ(source.account_id, "acct-1");
    EXPECT_EQ(tray_quota_source_of(AppType::Hermes, foreign).kind, TrayQuotaSource::Kind::None);
    EXPECT_FALSE(claude_official_account_of(AppType::Hermes, own)) << "the entry names no saved-account sign-in";

    auto group = [](std::string name) {
        Provider p = provider_of_type("quvix_group", name);
        p.meta->quvixGroupName = name;
        return std::pair<std::string, Provider>{name, p};
    };
    const auto offered = tray_group_providers(AppType::Hermes, {group("Main"), group("For other tools")});
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered.front().first, "Main");
    EXPECT_EQ(tray_group_providers(AppType::Gemini, {group("Main"), group("For other tools")}).size(), 2u);
}

} // namespace
} // namespace quvix::services::tray
