// OpenClaw's settings sections through the dispatcher, on a hand-written `openclaw.json`:
// what each reader answers for a missing or misshapen section, that each writer replaces only
// its own section (the user's comments and the other sections keep their bytes), and the
// health scan of the file on disk.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "format/jsonc_document.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// Sends the section commands through the real command table and compares both their answers and
// the config file they leave behind. The sample file is cut into three strings in file order, so a
// test can demand that everything before the section it writes is still there byte for byte. The
// fixture keeps the temporary home, the application and the table together; `call` returns success
// and value, `ok` also expects success, and `parsed` reads the file back as JSON. Readers come
// first, then writers, refusals and the health scan.
const std::string kOcsHead = "// my OpenClaw: hands off the comments\n"
                             "{\n"
                             "  models: { mode: 'merge', providers: { local: { baseUrl: 'http://127.0.0.1:1' } } },\n"
                             "  /* env for the agents */\n"
                             "  env: { vars: { HTTP_PROXY: 'http://127.0.0.1:3128' }, shellEnv: { enabled: true } },\n";
// Holds what the writers must carry along: the `list` beside `defaults`, the unknown key `note` in
// the model, and a `timeout` that the health scan reports as legacy.
const std::string kOcsAgents = "  agents: {\n"
                               "    list: [{ id: 'main' }], // my agents\n"
                               "    defaults: {\n"
                               "      model: { primary: 'local/llama', fallbacks: ['local/qwen'], note: 'mine' },\n"
                               "      models: { 'local/llama': { alias: 'L' }, 'local/qwen': { params: { t: 1 } } },\n"
                               "      timeout: 30,\n"
                               "      workspace: '~/work',\n"
                               "    },\n"
                               "  },\n";
// `tools` comes last, so a write to it must leave both strings above unchanged.
const std::string kOcsTail = "  tools: { profile: 'coding', allow: ['read'], elevated: { enabled: false } },\n"
                             "}\n";

// Member order matters. `m_home` is built first and destroyed last, so the application lives
// entirely inside the temporary home, and `m_events` precedes `m_app`, which is constructed with
// it.
class OpenClawSections : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk()); }
    fs::path file() const { return m_home.path() / ".openclaw" / "openclaw.json"; }
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    // Reports a failed command but lets the test go on with the returned value. The arguments are
    // passed on as a copy because the failure message still prints them.
    Json ok(const std::string& name, Json args = Json::object()) {
        auto [good, value] = call(name, args);
        EXPECT_TRUE(good) << name << " " << args.dump() << " -> " << value.dump();
        return value;
    }
    // Gives a null value when the file cannot be parsed, after recording the failure, so the
    // comparisons that follow fail instead of dereferencing an empty result.
    Json parsed() {
        auto value = format::jsonc::read_json5_value(test::read_text(file()));
        EXPECT_TRUE(value);
        return value ? *value : Json();
    }

    test::TempHome m_home;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(OpenClawSections, ReadersAnswerTheSectionsOrTheirEmptyValues) {
    test::write_text(file(), kOcsHead + kOcsAgents + kOcsTail);
    EXPECT_EQ(ok("get_openclaw_env")["vars"]["HTTP_PROXY"], "http://127.0.0.1:3128");
    EXPECT_EQ(ok("get_openclaw_tools"),
              Json::parse(R"({"profile":"coding","allow":["read"],"elevated":{"enabled":false}})"));
    EXPECT_EQ(ok("get_openclaw_default_model"),
              Json::parse(R"({"primary":"local/llama","fallbacks":["local/qwen"],"note":"mine"})"));
    EXPECT_EQ(ok("get_openclaw_model_catalog"),
              Json::parse(R"({"local/llama":{"alias":"L"},"local/qwen":{"params":{"t":1}}})"));
    Json defaults = ok("get_openclaw_agents_defaults");
    EXPECT_EQ(defaults["timeout"], 30);
    // Key order from the file survives the typed parse: `model` is the first key of `defaults`.
    EXPECT_EQ(defaults.begin().key(), "model");

    // An `agents` that is an array is treated like a missing one. `env` and `tools` then answer an
    // empty object, while the three readers below `agents` answer null, so a caller can tell an
    // absent section from an empty one.
    for (const std::string& text : {std::string("{ /* nothing */ }\n"), std::string("{ agents: [1, 2] }\n")}) {
        test::write_text(file(), text);
        EXPECT_EQ(ok("get_openclaw_env"), Json::object()) << text;
        EXPECT_EQ(ok("get_openclaw_tools"), Json::object()) << text;
        EXPECT_EQ(ok("get_openclaw_default_model"), Json(nullptr)) << text;
        EXPECT_EQ(ok("get_openclaw_model_catalog"), Json(nullptr)) << text;
        EXPECT_EQ(ok("get_openclaw_agents_defaults"), Json(nullptr)) << text;
    }
}

