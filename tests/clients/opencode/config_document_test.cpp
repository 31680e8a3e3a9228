// OpenCode's configuration file as an editable document: which file is used, the default
// document, byte-for-byte preservation, refusing a file that changed meanwhile, and the
// shapes of provider entries with their writes and removals.

#include "clients/opencode/config_document.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "clients/opencode/paths.h"
#include "clients/opencode/provider_entries.h"
#include "format/jsonc_document.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::opencode {
namespace {

namespace fs = std::filesystem;

// Parses through the JSON5 reader, so the text may hold comments and trailing commas, as an edited
// config file does. A text that does not parse records a non-fatal failure quoting it and yields a
// null value, so the test goes on to its next comparison.
Json ocdoc_json(const char* text) {
    auto value = format::jsonc::read_json5_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Json();
}

// Gives assertions a text to stream: the error's display form for a failed edit and an empty
// string for a successful one, so `error()` is read on failure only.
std::string ocdoc_error(const Result<bool>& result) { return result ? std::string() : result.error().display(); }

// Each test gets a fixture object, and with it a home folder, of its own. `home` is a member and
// so exists before SetUp runs, which lets the settings reload happen under that home and not with
// settings left in memory by an earlier test.
class OpenCodeDocument : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path dir() const { return home.path() / ".config/opencode"; }
    fs::path json_file() const { return dir() / "opencode.json"; }
    fs::path jsonc_file() const { return dir() / "opencode.jsonc"; }
    // Runs one edit that creates or replaces a single root member. The returned bool tells whether
    // the file was written: true for a change, false when the member already held that value. A
    // failed result means the document could not be loaded or saved.
    static Result<bool> set_member(const std::string& key, Json value) {
        return edit_opencode_config([&](Json& root) -> Result<void> {
            root[key] = value;
            return {};
        });
    }
    test::TempHome home;
};

TEST_F(OpenCodeDocument, MissingFileReadsAsDefaultAndIsCreatedOnlyByAChange) {
    // Pins the length of the built-in default text, so a change to its whitespace shows up here
    // even though the parsed comparison below would still pass.
    EXPECT_EQ(kOpenCodeDefaultDocument.size(), 51u);
    auto value = read_opencode_config_value();
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(*value, (Json{{"$schema", "https://opencode.ai/config.json"}}));

    // The callback succeeds without touching the root. That has to count as no change: the result
    // is false and the default document stays in memory, with no file created just because
    // somebody looked.
    auto unchanged = edit_opencode_config([](Json&) -> Result<void> { return {}; });
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(*unchanged);
    EXPECT_FALSE(fs::exists(json_file()));

    // The first real change starts from the default document, so `$schema` ends up in the new file
    // beside `model`. With neither file present, the name chosen is opencode.json and not
    // opencode.jsonc.
    auto written = set_member("model", "a/b");
    ASSERT_TRUE(written) << ocdoc_error(written);
    EXPECT_TRUE(*written);
    ASSERT_TRUE(fs::exists(json_file()));
    EXPECT_FALSE(fs::exists(jsonc_file()));
    EXPECT_EQ(ocdoc_json(test::read_text(json_file()).c_str()),
              (Json{{"$schema", "https://opencode.ai/config.json"}, {"model", "a/b"}}));
}

