// get_tool_versions through the dispatcher on a throwaway home: fake tools on a PATH of the
// test's own (one installed the way npm lays it out, with a Node.js 16 beside it) and the npm
// registry, the code host and the package index played by one HTTPS stub on 127.0.0.1.

#include "commands/tools.h"
#include "services/tools/update_node_requirement.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/events.h"
#include "assembly/command_registry.h"
#include "network/endpoints.h"
#include "network/loopback_servers.h"
#include "network/shared_client.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

class ToolCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        m_env.set("SSL_CERT_FILE", m_cert.cert_path);
        fs::create_directories(bin());
        m_home.env().set("PATH", bin().string());
        // The settings an earlier test of this process left in memory are not this home's.
        ASSERT_TRUE(settings::reload_settings_from_disk());
    }
    fs::path bin() const { return m_home.path() / "prefix" / "bin"; }
    void write_exec(const fs::path& file, const std::string& body) {
        fs::create_directories(file.parent_path());
        test::write_text(file, "#!/bin/sh\n" + body);
        fs::permissions(file, fs::perms::owner_all);
    }
    // An npm-style install: the launcher on PATH links into lib/node_modules.
    void npm_install(const std::string& package, const std::string& id, const std::string& body) {
        const fs::path target = m_home.path() / "prefix" / "lib" / "node_modules" / package / "bin" / (id + ".js");
        write_exec(target, body);
        fs::create_symlink(target, bin() / id);
    }
    void serve(const std::string& path, int status, const std::string& body) {
        std::lock_guard lock(m_mutex);
        m_replies[path] = {status, body};
    }
    std::pair<bool, Json> call(Json args) {
        return test::call_command(m_table, m_app, "get_tool_versions", std::move(args));
    }

    test::TempHome m_home;
    test::ScopedEnv m_env;
    testing::TestCertificate m_cert = testing::TestCertificate::create(m_home.path().string());
    std::mutex m_mutex;
    std::map<std::string, std::pair<int, std::string>> m_replies;
    std::vector<std::string> m_seen;
    testing::StubServer m_server{[this](httplib::Server& s) {
                                     s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
                                         std::lock_guard lock(m_mutex);
                                         m_seen.push_back(req.target);
                                         // The raw target: the registry paths carry "%2f", which the decoded path
                                         // loses.
                                         auto it = m_replies.find(req.target);
                                         if (it == m_replies.end()) {
                                             res.status = 404;
                                             res.set_content("<html>not here</html>", "text/html");
                                             return;
                                         }
                                         res.status = it->second.first;
                                         res.set_content(it->second.second, "application/json");
                                     });
                                 },
                                 &m_cert};
    network::ScopedVendorEndpoints m_endpoints{[this] {
        auto e = network::vendor_endpoints();
        const std::string base = "https://localhost:" + std::to_string(m_server.port());
        e.npm_registry = base;
        e.github_api_base = base;
        e.python_package_index = base;
        e.agy_updater_base = base;
        return e;
    }()};
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

Json entry(const Json& list, const std::string& name) {
    for (const auto& e : list)
        if (e["name"] == name) return e;
    return nullptr;
}