TEST_F(OpenClawSections, MisshapenSectionsFailWithTheirPrefix) {
    struct Case {
        const char* file;
        const char* command;
        const char* prefix;
    };
    // One level further down, a wrong type is an error, and the prefix names the path that failed.
    // The last case shows that reading the defaults also checks the model inside them: `model: 3`
    // fails under `agents.defaults`, not under `agents.defaults.model`.
    const std::vector<Case> cases = {
        {"{ env: 'x' }", "get_openclaw_env", "配置错误: Failed to parse env config: "},
        {"{ tools: { allow: [1] } }", "get_openclaw_tools", "配置错误: Failed to parse tools config: "},
        {"{ agents: { defaults: { model: 'a/b' } } }", "get_openclaw_default_model",
         "配置错误: Failed to parse agents.defaults.model: "},
        {"{ agents: { defaults: { model: { fallbacks: [] } } } }", "get_openclaw_default_model",
         "配置错误: Failed to parse agents.defaults.model: missing field `primary`"},
        {"{ agents: { defaults: { models: [] } } }", "get_openclaw_model_catalog",
         "配置错误: Failed to parse agents.defaults.models: "},
        {"{ agents: { defaults: 'x' } }", "get_openclaw_agents_defaults",
         "配置错误: Failed to parse agents.defaults: "},
        {"{ agents: { defaults: { model: 3 } } }", "get_openclaw_agents_defaults",
         "配置错误: Failed to parse agents.defaults: "},
    };
    for (const auto& c : cases) {
        test::write_text(file(), c.file);
        auto [good, value] = call(c.command);
        EXPECT_FALSE(good) << c.file;
        EXPECT_TRUE(value.is_string() && value.get<std::string>().starts_with(c.prefix)) << c.file << " -> " << value;
    }
    // A file that is not JSON5 fails before any section is looked at, so the message speaks of the
    // whole config.
    test::write_text(file(), "{ broken");
    auto [good, value] = call("get_openclaw_env");
    EXPECT_FALSE(good);
    EXPECT_NE(value.get<std::string>().find("Failed to parse OpenClaw config as JSON5"), std::string::npos);
}

TEST_F(OpenClawSections, WritersReplaceOnlyTheirSection) {
    test::write_text(file(), kOcsHead + kOcsAgents + kOcsTail);

    ok("set_openclaw_tools",
       {{"tools",
         {{"profile", "full"}, {"allow", Json::array()}, {"deny", Json::array()}, {"elevated", {{"enabled", true}}}}}});
    std::string text = test::read_text(file());
    EXPECT_TRUE(text.starts_with(kOcsHead + kOcsAgents)) << text;
    // Empty `allow` and `deny` lists are left out of the file, and the old `allow: ['read']` does
    // not survive, because the section is replaced and not merged.
    EXPECT_EQ(parsed()["tools"], Json::parse(R"({"profile":"full","elevated":{"enabled":true}})"));

    // The default model keeps the other defaults and the other members of `agents`.
    Json outcome = ok("set_openclaw_default_model",
                      {{"model", {{"primary", "local/qwen"}, {"fallbacks", Json::array()}, {"note", "mine"}}}});
    EXPECT_TRUE(outcome.contains("backupPath"));
    Json agents = parsed()["agents"];
    // `note` is kept because the caller sent it along; the empty `fallbacks` is dropped.
    EXPECT_EQ(agents["defaults"]["model"], Json::parse(R"({"primary":"local/qwen","note":"mine"})"));
    EXPECT_EQ(agents["defaults"]["workspace"], "~/work");
    EXPECT_EQ(agents["list"], Json::parse(R"([{"id":"main"}])"));
    // Only the first part is compared here, since `agents` itself is written anew.
    EXPECT_TRUE(test::read_text(file()).starts_with(kOcsHead));

    // An empty catalogue is written as an empty object; the model stays.
    ok("set_openclaw_model_catalog", {{"catalog", Json::object()}});
    agents = parsed()["agents"];
    EXPECT_EQ(agents["defaults"]["models"], Json::object());
    EXPECT_EQ(agents["defaults"]["model"]["primary"], "local/qwen");

    // The legacy timeout goes (the last key takes its place), and with it its warning.
    Json before = ok("scan_openclaw_config_health");
    // The timeout is the sole finding: "full" is a supported profile, and both `env` members are
    // objects.
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0]["code"], "legacy_agents_timeout");
    Json defaults = {{"model", {{"primary", "a/b"}}}, {"timeout", 30}, {"timeoutSeconds", 60}, {"workspace", "~/w"}};
    outcome = ok("set_openclaw_agents_defaults", {{"defaults", defaults}});
    EXPECT_FALSE(outcome.contains("warnings")) << outcome;
    agents = parsed()["agents"];
    // Removing `timeout` from model, timeout, timeoutSeconds, workspace moves `workspace` into
    // second place. The comparison of dumped text below makes that order part of the check.
    Json expected = Json::parse(R"({"model":{"primary":"a/b"},"workspace":"~/w","timeoutSeconds":60})");
    EXPECT_EQ(agents["defaults"].dump(), expected.dump());
    EXPECT_EQ(agents["list"], Json::parse(R"([{"id":"main"}])"));
    EXPECT_EQ(ok("scan_openclaw_config_health"), Json::array());
    EXPECT_TRUE(test::read_text(file()).starts_with(kOcsHead));
}