// Two variables are resolved in turn: the data folder first, then the database path, which may
// depend on it. For example, OPENCODE_DB set to `sub/my.db` is joined to the data folder, while
// the absolute `/y/my.db` is taken as it is. An empty value counts as unset, and so does one that
// is not valid UTF-8, such as the rows with the bytes 0xff and 0xfe.
TEST_F(OpenCodeDocument, DataFolderAndDatabaseFollowTheirVariables) {
    const fs::path fallback = home.path() / ".local/share/opencode";
    struct Case {
        // A null pointer means the variable is unset for that row, whereas "" sets it to an empty
        // value. The two are separate rows because the environment tells them apart even though
        // the expected paths are the same.
        const char* xdg;
        const char* db;
        fs::path data;
        fs::path database;
    } cases[] = {
        {nullptr, nullptr, fallback, fallback / "opencode.db"},
        {"", "", fallback, fallback / "opencode.db"},
        {"/x/data", nullptr, "/x/data/opencode", "/x/data/opencode/opencode.db"},
        {"/x/\xff", nullptr, fallback, fallback / "opencode.db"},
        {nullptr, "/y/my.db", fallback, "/y/my.db"},
        {nullptr, "sub/my.db", fallback, fallback / "sub/my.db"},
        {"/x/data", "\xfe.db", "/x/data/opencode", "/x/data/opencode/opencode.db"},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the bytes that are not UTF-8, which keeps the trace readable for
        // those rows. A dash stands for an unset variable.
        SCOPED_TRACE(::testing::PrintToString(std::string(c.xdg ? c.xdg : "-")) + " / " +
                     ::testing::PrintToString(std::string(c.db ? c.db : "-")));
        // Both variables are set or unset in each round, so no row inherits a value from the one
        // before it.
        if (c.xdg)
            home.env().set("XDG_DATA_HOME", c.xdg);
        else
            home.env().unset("XDG_DATA_HOME");
        if (c.db)
            home.env().set("OPENCODE_DB", c.db);
        else
            home.env().unset("OPENCODE_DB");
        EXPECT_EQ(get_opencode_data_dir(), c.data);
        EXPECT_EQ(get_opencode_db_path(), c.database);
    }
}

// With both files present, the .jsonc one is read and edited and the .json one keeps its bytes.
// The edit has to be a splice into the existing text, since parsing and printing again would lose
// the comments, the uneven spacing and the CRLF endings.
TEST_F(OpenCodeDocument, ChangeKeepsCommentsLayoutAndLineEndingsOfTheJsoncFile) {
    const std::string plain = R"({"model": "plain/one"})";
    // Each oddity here would be lost by a reformatting writer: a line comment, a block comment
    // before a member, extra spaces after a colon, a two-space indent among four-space ones, a
    // trailing comma and CRLF endings.
    const std::string jsonc = "{\r\n"
                              "    // my theme, do not touch\r\n"
                              "    \"theme\":   \"tokyonight\",\r\n"
                              "  /* block */ \"model\": \"x/y\",\r\n"
                              "    \"mcp\": { \"docs\": { \"type\": \"local\" } },\r\n"
                              "}\r\n";
    test::write_text(json_file(), plain);
    test::write_text(jsonc_file(), jsonc);

    auto written = set_member("plugin", Json::array({"p1"}));
    ASSERT_TRUE(written) << ocdoc_error(written);
    EXPECT_EQ(test::read_text(json_file()), plain);
    const std::string after = test::read_text(jsonc_file());
    // The text up to the last member is untouched; every new line ends in CRLF.
    const auto kept = jsonc.substr(0, jsonc.find("    \"mcp\""));
    // The comparison stops before `mcp`, the last member, because a new member is added after it
    // and the text around that place may change. The `mcp` entry itself is searched for separately
    // below.
    EXPECT_EQ(after.substr(0, kept.size()), kept) << after;
    EXPECT_NE(after.find("\"mcp\": { \"docs\": { \"type\": \"local\" } }"), std::string::npos) << after;
    // Looks at the byte before each line feed, which catches a new line written with a bare LF.
    // The file starts with a brace, as the prefix check above establishes, so `at` is at least 1
    // and `at - 1` does not wrap.
    for (std::size_t at = after.find('\n'); at != std::string::npos; at = after.find('\n', at + 1))
        EXPECT_EQ(after[at - 1], '\r') << after;
    Json root = ocdoc_json(after.c_str());
    EXPECT_EQ(root["plugin"], Json::array({"p1"}));
    EXPECT_EQ(root["theme"], "tokyonight");

    // Setting a value to what it already is writes nothing.
    auto again = set_member("plugin", Json::array({"p1"}));
    // The false result and the byte comparison belong together: the first shows that the edit saw
    // no difference, the second that the text was not laid out anew.
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(test::read_text(jsonc_file()), after);
}

