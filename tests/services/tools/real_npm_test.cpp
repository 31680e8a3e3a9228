// Installing and updating tools with the real npm against a local registry (verdaccio, no
// uplinks, HTTPS on loopback with the test certificate) into a throwaway global prefix: two
// tools in one run with both progress channels, the tools answering `--version`, the newest
// versions and their `engines` as the registry serves them, an update reaching a version
// published after the install, and a foreign file on the bin path kept.

#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/events.h"
#include "assembly/command_registry.h"
#include "network/endpoints.h"
#include "network/http_client.h"
#include "network/loopback_servers.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "services/tools/lifecycle.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_locate.h"
#include "services/tools/version_probe.h"
#include "shell/recording_event_sink.h"
#include "support/bound_port.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

fs::path verdaccio_fixture_dir() {
    auto self = platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "tests/fixtures/verdaccio").lexically_normal();
}

// Both channels merged in the order they were sent: "stage:percent" for the stage records,
// "line:stage" for the line records, a run of output lines as one "line:output".
std::vector<std::string> merged_npm_events(const shell::RecordingEventSink& sink) {
    std::vector<std::string> out;
    for (const auto& [event, payload] : sink.events()) {
        std::string item;
        if (event == "quvix-tool-lifecycle-progress")
            item = payload["stage"].get<std::string>() + ":" + std::to_string(payload["percent"].get<int>());
        else if (event == "tool-lifecycle-progress")
            item = "line:" + payload["stage"].get<std::string>();
        else
            continue;
        if (item == "line:output" && !out.empty() && out.back() == item) continue;
        out.push_back(std::move(item));
    }
    return out;
}
std::vector<std::string> npm_output_lines(const shell::RecordingEventSink& sink) {
    std::vector<std::string> out;
    for (const auto& [event, payload] : sink.events())
        if (event == "tool-lifecycle-progress" && payload["stage"] == "output")
            out.push_back(payload["line"].get<std::string>());
    return out;
}
std::vector<std::pair<std::string, Json>> npm_stage_records(const shell::RecordingEventSink& sink) {
    std::vector<std::pair<std::string, Json>> out;
    for (auto& item : sink.events())
        if (item.first == "quvix-tool-lifecycle-progress") out.push_back(std::move(item));
    return out;
}

class RealNpm : public ::testing::Test {
  protected:
    // One registry for the suite: its start is most of the suite's time.
    static void SetUpTestSuite() {
        const fs::path verdaccio = verdaccio_fixture_dir() / "node_modules/verdaccio/bin/verdaccio";
        if (!fs::exists(verdaccio)) return;
        s_dir = std::make_unique<test::TempDir>("quvix-verdaccio");
        s_cert = testing::TestCertificate::create(s_dir->path().string());
        const fs::path config = s_dir->path() / "config.yaml";
        // No uplinks: a name the registry does not hold is not found, never fetched.
        test::write_text(config, "storage: " + (s_dir->path() / "storage").string() +
                                     "\n"
                                     "auth:\n  htpasswd:\n    file: " +
                                     (s_dir->path() / "htpasswd").string() +
                                     "\n    max_users: 10\n"
                                     "uplinks: {}\n"
                                     "packages:\n  '**':\n    access: $all\n    publish: $authenticated\n"
                                     "https:\n  key: " +
                                     s_cert.key_path + "\n  cert: " + s_cert.cert_path +
                                     "\n"
                                     "log: { type: stdout, format: pretty, level: error }\n");
        if (s_error = start_server(); !s_error.empty()) return;
        for (const auto& [name, bin] : {std::pair{"@openai/codex", "codex"}, std::pair{"@google/gemini-cli", "gemini"}})
            if (auto published = publish(name, "1.0.0", bin); !published.empty()) {
                s_error = published;
                return;
            }
        s_ready = true;
    }
    // Starts verdaccio on the suite's storage (so a restart serves what was published), on a
    // port the system chooses and the server reports: a port picked beforehand could be taken
    // by another test's server before verdaccio binds it. The error, or nothing.
    static std::string start_server() {
        const fs::path report = s_dir->path() / "verdaccio.port";
        fs::remove(report);
        platform::SpawnOptions o;
        o.program = "node";
        o.args = {(verdaccio_fixture_dir() / "node_modules/verdaccio/bin/verdaccio").string(), "-c",
                  (s_dir->path() / "config.yaml").string(), "-l", "https://127.0.0.1:0"};
        test::report_node_listen_port(o, report);
        auto child = platform::spawn_process(o);
        if (!child) return "node did not start: " + child.error().display();
        s_server = std::move(*child);
        std::string why;
        auto port = test::wait_for_bound_port(
            *s_server, [&] { return test::port_in_listen_report(report); }, std::chrono::seconds(60), &why);
        if (!port) return "verdaccio did not start: " + why;
        s_port = *port;
        return "";
    }
    static void stop_server() {
        if (s_server) s_server->kill_tree(std::chrono::milliseconds(2000));
        s_server.reset();
    }
    static void TearDownTestSuite() {
        if (s_server) s_server->kill_tree(std::chrono::milliseconds(2000));
        s_server.reset();
        s_ready = false;
        s_dir.reset();
    }
    static std::string registry_url() { return "https://127.0.0.1:" + std::to_string(s_port); }
    // Publishes `name@version` with a launcher `bin` printing "<bin> <version>"; the error, or
    // nothing.
    static std::string publish(const std::string& name, const std::string& version, const std::string& bin,
                               const std::string& tag = "latest", const std::string& node_range = "") {
        platform::SpawnOptions o;
        o.program = "node";
        o.args = {(verdaccio_fixture_dir() / "publish.mjs").string(),
                  registry_url() + "/",
                  s_cert.cert_path,
                  (s_dir->path() / "publisher").string(),
                  name,
                  version,
                  bin,
                  tag};
        if (!node_range.empty()) o.args.push_back(node_range);
        o.timeout = std::chrono::seconds(120);
        auto run = platform::run_process(o);
        if (!run) return "publish did not start: " + run.error().display();
        if (!run->success()) return "publish of " + name + "@" + version + " failed: " + run->stderr_data;
        return {};
    }

