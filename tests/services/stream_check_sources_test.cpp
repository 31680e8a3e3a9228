// The stream check's database-backed provider lookup.

#include <gtest/gtest.h>

#include "database/dao/providers.h"
#include "network/endpoints.h"
#include "services/stream_check_sources.h"
#include "shell/child_under_test.h"

namespace {

using namespace quvix;
using services::stream_check::DatabaseStreamCheckSources;

// The id doubles as the name. A null meta leaves the field as the record's default, which is how a
// provider without metadata is stored here; any other value goes through ProviderMeta::from_json.
database::dao::Provider provider(std::string id, Json settings, std::optional<std::string> category, Json meta) {
    database::dao::Provider p;
    p.id = std::move(id);
    p.name = p.id;
    p.settingsConfig = std::move(settings);
    p.category = std::move(category);
    if (!meta.is_null()) p.meta = database::dao::ProviderMeta::from_json(meta);
    return p;
}

TEST(StreamCheckSources, ReadsTheStoredProviderOfTheRightApp) {
    // Declared first, so it is destroyed last, after the database handle and the sources that use
    // it.
    test::shell::ScratchDir dir{"quvix-stream-sources"};
    auto db = database::open_main_database(dir.path());
    ASSERT_TRUE(db) << db.error().display();
    const Json settings{{"env", {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:9"}}}};
    // In the metadata record's own key order, as it is written back.
    const Json meta{{"isFullUrl", true}, {"providerType", "github_copilot"}};
    // Two rows go under claude and one under codex, so the lookups below can tell a wrong app from
    // an unknown id.
    ASSERT_TRUE(database::dao::upsert_provider_row(**db, "claude", provider("a", settings, "custom", meta),
                                                   database::dao::ReplaceEndpoints::No));
    ASSERT_TRUE(database::dao::upsert_provider_row(**db, "claude", provider("b", Json::object(), std::nullopt, nullptr),
                                                   database::dao::ReplaceEndpoints::No));
    ASSERT_TRUE(database::dao::upsert_provider_row(**db, "codex", provider("c", Json::object(), "official", nullptr),
                                                   database::dao::ReplaceEndpoints::No));

    DatabaseStreamCheckSources sources(*db);
    auto a = sources.find_provider(AppType::Claude, "a");
    // Two levels are checked: the outer result says that the lookup ran, the inner optional that a
    // row was found.
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->id, "a");
    EXPECT_EQ((*a)->category, "custom");
    EXPECT_EQ((*a)->settings_config, settings);
    EXPECT_EQ((*a)->meta, meta);

    // No category and no meta: an empty category and an empty meta object.
    auto b = sources.find_provider(AppType::Claude, "b");
    ASSERT_TRUE(b && *b);
    EXPECT_EQ((*b)->category, "");
    EXPECT_EQ((*b)->meta, Json::object());

    // Another app's provider, or an unknown id, is not found.
    auto other = sources.find_provider(AppType::Claude, "c");
    // A miss is a successful result holding an empty optional, not an error.
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
    auto none = sources.find_provider(AppType::Codex, "a");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // The provider's own settings name a loopback address, yet the endpoint returned is the
    // vendor's base address.
    EXPECT_EQ(sources.copilot_api_endpoint(**a), network::vendor_endpoints().copilot_api_base);
}

TEST(StreamCheckSources, RefusedDatabaseFailsClearly) {
    // A null database handle is accepted at construction; the error appears only when a provider
    // is looked up.
    DatabaseStreamCheckSources sources(nullptr);
    auto found = sources.find_provider(AppType::Claude, "a");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), AppError::Kind::Database);
    // The command fails with that error rather than claiming the provider is missing.
    auto checked = services::stream_check::stream_check_provider(sources, AppType::Claude, "a");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().display(), "数据库错误: 数据库未打开");
}

} // namespace