// The edit callback runs after the document is loaded and before it is saved, so changing the file
// from inside it plays the part of another program writing at the worst moment.
TEST_F(OpenCodeDocument, FileChangedBetweenLoadAndSaveIsNotOverwritten) {
    const std::string original = "{ \"model\": \"a/b\" }\n";
    struct Case {
        const char* what;
        bool file_at_load;
        std::optional<std::string> other_writer; // none: the file is deleted
        bool refused;
    };
    // The second row shows that content decides, not the time of writing: a file rewritten with
    // the same bytes is accepted. The last row covers the opposite start, where no file existed at
    // load; one that has appeared since is refused although there was no earlier text to compare
    // it with.
    const Case cases[] = {
        {"rewritten", true, std::string("{ \"model\": \"c/d\" }\n"), true},
        {"rewritten with identical bytes", true, original, false},
        {"deleted", true, std::nullopt, true},
        {"created", false, original, true},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Clears what the previous row left behind, which may be a file or nothing. The overload
        // with an error code keeps a failed removal from throwing.
        fs::remove(json_file(), ec);
        if (c.file_at_load) test::write_text(json_file(), original);
        // The other writer acts first, then the root is changed. Without the change to `theme`
        // there would be nothing to save, the edit would report false, and the comparison with the
        // disk would not be put to the test.
        auto result = edit_opencode_config([&](Json& root) -> Result<void> {
            if (c.other_writer)
                test::write_text(json_file(), *c.other_writer);
            else
                fs::remove(json_file());
            root["theme"] = "mine";
            return {};
        });
        if (c.refused) {
            ASSERT_FALSE(result) << c.what;
            EXPECT_NE(result.error().display().find("OpenCode config changed on disk. Please reload and try again: "),
                      std::string::npos)
                << c.what;
            // A refusal must leave the other writer's state standing: its text stays byte for
            // byte, and a deleted file is not brought back.
            if (c.other_writer) {
                EXPECT_EQ(test::read_text(json_file()), *c.other_writer) << c.what;
            } else
                EXPECT_FALSE(fs::exists(json_file())) << c.what;
        } else {
            ASSERT_TRUE(result) << c.what << ": " << ocdoc_error(result);
            EXPECT_EQ(ocdoc_json(test::read_text(json_file()).c_str())["theme"], "mine") << c.what;
        }
    }
}

// Reading, editing a member and writing a provider are each tried on the same bad text. They must
// fail instead of falling back to the default document, because a save built on that default would
// replace what the user wrote.
TEST_F(OpenCodeDocument, UnreadableFilesFailEveryReadAndEditAndStayAsTheyAre) {
    struct Case {
        std::string text;
        const char* error;
    };
    // The first row is valid JSON whose root is an array, so a successful parse is not enough. The
    // second is cut off after a colon. The third has the byte 0xff inside a string, which gets a
    // message of its own because it is a matter of encoding and not of syntax.
    const Case cases[] = {
        {"[1, 2]", "Invalid OpenCode config "},
        {"{ \"model\": ", "Invalid OpenCode config "},
        {"{ \"model\": \"\xff\" }", "Invalid UTF-8 in OpenCode config "},
    };
    for (const auto& c : cases) {
        test::write_text(jsonc_file(), c.text);
        auto read = read_opencode_config_value();
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().display().find(c.error), std::string::npos) << read.error().display();
        auto edit = set_member("model", "p/m");
        ASSERT_FALSE(edit) << c.text;
        EXPECT_NE(edit.error().display().find(c.error), std::string::npos) << edit.error().display();
        auto write = write_opencode_provider_to_live("p", Json{{"npm", "x"}}, false);
        EXPECT_FALSE(write) << c.text;
        // Compares the bytes after all three attempts, so a write by any of them would show.
        EXPECT_EQ(test::read_text(jsonc_file()), c.text);
    }
}

