/*
 * Follows a provider's stored config text on its way to the live TOML file: the text is parsed
 * into one named model table, that table is projected into a document among the user's own tables,
 * and a live commit writes the file and records which tables it placed. The first two tests work
 * on text in memory. The last runs in a temporary home, because each switch depends on the file
 * and the record the switch before it left on disk.
 */
#include "live/project/grokbuild_projection.h"

#include "../live_test_support.h"

using namespace quvix;
using namespace quvix::live;
using namespace quvix::live::grokbuild;

namespace {

Json fragment(std::string text) { return Json{{"config", std::move(text)}}; }

} // namespace

TEST(GrokBuildProjection, ChoosesTheModelTable) {
    // The padded default " b " still selects model.b, and the canonical text leaves out the
    // trailing comment.
    const char* two = "[models]\ndefault = \" b \"\n[model.a]\nmodel = \"x\"\n[model.b]\nmodel = \"y\"  # mine\n";
    auto b = parse_grokbuild_provider_config(fragment(two), false);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->name, "b");
    EXPECT_EQ(toml_item_canonical_text(toml::Item(b->table)), "[v]\nmodel = \"y\"");
    // The default matches neither table and two candidates leave no single choice, so parsing
    // fails and names both in each language.
    auto ambiguous = parse_grokbuild_provider_config(
        fragment("[models]\ndefault = \"c\"\n[model.a]\nx = 1\n[model.b]\nx = 2\n"), false);
    ASSERT_FALSE(ambiguous);
    EXPECT_NE(ambiguous.error().text().find("（a、b）"), std::string::npos);
    EXPECT_NE(ambiguous.error().english().find("(a, b)"), std::string::npos);
    // A lone table is taken even though the default names a table that does not exist.
    EXPECT_EQ(parse_grokbuild_provider_config(fragment("[models]\ndefault = \"c\"\n[model.a]\nx = 1\n"), false)->name,
              "a");
    EXPECT_EQ(parse_grokbuild_provider_config(fragment("model = \"s\""), false).error().key(),
              "provider.grokbuild.model.missing");
    EXPECT_EQ(parse_grokbuild_provider_config(Json::object(), false).error().key(),
              "provider.grokbuild.config.missing");
    // With true as the second argument, the empty object refused just above is accepted and marked
    // official.
    EXPECT_TRUE(parse_grokbuild_provider_config(Json::object(), true)->official);
}

TEST(GrokBuildProjection, ReplacesApplicationTablesAndKeepsTheUsers) {
    // Two tables go for different reasons: `old` is named in the list given to the projection,
    // while `proxied` is not but has the third argument as its api_key. `mine` matches neither and
    // stays.
    const char* live = "[models]\ndefault = \"old\"   # picked by the app\nsession_summary = \"mine\"\n\n"
                       "[model.mine]\nmodel = \"m\"\napi_key = \"real\"\n\n"
                       "[model.old]\nmodel = \"o\"\n\n"
                       "[model.proxied]\napi_key = \"RJDSB_TDPZOWF\"\n\n"
                       "[mcp_servers.x]\ncommand = \"y\"\n";
    auto config =
        parse_grokbuild_provider_config(fragment("[model.new]\nmodel = \"n\"\nbase_url = \"https://n\"\n"), false);
    ASSERT_TRUE(config);
    auto doc = parse_toml_document("c.toml", std::string(live));
    ASSERT_TRUE(project_grokbuild_config(new_grokbuild_projection(*config, {"old"}, "RJDSB_TDPZOWF"), "c.toml", *doc));
    EXPECT_EQ(*render_toml_document("c.toml", *doc),
              "[models]\ndefault = \"new\"   # picked by the app\nsession_summary = \"mine\"\n\n"
              "[model.mine]\nmodel = \"m\"\napi_key = \"real\"\n\n"
              "[model.new]\nmodel = \"n\"\nbase_url = \"https://n\"\n\n"
              "[mcp_servers.x]\ncommand = \"y\"\n");

    // Here session_summary names `old`, a listed table, so it follows the default to `new`; the
    // value "mine" above was left alone.
    auto summary = parse_toml_document("c.toml", std::string("[models]\nsession_summary = \"old\"\n"));
    ASSERT_TRUE(
        project_grokbuild_config(new_grokbuild_projection(*config, {"old"}, "RJDSB_TDPZOWF"), "c.toml", *summary));
    EXPECT_EQ(summary->render(), "[models]\nsession_summary = \"new\"\ndefault = \"new\"\n\n[model.new]\nmodel = "
                                 "\"n\"\nbase_url = \"https://n\"\n");

    // An integer under `model` leaves no place for model.new, so the projection fails.
    auto bad = parse_toml_document("c.toml", std::string("model = 1\n"));
    EXPECT_FALSE(project_grokbuild_config(new_grokbuild_projection(*config, {}, "RJDSB_TDPZOWF"), "c.toml", *bad));
}

using GrokBuildLiveWrite = live::test::TempHome;

TEST_F(GrokBuildLiveWrite, JournalRemembersTheTablesItPlaced) {
    std::string path = (root() / ".grok" / "config.toml").string();
    write(path, "[model.mine]\nmodel = \"m\"\n");
    LiveCommitServices services{[](const std::string&, const std::string&) -> Result<void> { return {}; }};
    GrokBuildProviderRef first{fragment("[model.one]\nmodel = \"1\"\n"), false};
    GrokBuildProviderRef second{fragment("[model.two]\nmodel = \"2\"\n"), false};
    ASSERT_TRUE(apply_grokbuild_provider_live(services, engine_dir(), path, "switch", std::nullopt, first, "p1"));
    EXPECT_EQ((*load_written_record(engine_dir(), "grokbuild"))->tables, std::vector<std::string>{"one"});
    // The previous provider is not given: the journal alone tells that `one` is the application's.
    ASSERT_TRUE(apply_grokbuild_provider_live(services, engine_dir(), path, "switch", std::nullopt, second, "p2"));
    EXPECT_EQ(*read(path), "[model.mine]\nmodel = \"m\"\n\n[model.two]\nmodel = \"2\"\n\n"
                           "[models]\ndefault = \"two\"\nsession_summary = \"two\"\n");
    // The record is replaced, not extended: `one` left the file with this switch and leaves the
    // list too.
    EXPECT_EQ((*load_written_record(engine_dir(), "grokbuild"))->tables, std::vector<std::string>{"two"});
}
