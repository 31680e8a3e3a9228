// The OpenClaw section writer: every byte outside the section written stays as the user
// wrote it, the old file is backed up, and a file changed or broken is refused untouched.

#include "clients/openclaw/openclaw_config.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/paths.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::openclaw {
namespace {

namespace fs = std::filesystem;

// Runs section writes against a config file in a temporary home and compares the whole resulting
// text, byte for byte. The fixture owns that home and locates the config file and the backup
// folder, so a test can plant a file, write through `write_openclaw_config`, and then check the
// text, the returned backup path and the number of backups. Settings are reloaded before each test
// because they decide how many backups are kept. The last test needs no file: it hands parsed JSON
// straight to the health check.
class OpenClawConfigDoc : public ::testing::Test {
  protected:
    // The fixture's members are built before SetUp runs, so this reload happens with the temporary
    // home already in place and drops settings an earlier test loaded.
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk()); }
    fs::path file() const { return home.path() / ".openclaw" / "openclaw.json"; }
    fs::path backups() const { return config::resolve_app_config_dir() / "backups" / "openclaw"; }
    // Counts every entry in the folder, whatever its extension. The error_code overloads make a
    // folder that does not exist yet count as 0 instead of throwing, which the refusal tests rely
    // on.
    std::size_t backup_count() const {
        std::error_code ec;
        std::size_t n = 0;
        for (fs::directory_iterator it(backups(), ec), end; !ec && it != end; it.increment(ec)) ++n;
        return n;
    }
    test::TempHome home;
};