// ---- provider entries ----------------------------------------------------------------------------

TEST(OpenCodeEntryShape, HintThenLegacyMembersThenNativeMembers) {
    struct Case {
        const char* entry;
        std::optional<OpenCodeConfigFormat> hint;
        bool native;
    };
    // `models` alone does not make an entry native, while `headers` or `canonical` alone does. The
    // last row is a plain string, which has no members to judge and comes out as legacy.
    const Case cases[] = {
        {R"({"npm": "x", "package": "y"})", std::nullopt, false},
        {R"({"models": {}})", std::nullopt, false},
        {R"({"headers": {}})", std::nullopt, true},
        {R"({"canonical": "c"})", std::nullopt, true},
        {R"({"npm": "x"})", OpenCodeConfigFormat::V2, true},
        {R"({"package": "x"})", OpenCodeConfigFormat::V1, false},
        {R"("text")", std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_opencode_v2_provider_entry(ocdoc_json(c.entry), c.hint), c.native) << c.entry;
}

// Settings may be a bare entry or a whole configuration. A `provider` or `providers` member marks
// the whole configuration, even when it is empty or of the wrong type; `$schema` alone does not,
// so that row comes back unchanged as an entry.
TEST(OpenCodeEntryShape, FragmentIsTakenFromAWholeConfiguration) {
    struct Case {
        const char* settings;
        const char* entry; // nullptr: fragment_missing
        bool native;
    };
    // In the last two rows both sections declare `p`. The native entry wins while it is valid;
    // with `"name": 1` it is not, so the legacy entry is returned and `native` is false.
    const Case cases[] = {
        {R"({"npm": "x"})", R"({"npm": "x"})", false},
        {R"({"$schema": "s"})", R"({"$schema": "s"})", false},
        {R"({"$schema": "s", "provider": {}})", nullptr, false},
        {R"({"providers": 3})", nullptr, false},
        {R"({"provider": {"p": {"npm": "a"}}})", R"({"npm": "a"})", false},
        {R"({"providers": {"p": {"name": "n"}}})", R"({"name": "n"})", true},
        {R"({"provider": {"p": {"npm": "a"}}, "providers": {"p": {"name": "n"}}})", R"({"name": "n"})", true},
        {R"({"provider": {"p": {"npm": "a"}}, "providers": {"p": {"name": 1}}})", R"({"npm": "a"})", false},
    };
    for (const auto& c : cases) {
        auto fragment = extract_opencode_provider_fragment("p", ocdoc_json(c.settings), std::nullopt);
        if (!c.entry) {
            ASSERT_FALSE(fragment) << c.settings;
            // The display text may carry either the message key or the Chinese sentence, so
            // finding one of the two is enough.
            EXPECT_EQ(fragment.error().display().find("provider.opencode.fragment_missing") != std::string::npos ||
                          fragment.error().display().find("OpenCode 配置中没有供应商「p」") != std::string::npos,
                      true)
                << fragment.error().display();
            continue;
        }
        ASSERT_TRUE(fragment) << c.settings << ": " << fragment.error().display();
        EXPECT_EQ(fragment->entry, ocdoc_json(c.entry)) << c.settings;
        EXPECT_EQ(fragment->native, c.native) << c.settings;
    }
}

// Members with a field of their own go into that field, and the others are kept in `extra` at
// their own level: `timeout` under the options, `reasoning` under model `z`. Without `extra`,
// turning the record back into JSON would lose the user's settings.
TEST(OpenCodeEntryShape, LegacyEntryReadsAsTypedRecordKeepingUnknownMembers) {
    auto typed = read_opencode_provider_config(ocdoc_json(R"({
        "npm": "@ai-sdk/openai-compatible", "name": "Relay", "api": "ignored",
        "options": {"baseURL": "https://r", "headers": {"X-A": "1"}, "timeout": 30},
        "models": {"z": {"limit": {"context": 128000}, "reasoning": true}, "a": {"name": "A"}}})"));
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(typed->npm, "@ai-sdk/openai-compatible");
    EXPECT_EQ(typed->name, "Relay");
    EXPECT_EQ(typed->options.baseURL, "https://r");
    // A missing key stays distinct from an empty one: the field is nullopt, not "".
    EXPECT_EQ(typed->options.apiKey, std::nullopt);
    EXPECT_EQ(typed->options.headers, (std::map<std::string, std::string>{{"X-A", "1"}}));
    EXPECT_EQ(typed->options.extra, ocdoc_json(R"({"timeout": 30})"));
    ASSERT_EQ(typed->models.size(), 2u);
    // `z` comes before `a`, so the models have to be held as a sequence of pairs; a sorted map
    // would turn the user's order round.
    EXPECT_EQ(typed->models[0].first, "z"); // file order
    ASSERT_TRUE(typed->models[0].second.limit);
    EXPECT_EQ(typed->models[0].second.limit->context, 128000u);
    // A limit may be given in part. Here `context` is set and `output` stays unset instead of
    // becoming 0.
    EXPECT_EQ(typed->models[0].second.limit->output, std::nullopt);
    ASSERT_EQ(typed->models[0].second.extra.size(), 1u);
    EXPECT_EQ(typed->models[1].second.name, "A");

    // The wording tells two kinds of mistake apart. The number 1 in place of a string is an
    // invalid type, while -1 for `context` is a number that an unsigned field cannot hold, so it
    // is an invalid value.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"npm": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"options": {"headers": {"X": 1}}})", "invalid type: integer `1`, expected a string"},
        {R"({"models": {"m": {"limit": {"context": -1}}}})", "invalid value: integer `-1`, expected u64"},
    };
    for (const auto& [entry, message] : refused) {
        auto bad = read_opencode_provider_config(ocdoc_json(entry));
        ASSERT_FALSE(bad) << entry;
        EXPECT_EQ(bad.error(), message) << entry;
    }
}

