#include "clients/grokbuild/grokbuild_projection.h"

#include <fmt/format.h>

#include "live/live_test_support.h"

using namespace quvix;
using namespace quvix::live;
using namespace quvix::clients::grokbuild;

namespace {

Json grok_fragment(std::string text) { return Json{{"config", std::move(text)}}; }

// A model table that passes the configuration check.
std::string model_table_text(const std::string& name, const std::string& model = "m", const std::string& extra = "") {
    return fmt::format("[model.{}]\nmodel = \"{}\"\nbase_url = \"https://{}\"\nname = \"{}\"\napi_key = \"k\"\n"
                       "api_backend = \"openai\"\ncontext_window = 1000\n{}",
                       name, model, name, name, extra);
}

const char* kMarker = "RJDSB_TDPZOWF";

} // namespace

TEST(GrokBuildProjection, ChoosesTheModelTable) {
    std::string two =
        "[models]\ndefault = \" b \"\n" + model_table_text("a", "x") + model_table_text("b", "y", "# mine\n");
    auto b = parse_grokbuild_provider_config(grok_fragment(two), false);
    ASSERT_TRUE(b) << b.error().display();
    EXPECT_EQ(b->name, "b");
    EXPECT_EQ(format::toml::toml_item_canonical_text(format::toml::Item(b->table)),
              "[v]\nmodel = \"y\"\nbase_url = \"https://b\"\nname = \"b\"\napi_key = \"k\"\napi_backend = "
              "\"openai\"\ncontext_window = 1000");
    auto ambiguous = parse_grokbuild_provider_config(
        grok_fragment("[models]\ndefault = \"c\"\n" + model_table_text("a") + model_table_text("b")), false);
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error().key(), "provider.grokbuild.default_model.ambiguous");
    EXPECT_NE(ambiguous.error().text().find("（a、b）"), std::string::npos);
    EXPECT_NE(ambiguous.error().english().find("(a, b)"), std::string::npos);
    // One table wins even when models.default names another.
    auto single =
        parse_grokbuild_provider_config(grok_fragment("[models]\ndefault = \"c\"\n" + model_table_text("a")), false);
    ASSERT_TRUE(single) << single.error().display();
    EXPECT_EQ(single->name, "a");
    EXPECT_TRUE(parse_grokbuild_provider_config(Json::object(), true)->official);
    // A name that needs quoting survives the check of the chosen table.
    std::string dotted = "[model.\"x.ai 4\"]\nmodel = \"m\"\nbase_url = \"https://x\"\nname = \"X\"\nenv_key = \"K\"\n"
                         "api_backend = \"openai\"\ncontext_window = 1\n";
    auto quoted = parse_grokbuild_provider_config(grok_fragment("[models]\ndefault = \"x.ai 4\"\n" + dotted), false);
    ASSERT_TRUE(quoted) << quoted.error().display();
    EXPECT_EQ(quoted->name, "x.ai 4");
}

TEST(GrokBuildProjection, RefusesFragments) {
    struct Case {
        Json settings;
        const char* key;
    };
    const Case cases[] = {
        {Json::object(), "provider.grokbuild.config.missing"},
        {Json{{"config", 5}}, "provider.grokbuild.config.missing"},
        {Json::array(), "provider.grokbuild.config.missing"},
        {grok_fragment("[model\n"), "provider.grokbuild.config.invalid_toml"},
        {grok_fragment("model = \"s\""), "provider.grokbuild.model.missing"},
        {grok_fragment("[model.a]\nx = 1\n"), "provider.grokbuild.field.missing"},
        // The chosen table alone is checked as a whole configuration.
        {grok_fragment("[model.a]\nmodel = \"m\"\nbase_url = \"u\"\nname = \"n\"\napi_key = \"k\"\n"
                       "api_backend = \"b\"\ncontext_window = 0\n"),
         "provider.grokbuild.context_window.invalid"},
        {grok_fragment("[model.a]\nmodel = \"m\"\nbase_url = \"u\"\nname = \"n\"\napi_backend = \"b\"\n"
                       "context_window = 1\n"),
         "provider.grokbuild.credentials.missing"},
    };
    for (const auto& c : cases) {
        auto r = parse_grokbuild_provider_config(c.settings, false);
        ASSERT_FALSE(r) << c.settings.dump();
        EXPECT_EQ(r.error().key(), c.key) << c.settings.dump() << " " << r.error().display();
    }
    auto invalid = parse_grokbuild_provider_config(grok_fragment("[model\n"), false);
    EXPECT_TRUE(invalid.error().text().starts_with("Grok Build config.toml 格式错误: ")) << invalid.error().text();
    EXPECT_NE(invalid.error().english().find("at line 1"), std::string::npos) << invalid.error().english();
}

