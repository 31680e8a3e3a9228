/*
 * Follows an editor save through its three stages: the view computed from stored settings and the
 * live file, the merge of the edited text into the stored one, and the write to the live file. The
 * merge splits an edit in two: the provider's own model table goes into its settings, while
 * changes to other entries become a list of edits that the write stage applies to the live file.
 * Each edit carries the value it started from, so an entry changed in the meantime is noticed.
 * Current-provider callbacks are replaced by fields of the fixture.
 */
#include "clients/grokbuild/grokbuild_editor.h"

#include <fmt/format.h>

#include "live/live_test_support.h"

using namespace quvix;
using namespace quvix::live;
using namespace quvix::clients::grokbuild;

namespace {

Json fragment(std::string text) { return Json{{"config", std::move(text)}}; }

// Fills in each field the parser asks for, so a refusal in a test comes from what that test
// changes. The name is also used for the host and the display name, which keeps tables of
// different names distinct; `model` varies the content under the same name.
std::string model_table(const std::string& name, const std::string& model = "m") {
    return fmt::format("[model.{}]\nmodel = \"{}\"\nbase_url = \"https://{}\"\nname = \"{}\"\napi_key = \"k\"\n"
                       "api_backend = \"openai\"\ncontext_window = 1000\n",
                       name, model, name, name);
}

database::dao::Provider provider(std::string id, Json settings, std::optional<std::string> category = std::nullopt) {
    database::dao::Provider p;
    p.id = std::move(id);
    p.name = p.id;
    p.settingsConfig = std::move(settings);
    p.category = std::move(category);
    return p;
}

// The engine folder and the client file both lie in the temporary home, so a test can look at the
// file and at the record of what was written to it.
class GrokBuildEditor : public live::test::TempHome {
  protected:
    std::string path() const { return (root() / ".grok" / "config.toml").string(); }

    // The callbacks capture the fixture and read `current` when they are called, so an environment
    // must not outlive its test. Making a provider current is logged as "app:id" instead of being
    // stored.
    GrokBuildEditorEnv env() {
        GrokBuildEditorEnv e;
        e.services.set_current_provider = [this](const std::string& app, const std::string& id) -> Result<void> {
            made_current.push_back(app + ":" + id);
            return {};
        };
        e.engine_dir = engine_dir();
        e.config_path = path();
        e.current_provider = [this]() -> Result<std::optional<database::dao::Provider>> { return current; };
        return e;
    }

    std::optional<database::dao::Provider> current;
    std::vector<std::string> made_current;
};

} // namespace

TEST(GrokBuildEditorEntries, UnmanagedEntriesAndDefaultName) {
    auto doc = format::toml::Document::parse(
        "top = 1\n[models]\ndefault = \"a\"\nsession_summary = \"a\"\n" + model_table("a") +
            "[model.b]\nx = 1\n[mcp_servers.docs]\ncommand = \"d\"\n[[arr]]\nk = 1\n",
        nullptr);
    ASSERT_TRUE(doc);
    std::vector<std::vector<std::string>> paths;
    // The second argument names the model tables that belong to the provider. [model.a] and
    // models.default are therefore left out, while session_summary is still reported. Entries of a
    // table are listed one level down, as in {"model", "b"}; the array of tables `arr` is one
    // entry.
    for (const auto& e : collect_grokbuild_unmanaged_entries(*doc, {"a"})) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::vector<std::string>>{
                         {"top"}, {"models", "session_summary"}, {"model", "b"}, {"mcp_servers", "docs"}, {"arr"}}));

    // Without a [models] section the sole model table is taken as the default.
    EXPECT_EQ(grokbuild_editor_default_model(fragment(model_table("only"))), "only");
    // Refused by the parser (no table of that name and two others): the raw default.
    EXPECT_EQ(
        grokbuild_editor_default_model(fragment("[models]\ndefault = \" c \"\n[model.a]\nx = 1\n[model.b]\nx = 1\n")),
        " c ");
    // A default that is not text, or a config that does not parse, gives no name.
    EXPECT_EQ(grokbuild_editor_default_model(fragment("[models]\ndefault = 1\n")), std::nullopt);
    EXPECT_EQ(grokbuild_editor_default_model(fragment("[broken")), std::nullopt);
}