// Legacy entries set the order, and a native entry with the same id takes over the legacy one's
// position. So `a` stays first although `providers` names it after `c`, and `c`, which has no
// legacy counterpart, goes to the end.
TEST_F(OpenCodeDocument, ListingPutsNativeEntriesInTheLegacyPlace) {
    test::write_text(json_file(), R"({"provider": {"a": {"npm": "1"}, "b": {"npm": "2"}},
                                      "providers": {"c": {"name": "C"}, "a": {"name": "A"}}})");
    auto listed = list_opencode_live_provider_entries();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].id, "a");
    EXPECT_TRUE((*listed)[0].native);
    EXPECT_EQ((*listed)[1].id, "b");
    EXPECT_EQ((*listed)[2].id, "c");

    test::write_text(json_file(), R"({"provider": {"a": {"npm": "1"}, "b": {"npm": "2"}},
                                      "providers": {"a": {"name": 5}}})");
    // The capture starts after the first listing, so the exact comparison below covers the second
    // listing alone.
    test::TargetLogCapture log("quvix_lib::opencode_config");
    listed = list_opencode_live_provider_entries();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, "a");
    // The native `a` has a number as its name, so the legacy `a` is listed in its place and the
    // entry is not dropped. The single warning names the id and the offending member.
    EXPECT_FALSE((*listed)[0].native);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "warning Invalid native OpenCode provider 'a' at name, leaving its source untouched"}));
}

