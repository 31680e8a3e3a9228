// A client's own sign-in reaches the quota service and the tray only through its module: the
// the reader of its subscription quota and the saved accounts its official providers are bound
// to. A module planted in another client's place, reading its quota itself, has that quota
// read, cached and shown, and its rows named after its accounts, with no change to either
// service.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "clients/registry.h"
#include "services/provider/usage/subscription_quota.h"
#include "services/tray/tray_model.h"
#include "services/tray/tray_quota_refresh.h"
#include "tray_fixture.h"

namespace quvix::services::tray {
namespace {

namespace fs = std::filesystem;
using provider::usage::get_subscription_quota_for_tool;

// A client whose tool keeps a subscription that `read` reads, and whose official providers are
// bound to saved accounts of the sign-in "planted_accounts".
class PlantedSignInClient final : public clients::ModuleWithFacets<PlantedSignInClient>,
                                  public clients::SkillsFolder,
                                  public clients::SignInQuota,
                                  public clients::TrayTarget {
  public:
    using Read = std::function<std::expected<SubscriptionQuota, std::string>()>;
    explicit PlantedSignInClient(Read read) : m_read(std::move(read)) {}

    std::expected<SubscriptionQuota, std::string> read_sign_in_quota() const override { return m_read(); }
    std::optional<std::string_view> official_account_sign_in() const override { return "planted_accounts"; }
    std::map<std::string, std::string> official_account_labels(const fs::path&) const override {
        return {{"acc-1", "me@planted.example"}};
    }

    Result<fs::path> skills_dir() const override { return fs::path("skills"); }
    clients::SkillDirKind skill_dir_kind() const override { return clients::SkillDirKind::None; }
    AppType app() const override { return AppType::Hermes; }
    std::string_view label() const override { return "Planted"; }
    std::string_view log_name() const override { return "Planted"; }
    bool additive() const override { return false; }
    Result<fs::path> config_dir() const override { return fs::path("."); }
    Result<clients::FolderStatus> config_status() const override { return clients::FolderStatus{}; }

  private:
    Read m_read;
};

SubscriptionQuota planted_quota() {
    SubscriptionQuota q;
    q.tool = "hermes";
    q.success = true;
    q.tiers.push_back({"five_hour", 25, {}, {}, {}});
    return q;
}

TEST(SignInQuotaFacet, TheShippedClientsWithASubscriptionReadTheirOwn) {
    std::set<AppType> with_reader;
    for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::sign_in_quota))
        with_reader.insert(module->app());
    EXPECT_EQ(with_reader,
              (std::set<AppType>{AppType::Claude, AppType::Codex, AppType::Gemini, AppType::Grokbuild, AppType::Agy}));
    // A client without a reader, and a name that is no client, find no quota.
    EXPECT_EQ(get_subscription_quota_for_tool("hermes")->credentialStatus, CredentialStatus::NotFound);
    EXPECT_EQ(get_subscription_quota_for_tool("nothing")->tool, "nothing");
}

class TraySignInFacets : public test_support::TrayTest {};

TEST_F(TraySignInFacets, APlantedClientsReaderAndAccountsRouteTheQuotaAndTheTray) {
    int reads = 0;
    {
        const PlantedSignInClient planted([&reads] {
            ++reads;
            return std::expected<SubscriptionQuota, std::string>(planted_quota());
        });
        const clients::ScopedClientModule scoped(planted);

        auto answer = get_subscription_quota_for_tool("hermes");
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->success);
        EXPECT_EQ(reads, 1);

        // The tray's refresh of the tool's subscription reads it through the same reader and
        // shows it from the cache. The refresh it schedules afterwards runs on an application
        // of its own, finished before the planted module goes.
        {
            app::Application refreshing{events, 1, 1};
            refreshing.manage(state);
            refresh_tray_app_quota(refreshing, {TrayQuotaSource::Kind::ToolSubscription, {}}, AppType::Hermes, "p");
        }
        EXPECT_EQ(reads, 2);
        const UsageCacheTrayView view(state->usage_cache);
        EXPECT_EQ(cached_tray_quota_lines(view, AppType::Hermes, "p", {TrayQuotaSource::Kind::ToolSubscription, {}},
                                          tray_texts_of("en", false)),
                  TrayQuota::of_lines({{"5-hour 75% left", {}, 75, "5-hour", {}}}));

        // Official rows bound to the client's saved accounts: named after the account the
        // module labels, their quota read as that account's.
        auto bound = [](std::string account) {
            return [account](Provider& p) {
                p.category = "official";
                p.meta = ProviderMeta{};
                p.meta->authBinding = AuthBinding{AuthBindingSource::ManagedAccount, "planted_accounts", account};
            };
        };
        add(AppType::Hermes, "k1", "Official", bound("acc-1"));
        add(AppType::Hermes, "k2", "Official", bound("acc-2"));
        EXPECT_EQ(tray_quota_source_of(AppType::Hermes, added[0]),
                  (TrayQuotaSource{TrayQuotaSource::Kind::ClaudeAccount, "acc-1"}));
        auto model = build_tray_model(app, *state, tray_texts_of("en", false));
        ASSERT_TRUE(model) << model.error().display();
        const TrayAppEntry* entry = nullptr;
        for (const auto& e : model->entries)
            if (e.app == AppType::Hermes) entry = &e;
        ASSERT_NE(entry, nullptr) << "a client with a tray entry is shown";
        ASSERT_EQ(entry->providers.size(), 2u);
        EXPECT_EQ(entry->providers[0].detail, "me@planted.example");
        EXPECT_EQ(entry->providers[1].detail, std::nullopt) << "an account the module does not label";
    }
    // Without the module the client has no reader again.
    EXPECT_EQ(get_subscription_quota_for_tool("hermes")->credentialStatus, CredentialStatus::NotFound);
    EXPECT_EQ(reads, 2);
}

TEST_F(TraySignInFacets, AReadersErrorReachesTheCallerAsItIs) {
    const PlantedSignInClient planted(
        [] { return std::expected<SubscriptionQuota, std::string>(std::unexpected("Network error: refused")); });
    const clients::ScopedClientModule scoped(planted);
    auto answer = get_subscription_quota_for_tool("hermes");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Network error: refused");
}

} // namespace
} // namespace quvix::services::tray
