// OpenCode's default model and plugin list, edited in a user's JSONC file: the plugin family
// rules, the refused model references, and every byte outside the edited member kept.

#include "clients/opencode/config_sections.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/opencode/config_document.h"
#include "core/text/unicode.h"
#include "format/jsonc_document.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::opencode {
namespace {

namespace fs = std::filesystem;

// The common start of the test files, which the tests also compare as a byte-for-byte prefix after
// an edit. It ends with a comma after `provider`, so a test can append further members directly,
// or none at all, since trailing commas are accepted.
const std::string kOcSecHead = "// my opencode setup\n"
                               "{\n"
                               "  \"$schema\": \"https://opencode.ai/config.json\",\n"
                               "  /* the providers I use */\n"
                               "  \"provider\": { \"local\": { \"npm\": \"@ai-sdk/openai-compatible\", }, },\n";

// The settings are reloaded after `home` exists, so the config path is resolved under this test's
// own home.
class OpenCodeSections : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path file() const { return home.path() / ".config/opencode/opencode.json"; }
    // `body` has to be whole lines with their own line feeds, because the closing brace is put
    // straight after it.
    void write(const std::string& body) { test::write_text(file(), kOcSecHead + body + "}\n"); }
    // Reads back through the production reader, which copes with the comments and trailing commas
    // in the head. A failed read is recorded and gives a null value, which then fails the caller's
    // comparison.
    Json root() {
        auto value = read_opencode_config_value();
        EXPECT_TRUE(value) << value.error().display();
        return value ? *value : Json();
    }
    test::TempHome home;
};

TEST_F(OpenCodeSections, ModelReferenceIsTrimmedCheckedAndWrittenOnlyOnChange) {
    // A model that is not a string reads as no model set, not as an error, so an odd value does
    // not stop the user from choosing a new one.
    write("  \"model\": 42, // odd value\n");
    auto none = get_opencode_current_model();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // The values lack a provider, a model, the slash, or everything. The message quotes the
    // trimmed input, so for three spaces it ends right after the colon and its space.
    for (const char* bad : {"/gpt", "openai/", "openai", "", "   "}) {
        auto refused = set_opencode_current_model(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().display(), "无效输入: OpenCode model must be \"<provider>/<model>\": " +
                                                 std::string(core::text::trim_white_space(bad)));
    }
    EXPECT_EQ(test::read_text(file()), kOcSecHead + "  \"model\": 42, // odd value\n}\n");

    auto set = set_opencode_current_model("  openai/gpt-4o \t");
    ASSERT_TRUE(set) << set.error().display();
    EXPECT_TRUE(*set);
    // Only the value changes, from 42 to the trimmed reference; the comment behind it and the rest
    // of the file keep their bytes.
    EXPECT_EQ(test::read_text(file()), kOcSecHead + "  \"model\": \"openai/gpt-4o\", // odd value\n}\n");
    EXPECT_EQ(get_opencode_current_model()->value_or(""), "openai/gpt-4o");

    // An equal modification time shows that the file was not written again, which comparing its
    // text could not reveal.
    auto before = fs::last_write_time(file());
    auto again = set_opencode_current_model("openai/gpt-4o");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(fs::last_write_time(file()), before);

    // A second slash is allowed: the provider must not be empty, but what follows it may contain
    // slashes of its own.
    ASSERT_TRUE(set_opencode_current_model("a/b/c"));
    EXPECT_EQ(root()["model"], "a/b/c");
}

// A bare prefix test would take `oh-my-opencode-slim` for `oh-my-opencode`. The name has to be the
// whole entry or be followed by `@`, and an entry shorter than the name does not match.
TEST_F(OpenCodeSections, PluginNameMatchingNeedsAnAtAfterTheName) {
    EXPECT_TRUE(plugin_name_matches("oh-my-opencode", "oh-my-opencode"));
    EXPECT_TRUE(plugin_name_matches("oh-my-opencode@1.2.0", "oh-my-opencode"));
    EXPECT_FALSE(plugin_name_matches("oh-my-opencode-slim", "oh-my-opencode"));
    EXPECT_FALSE(plugin_name_matches("oh-my", "oh-my-opencode"));
}

TEST_F(OpenCodeSections, AddingAndRemovingPlugins) {
    struct Case {
        const char* before; // the `plugin` member's value, or "" for none
        const char* added;
        const char* after;
    };
    const std::vector<Case> cases = {
        {R"(["a", "oh-my-opencode-slim@1.0", "oh-my-openagent@1.9"])", "oh-my-opencode@2.0.0",
         R"(["a","oh-my-openagent@2.0.0"])"},
        {R"(["oh-my-openagent", "b", "oh-my-openagent"])", "oh-my-openagent", R"(["oh-my-openagent","b"])"},
        {R"(["oh-my-openagent@1", 7, "oh-my-opencode"])", "other@3",
         R"(["oh-my-openagent@1",7,"oh-my-opencode","other@3"])"},
        {R"([{"x": 1}, "oh-my-opencode"])", "oh-my-opencode-slim", R"([{"x":1},"oh-my-opencode-slim"])"},
        {R"("not a list")", "oh-my-opencode", R"(["oh-my-openagent"])"},
        {"", "p@1", R"(["p@1"])"},
    };
    for (const auto& c : cases) {
        // `*c.before` looks at the first character, so the empty string writes no `plugin` member
        // at all and the add has to create it.
        write(std::string(*c.before ? "  \"plugin\": " + std::string(c.before) + ",\n" : ""));
        auto added = add_opencode_plugin(c.added);
        ASSERT_TRUE(added) << added.error().display();
        EXPECT_EQ(root()["plugin"], Json::parse(c.after)) << c.before << " + " << c.added;
        EXPECT_TRUE(test::read_text(file()).starts_with(kOcSecHead)) << c.before;
    }

    write("  \"plugin\": [\"oh-my-openagent@1.0\"], // managed\n  \"theme\": \"dark\",\n");
    auto other = remove_opencode_plugins({"something-else"});
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
    // One of the two names is not in the list, yet the result is true, because a single removal is
    // enough. The list is then empty, so the whole member goes and not just its element.
    auto removed = remove_opencode_plugins({"oh-my-openagent", "oh-my-opencode"});
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_TRUE(*removed);
    Json after = root();
    EXPECT_FALSE(after.contains("plugin"));
    EXPECT_EQ(after["theme"], "dark");

    // A list that was empty from the start is different: nothing matches, so nothing is removed
    // and the user's empty member stays.
    write("  \"plugin\": [],\n");
    auto empty = remove_opencode_plugins({"a"});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    EXPECT_EQ(root()["plugin"], Json::array());

    // Removing `a` takes `a@1` with it, while `ab` stays because no `@` follows the name, and the
    // number 3 is passed over.
    write("  \"plugin\": [\"a@1\", 3, \"ab\"],\n");
    ASSERT_TRUE(remove_opencode_plugins({"a"}));
    EXPECT_EQ(root()["plugin"], Json::parse(R"([3, "ab"])"));
}

// The unfinished list could be mistaken for an empty one. The add must fail instead, since saving
// would replace text that the user may still be editing.
TEST_F(OpenCodeSections, BrokenFileIsReportedAndLeftAlone) {
    test::write_text(file(), "{ \"plugin\": [ \n");
    auto added = add_opencode_plugin("x");
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().display().find("Invalid OpenCode config"), std::string::npos);
    EXPECT_FALSE(read_opencode_config_value());
    EXPECT_EQ(test::read_text(file()), "{ \"plugin\": [ \n");
}

} // namespace
} // namespace quvix::clients::opencode