TEST_F(GrokBuildEditor, ViewShowsTheProviderAsASwitchWouldWriteIt) {
    // Two tables with different owners: `mine` is the user's, and `old` is claimed by the record
    // written next. The file alone does not tell them apart.
    write(path(), "[models]\ndefault = \"old\"\n\n[model.mine]\nmodel = \"u\"\napi_key = \"real\"\n\n"
                  "[model.old]\nmodel = \"o\"\n");
    // Marks `old` as written by an earlier switch. That is why the view drops it and keeps `mine`,
    // which no record names.
    ASSERT_TRUE(record_live_written_state(
        engine_dir(), "grokbuild", PendingTarget{std::nullopt, Written{{"old"}, Json::object()}, Json::object()}));
    Json settings =
        fragment("[models]\ndefault = \"new\"\n\n" + model_table("new") + "\n[mcp_servers.docs]\ncommand = \"d\"\n");
    // Keys beside `config` must come through the view untouched.
    settings["extra"] = true;
    auto view = build_grokbuild_editor_view(env(), settings, std::nullopt);
    ASSERT_TRUE(view) << view.error().display();
    EXPECT_EQ(view->settings["extra"], true);
    // From the live text, `old` is gone, `mine` keeps its place and its key, and `new` is
    // appended. Both pointers in [models] name the new table.
    EXPECT_EQ(view->settings["config"], "[models]\ndefault = \"new\"\nsession_summary = \"new\"\n\n"
                                        "[model.mine]\nmodel = \"u\"\napi_key = \"real\"\n\n" +
                                            model_table("new"));
    // The provider's MCP table is not in the live file.
    ASSERT_EQ(view->inactive.size(), 1u);
    EXPECT_EQ(view->inactive[0].path, (std::vector<std::string>{"mcp_servers", "docs"}));
    // An inactive entry is given as TOML text that stands on its own, with its parent header
    // included.
    EXPECT_EQ(view->inactive[0].value, "[mcp_servers]\n\n[mcp_servers.docs]\ncommand = \"d\"\n");
    // Nothing was written.
    EXPECT_EQ(read(path())->find("[model.new]"), std::string::npos);

    // Settings the parser refuses are shown unchanged.
    Json broken = fragment("[models]\ndefault = \"x\"\n[model.a]\nx = 1\n[model.b]\nx = 2\n");
    // The default "x" matches neither of the two tables. This is a success with the raw settings,
    // so the user can still open and correct them, whereas an unreadable live file below is an
    // error.
    auto raw = build_grokbuild_editor_view(env(), broken, std::nullopt);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->settings, broken);
    EXPECT_TRUE(raw->inactive.empty());

    // A live file that is not TOML is the live engine's error.
    write(path(), "[models");
    auto bad = build_grokbuild_editor_view(env(), settings, std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Localized);
}

TEST(GrokBuildEditorMerge, OfficialKeepsItsStoredText) {
    const std::string stored_text = "# the client's own\n[models]\ndefault = \"x\"\n";
    // The base is what the editor showed when it opened; edits are the difference between it and
    // the edited text, not between the stored and the edited text.
    format::toml::EditorSave save{fragment("[other]\nk = 1\n"), std::nullopt, format::toml::ConflictPolicy::Refuse};
    auto merged =
        merge_grokbuild_editor_save(fragment(stored_text), fragment("[other]\nk = 2\n[models]\ndefault = 5\n"), save,
                                    true, format::toml::ConflictPolicy::KeepMine);
    ASSERT_TRUE(merged) << merged.error().display();
    // With the flag set to true the stored text is returned whole, comment included, whatever the
    // editor sent.
    EXPECT_EQ(merged->settings["config"], stored_text);
    // The policy comes from the last argument, KeepMine, and not from the Refuse inside `save`.
    EXPECT_EQ(merged->on_conflict, format::toml::ConflictPolicy::KeepMine);
    // other.k went from 1 to 2 and is an edit. The new models.default is not listed, because that
    // pointer is managed and not a free entry.
    ASSERT_EQ(merged->edits.size(), 1u);
    EXPECT_EQ(merged->edits[0].path, (std::vector<std::string>{"other", "k"}));
    // The old value is kept as a small TOML text under the key `v`; the write stage compares the
    // live entry with this form.
    EXPECT_EQ(merged->edits[0].base_text, "v = 1");

    // No stored provider: the empty text.
    auto fresh = merge_grokbuild_editor_save(std::nullopt, fragment("x = 1\n"), save, true,
                                             format::toml::ConflictPolicy::Refuse);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->settings["config"], "");

    // Settings that are not an object are refused with a clear error, not stored.
    auto refused = merge_grokbuild_editor_save(fragment(stored_text), Json::array({1}), save, true,
                                               format::toml::ConflictPolicy::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "provider.grokbuild.config.missing");
}