TEST_F(OpenClawSections, WritersCreateWhatIsMissing) {
    const std::string bare = "// nothing yet\n{\n  gateway: { port: 18789 },\n}\n";
    test::write_text(file(), bare);
    ok("set_openclaw_env", {{"env", Json::object()}});
    // A missing key would read as null here, so this proves that the empty object was really
    // written.
    EXPECT_EQ(parsed()["env"], Json::object());
    ok("set_openclaw_default_model", {{"model", {{"primary", "p/m"}}}});
    // Both missing levels, `agents` and `defaults`, are created, with nothing in them but the
    // model.
    EXPECT_EQ(parsed()["agents"], Json::parse(R"({"defaults":{"model":{"primary":"p/m"}}})"));
    EXPECT_TRUE(test::read_text(file()).starts_with("// nothing yet\n{\n  gateway: { port: 18789 },"));

    // Back to the bare file, so that the catalogue writer has to create both levels itself and
    // cannot use those left by the model writer.
    test::write_text(file(), bare);
    ok("set_openclaw_model_catalog", {{"catalog", {{"p/m", {{"alias", "M"}}}}}});
    EXPECT_EQ(parsed()["agents"], Json::parse(R"({"defaults":{"models":{"p/m":{"alias":"M"}}}})"));
}

TEST_F(OpenClawSections, BadArgumentsAndBrokenFilesWriteNothing) {
    test::write_text(file(), kOcsHead + kOcsAgents + kOcsTail);
    // One wrong shape per writer: a model without `primary`, a string where `allow` needs a list,
    // an `env` that is no object, a numeric alias, and defaults given as an array.
    const std::vector<std::pair<std::string, Json>> bad = {
        {"set_openclaw_default_model", {{"model", {{"fallbacks", Json::array()}}}}},
        {"set_openclaw_tools", {{"tools", {{"allow", "read"}}}}},
        {"set_openclaw_env", {{"env", "x"}}},
        {"set_openclaw_model_catalog", {{"catalog", {{"a/b", {{"alias", 1}}}}}}},
        {"set_openclaw_agents_defaults", {{"defaults", Json::array()}}},
    };
    for (const auto& [name, args] : bad) {
        auto [good, value] = call(name, args);
        EXPECT_FALSE(good) << name << " " << args;
    }
    // One comparison after the loop is enough: a write by any of the five calls would still show
    // in the text.
    EXPECT_EQ(test::read_text(file()), kOcsHead + kOcsAgents + kOcsTail);

    // Now the argument is good and the file is not; the unfinished text must stay as it is.
    test::write_text(file(), "{ tools: ");
    auto [good, value] = call("set_openclaw_default_model", {{"model", {{"primary", "a/b"}}}});
    EXPECT_FALSE(good);
    EXPECT_EQ(test::read_text(file()), "{ tools: ");
}

TEST_F(OpenClawSections, HealthScanOfTheFileOnDisk) {
    // No file has been written yet, and a missing config has no findings.
    EXPECT_EQ(ok("scan_openclaw_config_health"), Json::array());

    test::write_text(file(), "{ env: { vars: '{\"A\":\"1\"}' } }");
    // The reader passes a stringified `vars` through unchanged; only the scan objects to it.
    EXPECT_EQ(ok("get_openclaw_env")["vars"], "{\"A\":\"1\"}");
    Json found = ok("scan_openclaw_config_health");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["code"], "stringified_env_vars");

    test::write_text(file(), "{ not json5 ");
    // For the scan, a file that does not parse is a finding and not a failed command, and its
    // `path` names the file instead of a key.
    found = ok("scan_openclaw_config_health");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["code"], "config_parse_failed");
    EXPECT_TRUE(found[0]["message"].get<std::string>().starts_with("OpenClaw config could not be parsed as JSON5: "));
    EXPECT_EQ(found[0]["path"], file().string());

    // A file whose state cannot be read is an error, not a healthy file.
    fs::remove(file());
    // The link's target is its own name in the same folder, so following it never ends and the
    // file system reports an error. The regular file has to go first, because a link cannot be
    // created over an existing name.
    fs::create_symlink(file().filename(), file());
    auto [scanned, error] = call("scan_openclaw_config_health");
    EXPECT_FALSE(scanned) << error;
}

} // namespace
} // namespace quvix
