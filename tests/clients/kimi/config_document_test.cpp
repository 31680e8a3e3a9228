// Kimi Code's `config.toml` read as JSON and patched entry by entry: the user's comments,
// layout and unmanaged tables stay byte for byte; only changed entries are rewritten.

#include "clients/kimi/config_document.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "clients/kimi/kimi_test_support.h"
#include "clients/kimi/paths.h"

namespace quvix::clients::kimi {
namespace {

namespace fs = std::filesystem;
using config_test::KimiHome;
using config_test::kKimiUserConfig;

// Calls toml++ directly, so the check on written text does not depend on the reader under test.
// The library reports bad input by throwing parse_error; turning that into a bool lets a failing
// expectation print the whole text.
bool kimi_doc_test_parses(const std::string& text) {
    try {
        (void)toml::parse(text);
        return true;
    } catch (const toml::parse_error&) {
        return false;
    }
}

TEST(KimiConfigDocument, ReadsTablesInFileOrderAndRefusesBadFiles) {
    KimiHome home;
    const fs::path path = home.config();
    // No file has been written yet, so a missing file must read as an empty object and not as an
    // error.
    EXPECT_EQ(*read_kimi_config_json(path), Json::object()); // a fresh installation

    quvix::test::write_text(path, kKimiUserConfig);
    auto value = read_kimi_config_json(path);
    ASSERT_TRUE(value) << value.error().display();
    std::vector<std::string> providers;
    for (const auto& [key, entry] : (*value)["providers"].items()) providers.push_back(key);
    // "team" before "local" is not alphabetical, so this fails if the keys get sorted anywhere
    // between the file and the Json value.
    EXPECT_EQ(providers, (std::vector<std::string>{"team", "local"}));
    EXPECT_EQ((*value)["models"]["local/q"]["max_context_size"], 32768);
    EXPECT_EQ((*value)["models"]["local/q"]["capabilities"], Json::array({"thinking"}));
    EXPECT_EQ((*value)["loop_control"]["max_steps_per_run"], 100);

    // `error` is a fragment looked for inside the displayed message, not the full message.
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    for (const auto& c : {
             // The first text breaks TOML syntax, while the next two are valid TOML of the wrong
             // shape: `[[providers]]` gives an array and `models` a string. The last puts the byte
             // 0xFF, which never occurs in UTF-8, inside a string.
             Case{"not TOML", "providers = [\n", "Invalid Kimi Code TOML configuration"},
             Case{"array of tables", "[[providers]]\ntype = \"kimi\"\n",
                  "Kimi Code providers and models must be objects"},
             Case{"models a string", "models = \"x\"\n", "Kimi Code providers and models must be objects"},
             Case{"not UTF-8", "default_model = \"\xff\"\n", "UTF-8"},
         }) {
        SCOPED_TRACE(c.name);
        quvix::test::write_text(path, c.text);
        auto bad = read_kimi_config_json(path);
        ASSERT_FALSE(bad);
        EXPECT_NE(bad.error().display().find(c.error), std::string::npos) << bad.error().display();
    }
    // A string under `services` is not checked by the reader.
    quvix::test::write_text(path, "services = \"off\"\n");
    EXPECT_TRUE(read_kimi_config_json(path));

    // The regular file has to go first, since a directory cannot be created over it. A path that
    // exists but is no file must give an Io error, unlike the missing path above, which reads as
    // empty.
    fs::remove(path);
    fs::create_directories(path);
    auto folder = read_kimi_config_json(path);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind(), AppError::Kind::Io);
}

TEST(KimiConfigDocument, WritingChangesOnlyTheEntriesThatDiffer) {
    KimiHome home;
    const fs::path path = home.config();
    quvix::test::write_text(path, kKimiUserConfig);
    // The writer gets both this snapshot and the edited copy, and the difference between them
    // decides which entries it touches.
    const Json before = *read_kimi_config_json(path);

    Json after = before;
    after["providers"]["new"] = Json{{"type", "kimi"}, {"api_key", "sk-new"}, {"oauth", {{"key", "oauth/x"}}}};
    // The slash in `new/a` is not allowed in a bare TOML key, so the key must be quoted. The
    // quotes and the newline in the model name must be escaped for the read-back below to match.
    after["models"]["new/a"] = Json{{"provider", "new"}, {"model", "a \"quoted\"\nline"}, {"max_context_size", 1}};
    after["default_model"] = "new/a";
    ASSERT_TRUE(write_kimi_config_toml(path, before, after));

    const std::string text = quvix::test::read_text(path);
    EXPECT_TRUE(kimi_doc_test_parses(text)) << text;
    EXPECT_EQ(*read_kimi_config_json(path), after);
    // Every line of the user's file is still there, except the changed default model.
    std::string expected_rest = kKimiUserConfig;
    // 25 is the length of `default_model = "team/k2"`: 16 characters up to the opening quote plus
    // 9 for the quoted value. If the fixture loses that text, find returns npos and replace
    // throws.
    expected_rest.replace(expected_rest.find("default_model = \"team/k2\""), 25, "default_model = \"new/a\"");
    std::size_t at = 0;
    // Each search starts at the previous match, so the lines must also keep their order, while new
    // text may stand between them. The fixture has to end in a newline: without one `end` would be
    // npos and `end + 1` would wrap to 0, restarting the loop.
    for (std::size_t start = 0; start < expected_rest.size();) {
        std::size_t end = expected_rest.find('\n', start);
        const std::string line = expected_rest.substr(start, end - start);
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << "lost: " << line << "\n" << text;
        start = end + 1;
    }
    // The value is replaced within its line, so the spacing and the comment behind it survive.
    EXPECT_NE(text.find("default_model = \"new/a\"   # the team gateway"), std::string::npos) << text;

    // Removing an entry takes its lines only; the comment above it stays.
    Json removed = after;
    // Only the provider goes. The `local/q` model stays, and the comparison with `removed` below
    // shows that the writer does not cascade the removal.
    removed["providers"].erase("local");
    ASSERT_TRUE(write_kimi_config_toml(path, after, removed));
    const std::string without = quvix::test::read_text(path);
    EXPECT_EQ(without.find("sk-local"), std::string::npos) << without;
    EXPECT_NE(without.find("# local experiments"), std::string::npos) << without;
    EXPECT_EQ(*read_kimi_config_json(path), removed);

    // An entry added to the file after the caller read it is left alone.
    quvix::test::write_text(path, without + "\n[providers.other]\ntype = \"kimi\"\n");
    Json again = removed;
    again["providers"]["team"]["base_url"] = "https://gw2.example.invalid/v1";
    ASSERT_TRUE(write_kimi_config_toml(path, removed, again));
    auto reread = *read_kimi_config_json(path);
    EXPECT_TRUE(reread["providers"].contains("other"));
    EXPECT_EQ(reread["providers"]["team"]["base_url"], "https://gw2.example.invalid/v1");
}

TEST(KimiConfigDocument, TableFormsAreKeptOrRefused) {
    KimiHome home;
    const fs::path path = home.config();

    // An inline `providers` table stays inline.
    quvix::test::write_text(path, "providers = { a = { type = \"kimi\" } }  # inline\n");
    Json before = *read_kimi_config_json(path);
    Json after = before;
    after["providers"]["b"] = Json{{"type", "openai"}};
    ASSERT_TRUE(write_kimi_config_toml(path, before, after));
    std::string text = quvix::test::read_text(path);
    // TOML forbids extending an inline table through a header, so a `[providers.b]` section here
    // would make the file invalid. The new entry has to go inside the braces.
    EXPECT_EQ(text.find("[providers"), std::string::npos) << text;
    EXPECT_EQ(*read_kimi_config_json(path), after);

    // A `services` string cannot be patched: refused, file untouched.
    const std::string odd = "services = \"off\"\n";
    quvix::test::write_text(path, odd);
    // The reader accepts this file, so the refusal has to come from the writer when it needs a
    // table to put `moonshot_search` in.
    before = *read_kimi_config_json(path);
    after = before;
    after["services"] = Json{{"moonshot_search", {{"api_key", ""}}}};
    auto refused = write_kimi_config_toml(path, before, after);
    ASSERT_FALSE(refused);
    // Comparing with a freshly built error ties the test to the kind and message without repeating
    // how display() formats them.
    EXPECT_EQ(refused.error().display(), AppError::config("Invalid Kimi Code table").display());
    EXPECT_EQ(quvix::test::read_text(path), odd);

    // With every service removed an empty `services` table remains.
    quvix::test::write_text(path, "[services.moonshot_search]\napi_key = \"\"\n");
    before = *read_kimi_config_json(path);
    after = before;
    // The key stays with an empty object as its value. Had it been erased, the expected result
    // would be `{}` instead of `{"services": {}}`.
    after["services"] = Json::object();
    ASSERT_TRUE(write_kimi_config_toml(path, before, after));
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    EXPECT_EQ(*read_kimi_config_json(path), (Json{{"services", Json::object()}}));

    // A missing file is created with only what was written; null has no TOML form.
    fs::remove(path);
    // The nested braces build `{"providers": {"p": {"type": "kimi"}}}`: a list of pairs that start
    // with a string becomes an object.
    ASSERT_TRUE(write_kimi_config_toml(path, Json::object(), Json{{"providers", {{"p", {{"type", "kimi"}}}}}}));
    EXPECT_EQ(*read_kimi_config_json(path), (Json{{"providers", {{"p", {{"type", "kimi"}}}}}}));
    // The file can hold API keys, so a newly created one must not be readable by the group.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::group_read, fs::perms::none);
    auto null_refused = write_kimi_config_toml(path, Json::object(), Json{{"providers", {{"p", {{"x", nullptr}}}}}});
    EXPECT_FALSE(null_refused);
}

TEST(KimiConfigDocument, TheHomeComesFromKimiCodeHomeUntrimmedOrFallsBack) {
    KimiHome home;
    EXPECT_EQ(get_kimi_code_home_dir(), home.kimi_dir());
    // An empty variable counts as unset and gives the default folder, not an empty path.
    home.temp().env().set("KIMI_CODE_HOME", "");
    EXPECT_EQ(get_kimi_code_home_dir(), home.kimi_dir());
    // The spaces at both ends are part of the folder name; trimming them would point to a
    // different folder.
    const fs::path spaced = home.home() / " spaced ";
    home.temp().env().set("KIMI_CODE_HOME", spaced.string());
    EXPECT_EQ(get_kimi_code_home_dir(), spaced);
    EXPECT_EQ(get_kimi_config_toml_path(), spaced / "config.toml");
}

TEST(KimiConfigDocument, AnUnchangedValueIsStillWritten) {
    KimiHome home;
    const fs::path path = home.config();
    // Equal arguments do not short-circuit the write: even with nothing to store, the file gets
    // created.
    ASSERT_TRUE(write_kimi_config_toml(path, Json::object(), Json::object()));
    EXPECT_TRUE(fs::exists(path));
    quvix::test::write_text(path, kKimiUserConfig);
    // Sets the bit that the last check expects to be gone. The text stays the same, so the changed
    // mode is what shows that the write took place.
    fs::permissions(path, fs::perms::group_read, fs::perm_options::add);
    const Json value = *read_kimi_config_json(path);
    ASSERT_TRUE(write_kimi_config_toml(path, value, value));
    EXPECT_EQ(quvix::test::read_text(path), kKimiUserConfig);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::group_read, fs::perms::none); // rewritten owner-only
}

