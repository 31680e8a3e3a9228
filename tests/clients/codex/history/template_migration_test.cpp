#include "clients/codex/history/template_migration.h"

#include <gmock/gmock.h>

#include "database/dao/providers.h"
#include "database/database.h"
#include "format/toml/toml_document.h"
#include "history_fixture.h"
#include "records/provider.h"
#include "settings/store.h"

namespace quvix::clients::codex::history::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The keys and values a rewritten template holds, independent of where the moved entry sits.
struct Shape {
    std::optional<std::string> top;
    std::map<std::string, std::string> provider_names; // model_providers.<key>.name
    std::map<std::string, std::string> profiles;       // profiles.<key>.model_provider
    bool operator==(const Shape&) const = default;
};

Shape shape_of(const std::string& text) {
    Shape shape;
    auto doc = format::toml::Document::parse(text, nullptr);
    EXPECT_TRUE(doc.has_value()) << text;
    if (!doc) return shape;
    auto str = [](const format::toml::Item* item) -> std::string {
        return item && item->is_value() ? item->value->as_string().value_or("?") : "?";
    };
    if (auto* top = doc->root().get("model_provider")) shape.top = str(top);
    if (auto* providers = doc->root().get("model_providers"))
        for (const auto& e : providers->table_like()->entries)
            shape.provider_names[e.key] = str(e.item.table_like()->get("name"));
    if (auto* profiles = doc->root().get("profiles"))
        for (const auto& e : profiles->table_like()->entries)
            shape.profiles[e.key] = str(e.item.table_like()->get("model_provider"));
    return shape;
}

TEST(ProviderTemplateRewrite, MovesTheReferencedEntryToCustom) {
    struct Case {
        const char* name;
        std::string before;
        std::optional<Shape> after; // none: left alone
    };
    const Case cases[] = {
        {"top-level provider and its profile",
         "model_provider = \"aihubmix\" # route\n[model_providers.aihubmix]\nname = \"AiHubMix\"\nbase_url = \"u\"\n"
         "[profiles.fast]\nmodel_provider = \"aihubmix\"\n",
         Shape{"custom", {{"custom", "AiHubMix"}}, {{"fast", "custom"}}}},
        {"only a profile, no custom table",
         "[model_providers.deepseek]\nname = \"DS\"\n[profiles.p]\nmodel_provider = \"deepseek\"\n",
         Shape{std::nullopt, {{"custom", "DS"}}, {{"p", "custom"}}}},
        {"only a profile, custom table present",
         "[model_providers.custom]\nname = \"C\"\n[model_providers.deepseek]\nname = \"DS\"\n"
         "[profiles.p]\nmodel_provider = \"deepseek\"\n",
         Shape{std::nullopt, {{"custom", "C"}, {"deepseek", "DS"}}, {{"p", "custom"}}}},
        {"two ids: the smaller one moves, both profiles follow",
         "[model_providers.openrouter]\nname = \"OR\"\n[model_providers.deepseek]\nname = \"DS\"\n"
         "[profiles.a]\nmodel_provider = \"openrouter\"\n[profiles.b]\nmodel_provider = \"deepseek\"\n",
         Shape{std::nullopt, {{"openrouter", "OR"}, {"custom", "DS"}}, {{"a", "custom"}, {"b", "custom"}}}},
        {"inline profile",
         "model_provider = \"kimi\"\n[model_providers.kimi]\nname = \"K\"\n"
         "[profiles]\nq = { model_provider = \"kimi\" }\n",
         Shape{"custom", {{"custom", "K"}}, {{"q", "custom"}}}},
        {"no known id", "model_provider = \"mine\"\n[model_providers.mine]\nname = \"M\"\n", std::nullopt},
        {"known id without its table", "model_provider = \"kimi\"\n", std::nullopt},
        {"profile names the id with spaces, custom exists",
         "[model_providers.custom]\nname = \"C\"\n[model_providers.kimi]\nname = \"K\"\n"
         "[profiles.p]\nmodel_provider = \" kimi \"\n",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rewritten = rewrite_codex_provider_template(c.before);
        ASSERT_TRUE(rewritten.has_value()) << rewritten.error().display();
        ASSERT_EQ(rewritten->has_value(), c.after.has_value()) << rewritten->value_or("");
        if (c.after) {
            EXPECT_EQ(shape_of(**rewritten), *c.after) << **rewritten;
        }
    }
    // The comment beside the rewritten value stays.
    auto kept = rewrite_codex_provider_template("model_provider = \"aihubmix\" # route\n"
                                                "[model_providers.aihubmix]\nname = \"A\"\n");
    ASSERT_TRUE(kept && *kept);
    EXPECT_THAT(**kept, HasSubstr("model_provider = \"custom\" # route\n"));

    auto bad = rewrite_codex_provider_template("model_provider = ");
    ASSERT_FALSE(bad.has_value());
    EXPECT_THAT(bad.error().display(), StartsWith("Invalid Codex config.toml: "));
}

TEST(ProviderTemplateRewrite, BackupNames) {
    const std::string plain = provider_template_backup_name("aihubmix");
    EXPECT_TRUE(plain.ends_with("-aihubmix.settings_config.json")) << plain;
    EXPECT_EQ(plain.find('-'), 16u);
    EXPECT_TRUE(provider_template_backup_name("a/b").ends_with("-a_b.settings_config.json"));
    EXPECT_TRUE(provider_template_backup_name("中转").ends_with("-__.settings_config.json"));
    EXPECT_TRUE(provider_template_backup_name("").ends_with("-provider.settings_config.json"));
    // Ids that sanitize alike still get their own file.
    EXPECT_NE(provider_template_backup_name("a/b"), provider_template_backup_name("a:b"));
}

class ProviderTemplateMigration : public HistoryTest {
  protected:
    void SetUp() override {
        HistoryTest::SetUp();
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_db = *opened;
    }
    void add(const std::string& id, const std::string& config, std::optional<std::string> category = std::nullopt,
             std::optional<std::string> provider_type = std::nullopt) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = Json{{"auth", Json{{"OPENAI_API_KEY", "sk-" + id}}}, {"config", config}};
        p.category = std::move(category);
        if (provider_type) {
            p.meta = ProviderMeta{};
            p.meta->providerType = provider_type;
        }
        ASSERT_TRUE(database::dao::upsert_provider_row(*m_db, "codex", p, database::dao::ReplaceEndpoints::No));
    }
    std::string stored_config(const std::string& id) {
        auto p = database::dao::query_provider_by_id(*m_db, id, "codex");
        return p && *p ? (*p)->settingsConfig.value("config", "") : "";
    }
    database::SharedDatabase m_db;
};