// The steps share one file and mostly start by rewriting it, so their order matters where one
// builds on the last: the refused native write still expects the `shadowed` text, and the removal
// works on the result of the two legacy writes.
TEST_F(OpenCodeDocument, WritesAndRemovalsRespectNativeDeclarations) {
    const std::string shadowed = "{\n  // keep\n  \"providers\": { \"a\": { \"name\": \"A\" } }\n}\n";
    test::write_text(json_file(), shadowed);
    // A valid native `a` takes precedence over a legacy `a`, so a legacy entry written now would
    // have no effect in listings. The write is refused with a message asking for the provider to
    // be imported again.
    auto refused = write_opencode_provider_to_live("a", Json{{"npm", "x"}}, false);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("请重新导入供应商后再编辑"), std::string::npos)
        << refused.error().display();
    EXPECT_EQ(test::read_text(json_file()), shadowed);

    // A native entry OpenCode would reject is refused before anything is written.
    auto invalid = write_opencode_provider_to_live("n", Json{{"name", "N"}, {"models", {{"m", 1}}}}, true);
    ASSERT_FALSE(invalid);
    EXPECT_NE(invalid.error().display().find("models.m"), std::string::npos) << invalid.error().display();
    EXPECT_EQ(test::read_text(json_file()), shadowed);

    // Legacy write beside an invalid native entry of the same id; the same write twice is no change.
    test::write_text(json_file(), R"({"providers": {"a": {"name": 1}}, "theme": "t"})");
    // The native `a` is invalid here and does not shadow anything, so unlike the first step the
    // legacy write goes through.
    auto first = write_opencode_provider_to_live("a", Json{{"npm", "x"}}, false);
    ASSERT_TRUE(first) << ocdoc_error(first);
    EXPECT_TRUE(*first);
    const std::string once = test::read_text(json_file());
    auto second = write_opencode_provider_to_live("a", Json{{"npm", "x"}}, false);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(test::read_text(json_file()), once);
    // Only the legacy entry goes when the native one of the same id is invalid.
    auto removed = remove_opencode_provider_from_config("a");
    // The result is tested before it is dereferenced. Removing the last legacy entry leaves an
    // empty `provider` object in the file, and the invalid native entry stays for the user to
    // mend.
    ASSERT_TRUE(removed && *removed);
    EXPECT_EQ(ocdoc_json(test::read_text(json_file()).c_str()),
              ocdoc_json(R"({"providers": {"a": {"name": 1}}, "theme": "t", "provider": {}})"));

    // A native write into a file without `providers` appends the member to the root.
    test::write_text(json_file(), "{\n  \"theme\": \"t\" // mine\n}\n");
    ASSERT_TRUE(write_opencode_provider_to_live("v", Json{{"name", "V"}}, true));
    const std::string with_native = test::read_text(json_file());
    // The expected prefix ends right after the value "t", since a separating comma has to follow
    // it once another member is added. The user's comment is therefore searched for on its own.
    EXPECT_EQ(with_native.rfind("{\n  \"theme\": \"t\"", 0), 0u) << with_native;
    EXPECT_NE(with_native.find("// mine"), std::string::npos) << with_native;
    EXPECT_EQ(ocdoc_json(with_native.c_str())["providers"], (Json{{"v", {{"name", "V"}}}}));

    // `providers` of another type stops a native write; `provider` of another type is replaced.
    test::write_text(json_file(), R"({"providers": [], "provider": "junk"})");
    // An array under `providers` is left as it is and the error names the member.
    auto not_object = write_opencode_provider_to_live("v", Json{{"name", "V"}}, true);
    ASSERT_FALSE(not_object);
    EXPECT_NE(not_object.error().display().find("providers"), std::string::npos);
    // The legacy section is treated less strictly: the string "junk" gives way to a new object
    // holding `l`. The unusable `providers` array, still in the file, does not block this write.
    ASSERT_TRUE(write_opencode_provider_to_live("l", Json{{"npm", "x"}}, false));
    EXPECT_EQ(ocdoc_json(test::read_text(json_file()).c_str())["provider"], (Json{{"l", {{"npm", "x"}}}}));
}

} // namespace
} // namespace quvix::clients::opencode