TEST_F(OpenClawConfigDoc, SectionWritesKeepEverythingElse) {
    struct Case {
        const char* what;
        std::optional<std::string> before; // none: no file
        std::string section;
        Json value;
        std::string after;
    };
    // `after` is the complete expected file, so layout counts too. In the one-line case `{"a": 1}`
    // holds no line break to copy, so the new member follows the added comma directly and gives
    // `{"a": 1,tools: {`; line breaks appear only inside the new value. Where members sit on their
    // own lines, the new one gets its own line with the same indent.
    const Case cases[] = {
        {"no file, models replaced in the default text", std::nullopt, "models",
         Json{{"mode", "merge"}, {"providers", {{"a", {{"baseUrl", "x"}}}}}},
         "{\n  models: {\n    \"mode\": \"merge\",\n    \"providers\": {\n      \"a\": {\n        \"baseUrl\": \"x\"\n"
         "      }\n    }\n  },\n}\n"},
        {"no file, another section appended after the default", std::nullopt, "agents", Json{{"x", 1}},
         "{\n  models: {\n    mode: 'merge',\n    providers: {},\n  },\n  agents: {\n    \"x\": 1\n  }\n}\n"},
        {"empty object gets a layout", std::string("{}"), "env", Json{{"a", "b"}},
         "{\n  env: {\n    \"a\": \"b\"\n  }\n}"},
        {"one-line file: no re-indent, member follows the comma", std::string("{\"a\": 1}"), "tools", Json{{"p", "x"}},
         "{\"a\": 1,tools: {\n  \"p\": \"x\"\n}}"},
        {"comments around members stay, the replaced value's own comments go",
         std::string("// head\n{\n  // about models\n  models: { /* old */ mode: 'keep' }, // trailing\n"
                     "  \"tools\": {profile: 'full'}, /* tail */\n}\n// end\n"),
         "models", Json{{"mode", "keep"}},
         "// head\n{\n  // about models\n  models: {\n    \"mode\": \"keep\"\n  }, // trailing\n"
         "  \"tools\": {profile: 'full'}, /* tail */\n}\n// end\n"},
        {"only the first of two equal keys is replaced", std::string("{\n  'env': 1,\n  env: 2\n}\n"), "env", Json(3),
         "{\n  'env': 3,\n  env: 2\n}\n"},
        {"an escaped key is not the plain name", std::string("{\n  \"\\u0065nv\": 1\n}\n"), "env", Json(3),
         "{\n  \"\\u0065nv\": 1,\n  env: 3\n}\n"},
        {"a key that is not an identifier is quoted", std::string("{\n  a: 1,\n}\n"), "x-y\"z", Json::array(),
         "{\n  a: 1,\n  \"x-y\\\"z\": []\n}\n"},
        {"non-finite numbers are null", std::string("{}"), "n",
         Json::array({std::numeric_limits<double>::infinity(), std::nan("")}),
         "{\n  n: [\n    null,\n    null\n  ]\n}"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Each case starts without the file the previous one left, or the "no file" cases would
        // edit old text. The error_code form keeps the first pass, where there is nothing to
        // remove, from throwing.
        fs::remove(file(), ec);
        if (c.before) test::write_text(file(), *c.before);
        auto outcome = write_openclaw_config(c.section, c.value);
        ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().display();
        EXPECT_EQ(test::read_text(file()), c.after) << c.what;
        // A backup exists exactly when there was a file to save; creating the file from the
        // default text makes none.
        EXPECT_EQ(outcome->backupPath.has_value(), c.before.has_value()) << c.what;
        if (outcome->backupPath) {
            // The backup must hold the bytes from before the write. Reading it through the
            // returned path keeps it apart from the backups of earlier cases, which share the
            // folder.
            EXPECT_EQ(test::read_text(*outcome->backupPath), *c.before) << c.what;
        }
    }
}

TEST_F(OpenClawConfigDoc, UnchangedWriteTouchesNothingAndBackupsGetCounters) {
    test::write_text(file(), "{ tools: { profile: 'Coding' } }\n");
    auto first = write_openclaw_config("env", Json{{"vars", "{\"A\":1}"}});
    ASSERT_TRUE(first) << first.error().display();
    // A different value for the same section, so this write changes the text and needs a second
    // backup.
    auto second = write_openclaw_config("env", Json{{"vars", nullptr}, {"shellEnv", Json::object()}});
    ASSERT_TRUE(second) << second.error().display();
    ASSERT_TRUE(first->backupPath && second->backupPath);
    // Two backups within one second: the plain name, then the counter (or two seconds apart).
    EXPECT_NE(*first->backupPath, *second->backupPath);
    // Fails only if the first name carries the counter and the second does not, so it holds
    // whether or not the clock moved to a new second between the writes.
    EXPECT_TRUE(second->backupPath->ends_with("_1.json5") || !first->backupPath->ends_with("_1.json5"));
    EXPECT_EQ(backup_count(), 2u);
#ifndef _WIN32
    // A backup holds the providers' keys: readable by the owner alone.
    const auto others = fs::perms::group_all | fs::perms::others_all;
    EXPECT_EQ(fs::status(*first->backupPath).permissions() & others, fs::perms::none);
#endif

    const std::string text = test::read_text(file());
    // Same section and same value as the second write: the resulting text equals the file, so no
    // backup is made and the file stays as it is.
    auto again = write_openclaw_config("env", Json{{"vars", nullptr}, {"shellEnv", Json::object()}});
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->backupPath);
    EXPECT_EQ(test::read_text(file()), text);
    EXPECT_EQ(backup_count(), 2u);
    Json shown = write_outcome_to_json(*again);
    // Warnings come back even when nothing was written, and they cover the whole config:
    // `tools.profile` is reported although only `env` was passed. The null `vars` is flagged while
    // the empty object in `shellEnv` is not. With no backup made, the JSON has no `backupPath`
    // key.
    EXPECT_EQ(shown, Json::parse(R"({"warnings": [
        {"code": "invalid_tools_profile", "message": "tools.profile uses unsupported value 'Coding'.",
         "path": "tools.profile"},
        {"code": "stringified_env_vars",
         "message": "env.vars should be an object. The current value looks stringified or malformed.",
         "path": "env.vars"}]})"));
}

TEST_F(OpenClawConfigDoc, BackupsArePrunedOldestFirstCountingOnlyJsonFiles) {
    test::write_text(home.data_dir() / "settings.json", R"({"backupRetainCount": 3})");
    ASSERT_TRUE(settings::reload_settings_from_disk());
    const auto now = fs::file_time_type::clock::now();
    const char* old_files[] = {"a.json5", "b.json", "c.json5", "d.json"}; // oldest first
    for (int i = 0; i < 4; ++i) {
        test::write_text(backups() / old_files[i], "{}");
        // Ages run from 10 hours for a.json5 down to 7 for d.json. Setting the times explicitly
        // fixes the order, since files created this quickly could otherwise share a timestamp.
        fs::last_write_time(backups() / old_files[i], now - std::chrono::hours(10 - i));
    }
    test::write_text(backups() / "notes.txt", "mine");
    // The oldest file of all, so it would be the first to go if pruning looked at age without the
    // extension.
    fs::last_write_time(backups() / "notes.txt", now - std::chrono::hours(100));

    test::write_text(file(), "{}");
    // The new backup counts towards the limit: four old files plus this one make five, and keeping
    // three removes the two oldest, a.json5 and b.json.
    auto outcome = write_openclaw_config("env", Json::object());
    ASSERT_TRUE(outcome && outcome->backupPath);
    EXPECT_FALSE(fs::exists(backups() / "a.json5"));
    EXPECT_FALSE(fs::exists(backups() / "b.json"));
    EXPECT_TRUE(fs::exists(backups() / "c.json5"));
    EXPECT_TRUE(fs::exists(backups() / "d.json"));
    EXPECT_TRUE(fs::exists(*outcome->backupPath));
    EXPECT_TRUE(fs::exists(backups() / "notes.txt"));
    // Reloading after the removal puts the default retention back in the settings held by the
    // process.
    fs::remove(home.data_dir() / "settings.json");
    ASSERT_TRUE(settings::reload_settings_from_disk());
}