TEST(GrokBuildProjection, ReplacesApplicationTablesAndKeepsTheUsers) {
    const char* live = "[models]\ndefault = \"old\"   # picked by the app\nsession_summary = \"mine\"\n\n"
                       "[model.mine]\nmodel = \"m\"\napi_key = \"real\"\n\n"
                       "[model.old]\nmodel = \"o\"\n\n"
                       "[model.proxied]\napi_key = \"RJDSB_TDPZOWF\"\n\n"
                       "[mcp_servers.x]\ncommand = \"y\"\n";
    auto config = parse_grokbuild_provider_config(grok_fragment(model_table_text("new", "n")), false);
    ASSERT_TRUE(config) << config.error().display();
    auto doc = format::parse_toml_document("c.toml", std::string(live));
    ASSERT_TRUE(project_grokbuild_config(new_grokbuild_projection(*config, {"old"}, kMarker), "c.toml", *doc));
    EXPECT_EQ(*format::render_toml_document("c.toml", *doc),
              "[models]\ndefault = \"new\"   # picked by the app\nsession_summary = \"mine\"\n\n"
              "[model.mine]\nmodel = \"m\"\napi_key = \"real\"\n\n" +
                  model_table_text("new", "n") + "\n[mcp_servers.x]\ncommand = \"y\"\n");

    // A summary naming a removed table follows the new model.
    auto summary = format::parse_toml_document("c.toml", std::string("[models]\nsession_summary = \"old\"\n"));
    ASSERT_TRUE(project_grokbuild_config(new_grokbuild_projection(*config, {"old"}, kMarker), "c.toml", *summary));
    EXPECT_EQ(summary->render(),
              "[models]\nsession_summary = \"new\"\ndefault = \"new\"\n\n" + model_table_text("new", "n"));

    auto bad = format::parse_toml_document("c.toml", std::string("model = 1\n"));
    EXPECT_FALSE(project_grokbuild_config(new_grokbuild_projection(*config, {}, kMarker), "c.toml", *bad));
    auto models_string = format::parse_toml_document("c.toml", std::string("models = \"x\"\n"));
    auto shape = project_grokbuild_config(new_grokbuild_projection(*config, {}, kMarker), "c.toml", *models_string);
    ASSERT_FALSE(shape);
    EXPECT_EQ(shape.error(), format::LiveError::shape("c.toml", {"models"}, "表"));
}

TEST(GrokBuildProjection, MarkerTablesGoUnlessTheyAreTheProvidersOwn) {
    auto config = parse_grokbuild_provider_config(grok_fragment(model_table_text("own")), false);
    ASSERT_TRUE(config);
    // An existing `own` table (with a comment above its header) is replaced in place; the
    // inline marker table of the user goes.
    auto doc = format::parse_toml_document("c.toml", std::string("[models]\ndefault = \"own\"\n\n# keep me\n"
                                                                 "[model.own]\napi_key = \"RJDSB_TDPZOWF\"\n\n"
                                                                 "[model]\nother = { api_key = \"RJDSB_TDPZOWF\" }\n"
                                                                 "[tail]\nx = 1\n"));
    ASSERT_TRUE(project_grokbuild_config(new_grokbuild_projection(*config, {}, kMarker), "c.toml", *doc));
    std::string out = doc->render();
    EXPECT_EQ(out.find("other"), std::string::npos) << out;
    EXPECT_NE(out.find("# keep me\n[model.own]\nmodel = \"m\""), std::string::npos) << out;
    EXPECT_LT(out.find("[model.own]"), out.find("[tail]")) << out;
}

TEST(GrokBuildProjection, OfficialRemovesWhatTheApplicationPlaced) {
    GrokBuildProviderConfig official{true, {}, {}};
    auto doc = format::parse_toml_document(
        "c.toml",
        std::string("[models]\ndefault = \"app\"\nsession_summary = \"app\"\n\n[model.app]\nmodel = \"a\"\n"));
    ASSERT_TRUE(project_grokbuild_config(new_grokbuild_projection(official, {"app"}, kMarker), "c.toml", *doc));
    EXPECT_EQ(doc->render(), "");

    auto kept = format::parse_toml_document("c.toml",
                                            std::string("[models]\ndefault = \"app\"\nsession_summary = \"mine\"\n\n"
                                                        "[model.app]\nmodel = \"a\"\n\n[model.mine]\nmodel = \"b\"\n"));
    ASSERT_TRUE(project_grokbuild_config(new_grokbuild_projection(official, {"app"}, kMarker), "c.toml", *kept));
    EXPECT_EQ(kept->render(), "[models]\nsession_summary = \"mine\"\n\n[model.mine]\nmodel = \"b\"\n");
}