// A file that is there but cannot be read is never taken for an empty one: the write fails and
// the user's file stays whole instead of being replaced by the managed tables alone.
TEST(KimiConfigDocument, AFileThatCannotBeReadIsNotWrittenOver) {
    KimiHome home;
    const fs::path path = home.config();
    // The bad byte sits in a comment, outside the data, yet the whole file must still count as
    // unreadable. `[other]` stands for content that would be lost if the file were taken for
    // empty.
    const std::string unreadable = "# mine \xff\n[other]\nkeep = 1\n";
    quvix::test::write_text(path, unreadable);
    const Json after = Json{{"providers", {{"p", {{"type", "kimi"}}}}}};
    auto refused = write_kimi_config_toml(path, Json::object(), after);
    ASSERT_FALSE(refused);
    // The kind must be Io, which sets a file that could not be read apart from one whose tables
    // have the wrong form.
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Io) << refused.error().display();
    EXPECT_EQ(quvix::test::read_text(path), unreadable);

    fs::remove(path);
    fs::create_directories(path); // a folder where the file should be
    EXPECT_FALSE(write_kimi_config_toml(path, Json::object(), after));
    // The failed write must also leave the folder in place and not swap a file in for it.
    EXPECT_TRUE(fs::is_directory(path));
}

} // namespace
} // namespace quvix::clients::kimi