TEST_F(ProviderTemplateMigration, RewritesThirdPartyTemplatesWithPrivateBackups) {
    const std::string mix = "model_provider = \"aihubmix\"\n[model_providers.aihubmix]\nname = \"A\"\n";
    add("mix/1", mix);
    add("official-one", mix, "official");
    add("codex-official", mix);
    add("oauth", mix, std::nullopt, "codex_oauth");
    add("blank", "   ");
    add("plain", "model = \"gpt\"\n");

    auto outcome = run_codex_provider_template_migration(*m_db);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    EXPECT_EQ(outcome->migrated_provider_ids, std::vector<std::string>{"mix/1"});
    EXPECT_EQ(shape_of(stored_config("mix/1")).top, "custom");
    for (const char* untouched : {"official-one", "codex-official", "oauth"}) EXPECT_EQ(stored_config(untouched), mix);

    const fs::path set_root = backups() / "codex-history-provider-migration-v1";
    ASSERT_EQ(count_entries(set_root), 1u);
    const fs::path file =
        fs::directory_iterator(set_root)->path() / "providers" / provider_template_backup_name("mix/1");
    auto backup = parse_json(read_text(file));
    ASSERT_TRUE(backup.has_value());
    EXPECT_EQ((*backup)["providerId"], "mix/1");
    EXPECT_EQ((*backup)["settingsConfig"]["config"], mix);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << "the copy holds an API key";

    auto record = settings::read_settings_snapshot().local_migrations->codex_provider_template_v1;
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->migrated_provider_ids, outcome->migrated_provider_ids);
    auto again = run_codex_provider_template_migration(*m_db);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->skip_reason, "already_migrated");
}

TEST_F(ProviderTemplateMigration, ABrokenTemplateStopsTheRunWithoutARecord) {
    add("a-mix", "model_provider = \"aihubmix\"\n[model_providers.aihubmix]\nname = \"A\"\n");
    add("b-broken", "model_provider = ");
    auto outcome = run_codex_provider_template_migration(*m_db);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_THAT(outcome.error().display(), StartsWith("Invalid Codex config.toml: "));
    EXPECT_EQ(shape_of(stored_config("a-mix")).top, "custom"); // handled before the failure
    auto markers = settings::read_settings_snapshot().local_migrations;
    EXPECT_FALSE(markers && markers->codex_provider_template_v1);
}

} // namespace
} // namespace quvix::clients::codex::history::test