using GrokBuildLiveWrite = live::test::TempHome;

TEST_F(GrokBuildLiveWrite, PreviousTables) {
    const auto dir = engine_dir();
    struct Case {
        std::optional<GrokBuildProviderRef> previous;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {GrokBuildProviderRef{grok_fragment(model_table_text("a")), true}, {}},
        {GrokBuildProviderRef{grok_fragment(model_table_text("a")), false}, {"a"}},
        // Settings the parser refuses still name their default.
        {GrokBuildProviderRef{grok_fragment("[models]\ndefault = \" d \"\n"), false}, {"d"}},
        {GrokBuildProviderRef{grok_fragment("[models\n"), false}, {}},
        {GrokBuildProviderRef{Json::object(), false}, {}},
    };
    for (const auto& c : cases) {
        auto r = previous_grokbuild_model_tables(dir, c.previous);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.expected) << (c.previous ? c.previous->settings.dump() : "none");
    }
    // Once the journal has a record it alone decides, even when it is empty.
    ASSERT_TRUE(record_live_written_state(dir, "grokbuild", PendingTarget{std::nullopt, Written{}, Json::object()}));
    EXPECT_EQ(*previous_grokbuild_model_tables(dir, GrokBuildProviderRef{grok_fragment(model_table_text("a")), false}),
              std::vector<std::string>{});
}

TEST_F(GrokBuildLiveWrite, JournalRemembersTheTablesItPlaced) {
    std::string path = (root() / ".grok" / "config.toml").string();
    write(path, "[model.mine]\nmodel = \"m\"\n");
    std::vector<std::string> current;
    LiveCommitServices services{[&](const std::string& app, const std::string& id) -> Result<void> {
        current.push_back(app + ":" + id);
        return {};
    }};
    GrokBuildProviderRef first{grok_fragment(model_table_text("one", "1")), false};
    GrokBuildProviderRef second{grok_fragment(model_table_text("two", "2")), false};
    ASSERT_TRUE(apply_grokbuild_provider_live(services, engine_dir(), path, "switch", std::nullopt, first, "p1"));
    EXPECT_EQ((*load_written_record(engine_dir(), "grokbuild"))->tables, std::vector<std::string>{"one"});
    // The previous provider is not given: the journal alone tells that `one` is the application's.
    ASSERT_TRUE(apply_grokbuild_provider_live(services, engine_dir(), path, "switch", std::nullopt, second, "p2"));
    EXPECT_EQ(*read(path), "[model.mine]\nmodel = \"m\"\n\n" + model_table_text("two", "2") +
                               "\n[models]\ndefault = \"two\"\nsession_summary = \"two\"\n");
    EXPECT_EQ((*load_written_record(engine_dir(), "grokbuild"))->tables, std::vector<std::string>{"two"});
    EXPECT_EQ(current, (std::vector<std::string>{"grokbuild:p1", "grokbuild:p2"}));

    // The official provider leaves only the user's table and an empty record behind.
    ASSERT_TRUE(apply_grokbuild_provider_live(services, engine_dir(), path, "apply", std::nullopt,
                                              GrokBuildProviderRef{Json::object(), true}, std::nullopt));
    EXPECT_EQ(*read(path), "[model.mine]\nmodel = \"m\"\n");
    EXPECT_EQ((*load_written_record(engine_dir(), "grokbuild"))->tables, std::vector<std::string>{});
    EXPECT_EQ(current.size(), 2u);
}

TEST_F(GrokBuildLiveWrite, RefusalsTouchNothing) {
    std::string path = (root() / ".grok" / "config.toml").string();
    LiveCommitServices services{[](const std::string&, const std::string&) -> Result<void> { return {}; }};
    auto refused = apply_grokbuild_provider_live(services, engine_dir(), path, "switch", std::nullopt,
                                                 GrokBuildProviderRef{grok_fragment("[model.a]\n"), false}, "p");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(engine_dir() / "live-state.json"));

    // A live file whose `model` is no table fails and stays as it was.
    write(path, "model = \"x\"\n");
    auto shape = apply_grokbuild_provider_live(services, engine_dir(), path, "switch", std::nullopt,
                                               GrokBuildProviderRef{grok_fragment(model_table_text("a")), false}, "p");
    ASSERT_FALSE(shape);
    EXPECT_EQ(*read(path), "model = \"x\"\n");
}