TEST(GrokBuildEditorMerge, ProjectsTheEditedModelIntoTheStoredText) {
    const std::string stored_text =
        "[models]\ndefault = \"old\"\n\n" + model_table("old") + "\n# user's\n[mcp_servers.docs]\ncommand = \"d\"\n";
    // Changes two things at once, the model table and the MCP entry, to show that they take
    // different ways.
    const Json edited = fragment("[models]\ndefault = \"new\"\n\n" + model_table("new", "n2") +
                                 "\n[mcp_servers.docs]\ncommand = \"changed\"\n");
    format::toml::EditorSave save{fragment(stored_text), std::nullopt, format::toml::ConflictPolicy::Refuse};
    auto merged =
        merge_grokbuild_editor_save(fragment(stored_text), edited, save, false, format::toml::ConflictPolicy::Refuse);
    ASSERT_TRUE(merged) << merged.error().display();
    // Only the stored provider's own table is replaced; its other entries stay as stored.
    EXPECT_EQ(merged->settings["config"], "[models]\ndefault = \"new\"\nsession_summary = \"new\"\n\n" +
                                              model_table("new", "n2") +
                                              "\n# user's\n[mcp_servers.docs]\ncommand = \"d\"\n");
    // The MCP change is missing from the stored settings above but not lost: it is carried as an
    // edit for the live file.
    ASSERT_EQ(merged->edits.size(), 1u);
    EXPECT_EQ(merged->edits[0].path, (std::vector<std::string>{"mcp_servers", "docs"}));

    // A new provider: only what the projection writes into an empty document.
    auto fresh =
        merge_grokbuild_editor_save(std::nullopt, edited, format::toml::EditorSave{fragment(""), std::nullopt, {}},
                                    false, format::toml::ConflictPolicy::Refuse);
    ASSERT_TRUE(fresh);
    // The edited MCP table is absent here too, so a new provider does not take over entries that
    // belong to the client's file.
    EXPECT_EQ(fresh->settings["config"],
              "[models]\ndefault = \"new\"\nsession_summary = \"new\"\n\n" + model_table("new", "n2"));
}

TEST(GrokBuildEditorMerge, Refusals) {
    format::toml::EditorSave save{fragment(""), std::nullopt, format::toml::ConflictPolicy::Refuse};
    struct Case {
        Json edited;
        Json base;
        std::optional<Json> stored;
        const char* key;
        const char* source; // in the message of an invalid text
    };
    // The first three cases break one text each, and the word in the message tells which. The
    // fourth is valid TOML with an incomplete model table, so the provider parser's own error
    // comes through. The last has no `config` at all.
    const Case cases[] = {
        {fragment("[a"), fragment(""), std::nullopt, "provider.grokbuild.editor.invalid_toml", "edited"},
        {fragment(model_table("a")), fragment("[b"), std::nullopt, "provider.grokbuild.editor.invalid_toml", "base"},
        {fragment(model_table("a")), fragment(""), fragment("[s"), "provider.grokbuild.editor.invalid_toml", "stored"},
        {fragment("[model.a]\nx = 1\n"), fragment(""), std::nullopt, "provider.grokbuild.field.missing", nullptr},
        {Json::object(), fragment(""), std::nullopt, "provider.grokbuild.config.missing", nullptr},
    };
    for (const auto& c : cases) {
        auto r = merge_grokbuild_editor_save(c.stored, c.edited, format::toml::EditorSave{c.base, std::nullopt, {}},
                                             false, format::toml::ConflictPolicy::Refuse);
        ASSERT_FALSE(r) << c.edited.dump();
        EXPECT_EQ(r.error().key(), c.key);
        if (c.source) {
            EXPECT_NE(r.error().text().find(std::string("Grok Build 配置不是合法的 TOML（") + c.source + "）"),
                      std::string::npos)
                << r.error().text();
        }
    }
}