TEST_F(ToolCommands, VersionsLatestBrokenAndNodeBlock) {
    npm_install("@openai/codex", "codex", "echo 'codex-cli 0.40.0'\n");
    write_exec(bin() / "node", "echo v16.20.2\n");
    write_exec(bin() / "claude", "echo '1.1.0-beta.0 (Claude Code)'\n");
    write_exec(bin() / "gemini", "printf 'a\\nb\\nc\\nd\\ne\\n' >&2; exit 1\n");
    serve("/-/package/@openai%2fcodex/dist-tags", 200, R"({"latest":"0.50.0"})");
    serve("/@openai%2fcodex/0.50.0", 200, R"({"version":"0.50.0","engines":{"node":" >=18 "}})");
    serve("/-/package/@anthropic-ai%2fclaude-code/dist-tags", 200, R"({"latest":"1.0.0","next":"1.1.0-beta.1"})");
    serve("/-/package/@google%2fgemini-cli/dist-tags", 200, R"({"latest":[1]})");
    serve("/-/package/opencode-ai/dist-tags", 200, "<html>oops</html>");
    serve("/repos/anomalyco/opencode/releases/latest", 200, R"({"name":"OpenCode v1.2.3","tag_name":"v1.2.3"})");
    serve("/repos/NousResearch/hermes-agent/releases/latest", 200, R"({"name":"nightly","tag_name":"20240101"})");
    serve("/pypi/hermes-agent/json", 200, R"({"info":{"version":"0.4.0"}})");

    const auto [ok, result] =
        call(Json{{"tools", {"hermes", "gemini", "opencode", "codex", "claude", "nope", "claude"}}});
    ASSERT_TRUE(ok) << result.dump();
    ASSERT_EQ(result.size(), 5u);
    std::vector<std::string> names;
    for (const auto& e : result) names.push_back(e["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"claude", "codex", "gemini", "opencode", "hermes"}));

    EXPECT_EQ(
        entry(result, "codex").dump(),
        R"({"name":"codex","version":"0.40.0","latest_version":"0.50.0","error":null,"installed_but_broken":false,)"
        R"("env_type":"linux","wsl_distro":null,"update_blocked_by_node":{"required":">=18","current":"16.20.2"}})");
    // Ahead of `latest` on the pre-release channel: the newest `next`.
    EXPECT_EQ(entry(result, "claude")["latest_version"], "1.1.0-beta.1");
    EXPECT_EQ(entry(result, "claude")["update_blocked_by_node"], nullptr);
    const Json gemini = entry(result, "gemini");
    EXPECT_EQ(gemini["installed_but_broken"], true);
    EXPECT_EQ(gemini["error"], "b\nc\nd\ne");
    EXPECT_EQ(gemini["latest_version"], nullptr);
    // Not installed: no error; HTML from the registry falls back to the release.
    const Json opencode = entry(result, "opencode");
    EXPECT_EQ(opencode["version"], nullptr);
    EXPECT_EQ(opencode["error"], nullptr);
    EXPECT_EQ(opencode["installed_but_broken"], false);
    EXPECT_EQ(opencode["latest_version"], "1.2.3");
    EXPECT_EQ(entry(result, "hermes")["latest_version"], "0.4.0");
}

// Only an installed version older than the newest one is held against the Node.js that runs
// it, and never for a tool whose releases are not npm packages or that is exempt; each source
// that has nothing usable leaves the newest version unknown.
TEST_F(ToolCommands, NewestVersionSourcesAndTheToolsNeverHeldBackByNode) {
    write_exec(bin() / "node", "echo v16.20.2\n");
    // Already at the newest: the release's Node.js range is never asked for.
    npm_install("@openai/codex", "codex", "echo 'codex-cli 0.50.0'\n");
    serve("/-/package/@openai%2fcodex/dist-tags", 200, R"({"latest":"0.50.0"})");
    serve("/@openai%2fcodex/0.50.0", 200, R"({"version":"0.50.0","engines":{"node":">=99"}})");
    npm_install("@minimax-ai/code", "mcode", "echo 'mcode 1.0.0'\n");
    serve("/-/package/@minimax-ai%2fcode/dist-tags", 200, R"({"latest":"2.0.0"})");
    serve("/@minimax-ai%2fcode/2.0.0", 200, R"({"version":"2.0.0","engines":{"node":">=99"}})");
    // Ahead of `latest`: the `next` tag counts for Claude Code alone.
    write_exec(bin() / "pi", "echo '2.0.0'\n");
    serve("/-/package/@earendil-works%2fpi-coding-agent/dist-tags", 200, R"({"latest":"1.0.0","next":"3.0.0"})");
    // No usable release version, and the package index is behind the installed copy.
    write_exec(bin() / "hermes", "echo 'Hermes Agent v0.5.0'\n");
    serve("/repos/NousResearch/hermes-agent/releases/latest", 200, R"({"name":"nightly","tag_name":"nightly"})");
    serve("/pypi/hermes-agent/json", 200, R"({"info":{"version":"0.4.0"}})");
    // The updater's manifest is missing: status 404, whatever its body says.
    serve("/manifests/linux_amd64.json", 404, R"({"version":"9.9.9"})");

    const auto [ok, result] = call(Json{{"tools", {"agy", "hermes", "pi", "mcode", "codex"}}});
    ASSERT_TRUE(ok) << result.dump();
    ASSERT_EQ(result.size(), 5u);
    EXPECT_EQ(entry(result, "codex")["latest_version"], "0.50.0");
    EXPECT_EQ(entry(result, "mcode")["latest_version"], "2.0.0");
    EXPECT_EQ(entry(result, "pi")["latest_version"], "1.0.0");
    EXPECT_EQ(entry(result, "hermes")["version"], "0.5.0");
    EXPECT_EQ(entry(result, "hermes")["latest_version"], nullptr);
    EXPECT_EQ(entry(result, "agy")["latest_version"], nullptr);
    for (const auto& e : result) EXPECT_EQ(e["update_blocked_by_node"], nullptr) << e.dump();
    std::lock_guard lock(m_mutex);
    for (const char* release : {"/@openai%2fcodex/0.50.0", "/@minimax-ai%2fcode/2.0.0"})
        EXPECT_EQ(std::count(m_seen.begin(), m_seen.end(), release), 0) << release;
    EXPECT_EQ(std::count(m_seen.begin(), m_seen.end(), "/manifests/linux_amd64.json"), 1);
}

// The package index's version stands as the project publishes it (a calendar or two-number
// version included), unlike a release name; only one behind the installed copy is dropped,
// and a document without a text version gives none.
TEST_F(ToolCommands, APackageIndexVersionStandsAsPublishedUnlessBehindTheInstalledOne) {
    write_exec(bin() / "hermes", "echo 'Hermes Agent v0.5.0'\n");
    serve("/repos/NousResearch/hermes-agent/releases/latest", 200, R"({"name":"nightly","tag_name":"nightly"})");
    const std::vector<std::pair<Json, Json>> cases = {
        {"2024.10.1", "2024.10.1"}, {"1.2", "1.2"}, {"0.4.0", nullptr}, {Json(7), nullptr}};
    for (const auto& [published, expected] : cases) {
        serve("/pypi/hermes-agent/json", 200, Json{{"info", {{"version", published}}}}.dump());
        const auto [ok, result] = call(Json{{"tools", {"hermes"}}});
        ASSERT_TRUE(ok) << result.dump();
        EXPECT_EQ(entry(result, "hermes")["latest_version"], expected) << published.dump();
    }
}

// Each source's document is read for a few members only: any other may hold any well-formed
// value (a text with a lone surrogate escape, a number beyond a double) and the members read
// still give the newest version and the Node.js range; a member that is read refuses one.
TEST_F(ToolCommands, MembersNoSourceReadsMayHoldAnyWellFormedValue) {
    npm_install("@openai/codex", "codex", "echo 'codex-cli 0.40.0'\n");
    write_exec(bin() / "node", "echo v16.20.2\n");
    for (const std::string odd : {R"("\ud800")", R"(["x\udc00"])", "-1e400"}) {
        const std::string rest = R"(,"readme":)" + odd + "}";
        serve("/-/package/@openai%2fcodex/dist-tags", 200, R"({"latest":"0.50.0")" + rest);
        serve("/@openai%2fcodex/0.50.0", 200, R"({"engines":{"node":">=18"})" + rest);
        serve("/repos/anomalyco/opencode/releases/latest", 200, R"({"tag_name":"v1.2.3")" + rest);
        serve("/pypi/hermes-agent/json", 200, R"({"info":{"version":"0.4.0"})" + rest);
        serve("/manifests/linux_amd64.json", 200, R"({"version":"2.0.0")" + rest);
        const auto [ok, result] = call(Json{{"tools", {"codex", "opencode", "hermes", "agy"}}});
        ASSERT_TRUE(ok) << result.dump();
        EXPECT_EQ(entry(result, "codex")["latest_version"], "0.50.0") << odd;
        EXPECT_EQ(entry(result, "codex")["update_blocked_by_node"],
                  (Json{{"required", ">=18"}, {"current", "16.20.2"}}))
            << odd;
        EXPECT_EQ(entry(result, "opencode")["latest_version"], "1.2.3") << odd;
        EXPECT_EQ(entry(result, "hermes")["latest_version"], "0.4.0") << odd;
        EXPECT_EQ(entry(result, "agy")["latest_version"], "2.0.0") << odd;
    }
    serve("/-/package/@openai%2fcodex/dist-tags", 200, R"({"latest":"0.50.0\ud800"})");
    const auto [ok, result] = call(Json{{"tools", {"codex"}}});
    ASSERT_TRUE(ok) << result.dump();
    EXPECT_EQ(entry(result, "codex")["latest_version"], nullptr);
    EXPECT_EQ(entry(result, "codex")["update_blocked_by_node"], nullptr);
}

// The Node.js check follows the one installation there is even when PATH does not reach it,
// and leaves alone a package that Bun installed, which Bun runs with its own runtime.
TEST_F(ToolCommands, NodeBlockForTheOnlyInstallationOffPathButNotForBun) {
    serve("/-/package/@openai%2fcodex/dist-tags", 200, R"({"latest":"0.50.0"})");
    serve("/@openai%2fcodex/0.50.0", 200, R"({"version":"0.50.0","engines":{"node":">=18"}})");
    const auto install_under = [this](const fs::path& root, const fs::path& bin_dir) {
        const fs::path target = root / "node_modules" / "@openai" / "codex" / "bin" / "codex.js";
        write_exec(target, "echo 'codex-cli 0.40.0'\n");
        fs::create_symlink(target, bin_dir / "codex");
        write_exec(bin_dir / "node", "echo v16.20.2\n");
    };
    struct Case {
        fs::path root;
        fs::path bin_dir;
        Json expected;
    };
    const Case cases[] = {
        {m_home.path() / ".bun" / "install" / "global", m_home.path() / ".bun" / "bin", nullptr},
        {m_home.path() / ".npm-global" / "lib", m_home.path() / ".npm-global" / "bin",
         Json{{"required", ">=18"}, {"current", "16.20.2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bin_dir.string());
        fs::create_directories(c.bin_dir);
        install_under(c.root, c.bin_dir);
        const auto [ok, result] = call(Json{{"tools", {"codex"}}});
        ASSERT_TRUE(ok) << result.dump();
        EXPECT_EQ(entry(result, "codex")["version"], "0.40.0");
        EXPECT_EQ(entry(result, "codex")["update_blocked_by_node"], c.expected);
        fs::remove_all(c.bin_dir);
    }
}

TEST_F(ToolCommands, AllToolsWhenNoneNamedAndBadArgumentsRefused) {
    const auto [ok, all] = call(Json::object());
    ASSERT_TRUE(ok) << all.dump();
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(all[12]["name"], "omp");
    EXPECT_EQ(all[13]["name"], "copilot");
    for (const auto& e : all) EXPECT_EQ(e["latest_version"], nullptr) << e.dump();

    EXPECT_EQ(call(Json{{"tools", Json::array()}}), std::make_pair(true, Json::array()));
    const std::pair<Json, const char*> bad[] = {
        {Json{{"tools", "codex"}}, "invalid args `tools` for command `get_tool_versions`: "
                                   "invalid type: string \"codex\", expected a sequence"},
        {Json{{"wslShellByTool", {{"codex", 3}}}},
         "invalid args `wslShellByTool` for command `get_tool_versions`: "
         "invalid type: integer `3`, expected struct WslShellPreferenceInput"},
        {Json{{"wslShellByTool", {{"codex", nullptr}}}},
         "invalid args `wslShellByTool` for command `get_tool_versions`: "
         "invalid type: null, expected struct WslShellPreferenceInput"},
        {Json{{"wslShellByTool", {{"codex", {{"wslShell", 1}}}}}},
         "invalid args `wslShellByTool` for command `get_tool_versions`: "
         "invalid type: integer `1`, expected a string"},
        {Json{{"wslShellByTool", Json::array()}},
         "invalid args `wslShellByTool` for command `get_tool_versions`: invalid type: sequence, expected a map"},
    };
    for (const auto& [args, message] : bad) {
        const auto [bad_ok, error] = call(args);
        EXPECT_FALSE(bad_ok) << args.dump();
        EXPECT_EQ(error, message) << args.dump();
    }
    // The array form of a shell choice holds up to both values.
    for (const Json& choice : {Json::array(), Json::array({"bash"}), Json::array({"bash", nullptr})})
        EXPECT_TRUE(call(Json{{"tools", Json::array()}, {"wslShellByTool", {{"codex", choice}}}}).first) << choice;
    EXPECT_EQ(call(Json{{"wslShellByTool", {{"codex", {"bash", "-lc", "x"}}}}}).second,
              "invalid args `wslShellByTool` for command `get_tool_versions`: "
              "invalid length 3, expected fewer elements in array");
}

// An update is refused only when the Node.js running the tool definitely fails the newest
// release's range; every doubt lets it go ahead.
TEST_F(ToolCommands, UpdateNodeRequirementRefusesOnlyADefiniteMismatch) {
    serve("/-/package/@openai%2fcodex/dist-tags", 200, R"({"latest":"0.50.0"})");
    serve("/@openai%2fcodex/0.50.0", 200, R"({"version":"0.50.0","engines":{"node":" >=22 "}})");
    serve("/-/package/@anthropic-ai%2fclaude-code/dist-tags", 200, R"({"latest":"2.0.0"})");
    serve("/@anthropic-ai%2fclaude-code/2.0.0", 200, R"({"version":"2.0.0","engines":{"node":"  "}})");
    serve("/-/package/@google%2fgemini-cli/dist-tags", 200, R"({"latest":"1.0.0"})");
    serve("/-/package/@minimax-ai%2fcode/dist-tags", 200, R"({"latest":"9.0.0"})");
    serve("/@minimax-ai%2fcode/9.0.0", 200, R"({"version":"9.0.0","engines":{"node":">=99"}})");
    serve("/@google%2fgemini-cli/1.0.0", 200, R"({"version":"1.0.0"})");
    // A "latest" that is a step of a path names no release: the registry's other documents
    // are never read as its.
    serve("/-/package/@github%2fcopilot/dist-tags", 200, R"({"latest":".."})");
    serve("/", 200, R"({"engines":{"node":">=99"}})");
    struct Case {
        std::vector<std::string> tools;
        std::optional<std::string> node;
        std::optional<std::string> refusal;
        std::vector<std::string> requests;
    };
    const std::string codex_refused = "Codex 0.50.0 requires Node >=22, but this installation runs on Node 20.11.1. "
                                      "Upgrade Node first, then update Codex.";
    const std::vector<Case> cases = {
        {{"codex"}, "20.11.1", codex_refused, {"/-/package/@openai%2fcodex/dist-tags", "/@openai%2fcodex/0.50.0"}},
        {{"codex"}, "22.1.0", std::nullopt, {"/-/package/@openai%2fcodex/dist-tags", "/@openai%2fcodex/0.50.0"}},
        // A version text that does not parse is unknown, not new enough.
        {{"codex"}, "node-twenty", std::nullopt, {"/-/package/@openai%2fcodex/dist-tags", "/@openai%2fcodex/0.50.0"}},
        {{"codex"}, std::nullopt, std::nullopt, {"/-/package/@openai%2fcodex/dist-tags"}},
        {{"hermes"}, "20.11.1", std::nullopt, {}},
        {{"mcode"}, "1.0.0", std::nullopt, {"/-/package/@minimax-ai%2fcode/dist-tags"}},
        {{"claude"},
         "1.0.0",
         std::nullopt,
         {"/-/package/@anthropic-ai%2fclaude-code/dist-tags", "/@anthropic-ai%2fclaude-code/2.0.0"}},
        {{"gemini"},
         "1.0.0",
         std::nullopt,
         {"/-/package/@google%2fgemini-cli/dist-tags", "/@google%2fgemini-cli/1.0.0"}},
        {{"copilot"}, "20.11.1", std::nullopt, {"/-/package/@github%2fcopilot/dist-tags"}},
        // The first refusal ends the check: the next tool is never asked about.
        {{"codex", "gemini"},
         "20.11.1",
         codex_refused,
         {"/-/package/@openai%2fcodex/dist-tags", "/@openai%2fcodex/0.50.0"}},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(m_mutex);
            m_seen.clear();
        }
        const auto refusal = services::tools::check_update_node_requirements(
            c.tools, [&c](const clients::ToolFacts&) { return c.node; });
        EXPECT_EQ(refusal, c.refusal) << c.tools.front() << " on " << c.node.value_or("none");
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_seen, c.requests) << c.tools.front() << " on " << c.node.value_or("none");
    }

    // A lookup that breaks off is no answer: that tool goes unjudged, the next one is still
    // checked, and the update is not refused for it.
    {
        std::lock_guard lock(m_mutex);
        m_seen.clear();
    }
    EXPECT_EQ(services::tools::check_update_node_requirements(
                  {"codex", "gemini"},
                  [](const clients::ToolFacts& tool) -> std::optional<std::string> {
                      if (tool.tool_id() == "codex") throw std::runtime_error("lookup broke off");
                      return "1.0.0";
                  }),
              std::nullopt);
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_seen, (std::vector<std::string>{"/-/package/@openai%2fcodex/dist-tags",
                                                    "/-/package/@google%2fgemini-cli/dist-tags",
                                                    "/@google%2fgemini-cli/1.0.0"}));
    }

    // A tool placed inside WSL: its newest version is asked, never this machine's Node.js.
    auto s = settings::read_settings_snapshot();
    s.codex_config_dir = R"(\\wsl$\Ubuntu\home\u\.codex)";
    ASSERT_TRUE(settings::update_settings(s));
    {
        std::lock_guard lock(m_mutex);
        m_seen.clear();
    }
    int lookups = 0;
    EXPECT_EQ(services::tools::check_update_node_requirements({"codex"},
                                                              [&lookups](const clients::ToolFacts&) {
                                                                  ++lookups;
                                                                  return std::optional<std::string>("20.11.1");
                                                              }),
              std::nullopt);
    EXPECT_EQ(lookups, 0);
    s.codex_config_dir.reset(); // the settings outlive this test
    ASSERT_TRUE(settings::update_settings(s));
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_seen, (std::vector<std::string>{"/-/package/@openai%2fcodex/dist-tags"}));
}

// The update command refuses before anything is installed, with the Node.js found beside the
// tool's npm installation.
TEST_F(ToolCommands, UpdateRefusedForNodeTooOld) {
    npm_install("@openai/codex", "codex", "echo 'codex-cli 0.40.0'\n");
    write_exec(bin() / "node", "echo v16.20.2\n");
    serve("/-/package/@openai%2fcodex/dist-tags", 200, R"({"latest":"0.50.0"})");
    serve("/@openai%2fcodex/0.50.0", 200, R"({"version":"0.50.0","engines":{"node":">=18"}})");
    const auto [ok, error] = test::call_command(m_table, m_app, "run_tool_lifecycle_action",
                                                Json{{"action", "update"}, {"tools", {"codex"}}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Codex 0.50.0 requires Node >=18, but this installation runs on Node 16.20.2. Upgrade Node "
                     "first, then update Codex.")
        << error.dump();
}

} // namespace
} // namespace quvix