    void SetUp() override {
        if (!s_ready) {
            if (s_error.empty()) GTEST_SKIP() << "verdaccio is not installed (tests/fixtures/verdaccio)";
            FAIL() << s_error;
        }
        auto& env = m_home.env();
        // npm's global installs, its cache and its user settings all inside the throwaway home;
        // the registry only through the program's own choice.
        env.set("PATH", prefix_bin().string() + ":" + tool_process_path());
        env.set("NPM_CONFIG_PREFIX", (m_home.path() / "npm-prefix").string());
        env.set("NPM_CONFIG_CACHE", (m_home.path() / "npm-cache").string());
        env.set("NPM_CONFIG_USERCONFIG", (m_home.path() / "npmrc").string());
        env.set("NPM_CONFIG_CAFILE", s_cert.cert_path);
        env.unset("NPM_CONFIG_REGISTRY");
        env.unset("npm_config_registry");
        // A proxy of the machine is never between npm and the loopback registry.
        env.set("NO_PROXY", "127.0.0.1,localhost");
        // The program's own requests (registry probe, update source check) trust it too.
        env.set("SSL_CERT_FILE", s_cert.cert_path);
        // A run that forgot to name the registry fails on a dead loopback port instead of
        // reaching the public one.
        test::write_text(m_home.path() / "npmrc", "registry=https://127.0.0.1:1/\n");
    }
    fs::path prefix_bin() const { return m_home.path() / "npm-prefix" / "bin"; }
    std::pair<bool, Json> run(Json args) {
        return test::call_command(m_table, m_app, "run_tool_lifecycle_action", std::move(args));
    }
    std::string version_of(const char* tool) {
        const auto probe = probe_tool_version(*find_tool(tool), tool_process_path(), std::chrono::seconds(30));
        if (const auto* found = std::get_if<VersionFound>(&probe)) return found->version;
        return "(none)";
    }

    static inline std::unique_ptr<test::TempDir> s_dir;
    static inline testing::TestCertificate s_cert;
    static inline int s_port = 0;
    static inline std::unique_ptr<platform::ChildProcess> s_server;
    static inline bool s_ready = false;
    static inline std::string s_error;

    test::TempHome m_home;
    // The local registry as the official one; the mirror on a port nobody listens on.
    network::ScopedVendorEndpoints m_endpoints{[] {
        auto e = network::vendor_endpoints();
        e.npm_registry = registry_url();
        e.npm_mirror_registry = "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
        return e;
    }()};
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(RealNpm, InstallsTwoToolsInOneRunThenAnUpdateReachesTheNewerVersion) {
    const auto [ok, result] = run(Json{{"action", "install"}, {"tools", {"gemini", "codex"}}});
    ASSERT_TRUE(ok) << result.dump();
    // npm's output sits between the start of the install and the path step, after "running".
    EXPECT_EQ(merged_npm_events(m_events),
              (std::vector<std::string>{"checking-environment:8", "registry-ready:18", "line:running",
                                        "preparing-runtime:28", "runtime-ready:46", "installing-tool:58", "line:output",
                                        "configuring-path:82", "verifying:92", "completed:100"}));
    // Only the official registry answers (the mirror's port is closed): the check says so.
    for (const auto& [event, payload] : npm_stage_records(m_events))
        if (payload["stage"] == "registry-ready") {
            EXPECT_EQ(payload["message"], "网络检测完成，将使用 npm 官方源");
        }
    const auto lines = npm_output_lines(m_events);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "========== Codex ==========");
    // Real launchers in the throwaway prefix, each answering `--version`.
    EXPECT_TRUE(fs::is_symlink(prefix_bin() / "codex"));
    EXPECT_TRUE(fs::is_symlink(prefix_bin() / "gemini"));
    EXPECT_EQ(version_of("codex"), "1.0.0");
    EXPECT_EQ(version_of("gemini"), "1.0.0");