// The steps build on each other: each starts from the file the step before left behind, so their
// order matters. The last three arguments are the provider's previous version, its new version if
// it is current, and whether it was just added as current.
TEST_F(GrokBuildEditor, LiveWriteAfterSave) {
    const std::string live = "[models]\ndefault = \"cur\"\n\n[tools]\nx = 1\n";
    write(path(), live);
    format::toml::EditorMerge no_edits{{}, format::toml::ConflictPolicy::Refuse, fragment(model_table("a"))};
    // Not current and nothing unmanaged changed: nothing written.
    ASSERT_TRUE(write_grokbuild_editor_save_live(env(), no_edits, std::nullopt, std::nullopt, false));
    EXPECT_EQ(*read(path()), live);
    // Not even the state record is created when there is nothing to do.
    EXPECT_FALSE(std::filesystem::exists(engine_dir() / "live-state.json"));

    // Not current, with edits: only those entries, in mode "apply".
    auto doc = format::toml::Document::parse("[tools]\nx = 2\n", nullptr);
    // The live x is 1, which matches the base "v = 1", so the edit goes through and x becomes 2.
    format::toml::EditorEdit edit{{"tools", "x"}, "v = 1", *format::toml::toml_item_at_path(*doc, {"tools", "x"})};
    format::toml::EditorMerge edits{{edit}, format::toml::ConflictPolicy::Refuse, fragment(model_table("a"))};
    ASSERT_TRUE(write_grokbuild_editor_save_live(env(), edits, std::nullopt, std::nullopt, false));
    EXPECT_EQ(*read(path()), "[models]\ndefault = \"cur\"\n\n[tools]\nx = 2\n");
    EXPECT_TRUE(made_current.empty());

    // The same edit again meets a live entry changed since: refused, nothing written.
    format::toml::EditorEdit stale{{"tools", "x"}, "v = 1", format::toml::Item(format::toml::Value::integer(3))};
    auto refused = write_grokbuild_editor_save_live(
        env(), format::toml::EditorMerge{{stale}, format::toml::ConflictPolicy::Refuse, {}}, std::nullopt, std::nullopt,
        false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(*read(path()), "[models]\ndefault = \"cur\"\n\n[tools]\nx = 2\n");

    // A provider just added as current: switched, with its table and the edits.
    auto added = provider("p-new", fragment(model_table("a")));
    // An empty base means the entry did not exist when the editor opened. The live [tools] has no
    // y, so there is no conflict and y = 9 is added.
    format::toml::EditorEdit more{{"tools", "y"}, std::nullopt, format::toml::Item(format::toml::Value::integer(9))};
    ASSERT_TRUE(write_grokbuild_editor_save_live(
        env(), format::toml::EditorMerge{{more}, format::toml::ConflictPolicy::Refuse, {}}, std::nullopt, added, true));
    EXPECT_EQ(made_current, std::vector<std::string>{"grokbuild:p-new"});
    EXPECT_EQ(*read(path()),
              "[models]\ndefault = \"a\"\nsession_summary = \"a\"\n\n[tools]\nx = 2\ny = 9\n\n" + model_table("a"));
    // The record now names `a` as written here, so later writes can tell it from the user's
    // tables.
    EXPECT_EQ((*load_written_record(engine_dir(), "grokbuild"))->tables, std::vector<std::string>{"a"});

    // An update of the current provider renames its table: the stored version's table goes, the
    // pointer stays.
    auto renamed = provider("p-new", fragment(model_table("b")));
    // The old version is passed along with the new one, so that [model.a] can be found and removed
    // when [model.b] is written.
    ASSERT_TRUE(write_grokbuild_editor_save_live(
        env(), format::toml::EditorMerge{{}, format::toml::ConflictPolicy::Refuse, {}}, added, renamed, false));
    // Still the one entry from the switch: an update does not make the provider current again.
    EXPECT_EQ(made_current.size(), 1u);
    EXPECT_EQ(read(path())->find("[model.a]"), std::string::npos);
    EXPECT_NE(read(path())->find("[model.b]"), std::string::npos);

    // A current provider whose settings the parser refuses: reported, nothing written.
    const std::string before = *read(path());
    // [model.z] has none of the needed fields. The refusal has to come before the file is touched,
    // or the working table `b` would be lost.
    auto bad =
        write_grokbuild_editor_save_live(env(), no_edits, std::nullopt, provider("p", fragment("[model.z]\n")), false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(*read(path()), before);
}