TEST_F(OpenClawConfigDoc, BrokenFilesAreRefusedUntouched) {
    const std::string broken = "{ models: { mode: 'merge', \n";
    test::write_text(file(), broken);
    auto read = read_openclaw_config();
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().display().find("Failed to parse OpenClaw config as JSON5: ") != std::string::npos)
        << read.error().display();
    auto written = write_openclaw_config("env", Json::object());
    ASSERT_FALSE(written);
    // The writer parses the file as an editable document, so its message differs from the reader's
    // for the same broken text.
    EXPECT_TRUE(written.error().display().find("Failed to parse OpenClaw config as round-trip JSON5 document: ") !=
                std::string::npos)
        << written.error().display();
    EXPECT_EQ(test::read_text(file()), broken);

    // Valid JSON5, but an array has no members to replace, so the writer refuses it with a message
    // of its own.
    test::write_text(file(), "[1, 2]\n");
    written = write_openclaw_config("env", Json::object());
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().display().find("OpenClaw config root must be a JSON5 object") != std::string::npos);
    EXPECT_EQ(test::read_text(file()), "[1, 2]\n");
    EXPECT_EQ(backup_count(), 0u);
}

TEST_F(OpenClawConfigDoc, FileChangedDuringAWriteIsRefused) {
    struct Case {
        const char* what;
        std::optional<std::string> before;
        std::optional<std::string> during; // none: deleted
    };
    const Case cases[] = {
        {"edited", std::string("{ a: 1 }\n"), std::string("{ a: 2 }\n")},
        {"deleted", std::string("{ a: 1 }\n"), std::nullopt},
        {"created", std::nullopt, std::string("{}")},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(file(), ec);
        if (c.before) test::write_text(file(), *c.before);
        // The hook runs inside the write and plays another program touching the file after the
        // writer has looked at it.
        set_openclaw_write_hook([&] {
            if (c.during)
                test::write_text(file(), *c.during);
            else
                fs::remove(file());
        });
        auto outcome = write_openclaw_config("env", Json::object());
        // Cleared before the assertions, because a failing ASSERT leaves the test at once and the
        // hook refers to this iteration's `c`.
        set_openclaw_write_hook(nullptr);
        ASSERT_FALSE(outcome) << c.what;
        EXPECT_EQ(outcome.error().display(), "配置错误: OpenClaw config changed on disk. Please reload and try again.")
            << c.what;
        // The other program's result stands: its edit stays, its deletion is not undone, and the
        // file it created is not overwritten.
        EXPECT_EQ(fs::exists(file()), c.during.has_value()) << c.what;
        if (c.during) {
            EXPECT_EQ(test::read_text(file()), *c.during) << c.what;
        }
    }
    EXPECT_EQ(backup_count(), 0u);
}

TEST(OpenClawHealth, ChecksInOrder) {
    struct Case {
        const char* config;
        std::vector<std::string> codes;
    };
    // Findings follow the order of the checks, not of the keys: the last case lists `env` first,
    // yet the tools finding leads. A `timeout` of null still counts, since its presence is what
    // matters. A profile that is not a string, defaults that are not an object and a root that is
    // an array yield no finding.
    const Case cases[] = {
        {R"({"tools": {"profile": "coding"}, "env": {"vars": {}, "shellEnv": {}}})", {}},
        {R"({"tools": {"profile": 5}, "agents": {"defaults": []}})", {}},
        {R"([1])", {}},
        {R"({"env": {"shellEnv": "x", "vars": null}, "agents": {"defaults": {"timeout": null}},
             "tools": {"profile": "Full"}})",
         {"invalid_tools_profile", "legacy_agents_timeout", "stringified_env_vars", "stringified_env_shell_env"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> codes;
        for (const auto& w : check_openclaw_config_health(Json::parse(c.config))) codes.push_back(w.code);
        EXPECT_EQ(codes, c.codes) << c.config;
    }
}

} // namespace
} // namespace quvix::clients::openclaw