    // The page's view of the registry as it serves it: the newest from the dist-tags, and
    // the `engines` of that version against the node on PATH.
    ASSERT_EQ(publish("@openai/codex", "1.1.0", "codex", "latest", ">=18"), "");
    ASSERT_EQ(publish("@google/gemini-cli", "2.0.0", "gemini", "latest", ">=99"), "");
    const auto [listed, versions] =
        test::call_command(m_table, m_app, "get_tool_versions", Json{{"tools", {"codex", "gemini"}}});
    ASSERT_TRUE(listed) << versions.dump();
    ASSERT_EQ(versions.size(), 2u) << versions.dump();
    EXPECT_EQ(versions[0]["name"], "codex");
    EXPECT_EQ(versions[0]["version"], "1.0.0");
    EXPECT_EQ(versions[0]["latest_version"], "1.1.0");
    EXPECT_EQ(versions[0]["update_blocked_by_node"], nullptr);
    EXPECT_EQ(versions[1]["latest_version"], "2.0.0");
    EXPECT_EQ(versions[1]["update_blocked_by_node"]["required"], ">=99") << versions[1].dump();

    // An update names no registry: npm goes where the user's own settings send it, here the
    // local registry, while the program's registries lead nowhere.
    m_events.clear();
    test::write_text(m_home.path() / "npmrc", "registry=" + registry_url() + "/\n");
    {
        network::ScopedVendorEndpoints dead([] {
            auto e = network::vendor_endpoints();
            e.npm_registry = "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
            return e;
        }());
        const auto [updated, update_result] = run(Json{{"action", "update"}, {"tools", {"codex"}}});
        ASSERT_TRUE(updated) << update_result.dump();
    }
    EXPECT_EQ(merged_npm_events(m_events).back(), "completed:100");
    std::vector<std::string> ready;
    for (const auto& [event, payload] : npm_stage_records(m_events))
        if (payload["stage"] == "registry-ready") ready.push_back(payload["message"].get<std::string>());
    EXPECT_EQ(ready, std::vector<std::string>{"环境检测完成"});
    EXPECT_EQ(version_of("codex"), "1.1.0");
    EXPECT_EQ(version_of("gemini"), "1.0.0");
}

TEST_F(RealNpm, AForeignFileOnTheBinPathGivesTheHintAndStays) {
    fs::create_directories(prefix_bin());
    const std::string mine = "#!/bin/sh\necho my own gemini\n";
    test::write_text(prefix_bin() / "gemini", mine);
    fs::permissions(prefix_bin() / "gemini", fs::perms::owner_all);
    const auto [ok, error] = run(Json{{"action", "install"}, {"tools", {"gemini"}}});
    ASSERT_FALSE(ok);
    const std::string text = error.get<std::string>();
    EXPECT_NE(text.find("EEXIST"), std::string::npos) << text;
    const std::string in_the_way = prefix_bin().string() + "/gemini";
    EXPECT_NE(text.find("\n\nHint: npm could not create the executable because " + in_the_way + " already exists."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("(for example to " + in_the_way + ".bak)"), std::string::npos) << text;
    EXPECT_EQ(merged_npm_events(m_events).back(), "failed:99");
    EXPECT_FALSE(fs::is_symlink(prefix_bin() / "gemini"));
    EXPECT_EQ(test::read_text(prefix_bin() / "gemini"), mine);
}

} // namespace
} // namespace quvix::services::tools

namespace quvix::services::tools {
namespace {

// npm exits 0 after reinstalling a package from its cache when its registry is down: the
// update must fail before it runs, naming that registry and the version still installed.
TEST_F(RealNpm, AnUpdateWithItsRegistryDownFailsNamingItAndTheVersionKept) {
    test::write_text(m_home.path() / "npmrc", "registry=" + registry_url() + "/\n");
    const auto [installed, install_result] = run(Json{{"action", "install"}, {"tools", {"gemini"}}});
    ASSERT_TRUE(installed) << install_result.dump();
    const std::string before = version_of("gemini");
    ASSERT_NE(before, "(none)");

    const std::string down = registry_url();
    stop_server();
    m_events.clear();
    const auto [updated, update_result] = run(Json{{"action", "update"}, {"tools", {"gemini"}}});
    // The registry comes back on another port, which the suite's later tests are given.
    const std::string restart_error = start_server();
    ASSERT_EQ(restart_error, "");
    EXPECT_FALSE(updated) << update_result.dump();
    EXPECT_EQ(update_result.dump(),
              Json(fmt::format("无法连接 npm 源 {}：没有更新 Gemini CLI，已安装的版本仍是 {}", down, before)).dump());
    EXPECT_EQ(version_of("gemini"), before);
    for (const auto& line : merged_npm_events(m_events)) EXPECT_NE(line, "completed:100");
}

} // namespace
} // namespace quvix::services::tools
