// Installing and updating tools through the dispatcher with a fake npm on the test PATH: both
// progress channels in their order, the script's shape, the checks after it, npm's failures
// with the EEXIST hint, and the requests refused before anything runs.

#include "services/tools/lifecycle.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/events.h"
#include "app/fifo_mutex_testing.h"
#include "assembly/command_registry.h"
#include "clients/shared/windows_tool_lines.h"
#include "network/endpoints.h"
#include "network/loopback_servers.h"
#include "network/shared_client.h"
#include "network/shared_client_testing.h"
#include "platform/windows_shell.h"
#include "services/tools/tool_action.h"
#include "services/tools/tool_action_locks.h"
#include "services/tools/windows_lifecycle.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

class ToolLifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin());
        m_home.env().set("PATH", bin().string() + ":" + quvix::test::machine_commands_dir().string());
        // A fake npm: records its arguments, prints a progress bar, and lays out the package's
        // launcher the way a global install does (unless told to fail).
        write_exec(bin() / "npm",
                   "[ \"$1\" = --version ] && { echo 10.8.2; exit 0; }\n"
                   "echo \"$*\" >> '" +
                       (m_home.path() / "npm.log").string() +
                       "'\n"
                       "[ -f '" +
                       fail_flag().string() +
                       "' ] && { echo 'npm error code EEXIST' >&2; echo 'npm error path x' >&2;"
                       " echo 'npm error File exists: /home/u/bin/codex' >&2; echo 'npm error Remove it' >&2;"
                       " exit 1; }\n"
                       "printf 'idealTree\\r\\033[2Kreify 50%%\\rreify 100%%\\n'\n"
                       "case \"$3\" in\n"
                       "  @openai/codex@latest) n=codex;;\n  @google/gemini-cli@latest) n=gemini;;\n"
                       "  *) n=other;;\nesac\n"
                       "printf '#!/bin/sh\\necho %s 9.9.9\\n' \"$n\" > '" +
                       bin().string() + "'/$n; chmod 700 '" + bin().string() + "'/$n\n");
    }
    fs::path bin() const { return m_home.path() / "bin"; }
    fs::path fail_flag() const { return m_home.path() / "npm.fail"; }
    void write_exec(const fs::path& file, const std::string& body) {
        test::write_text(file, "#!/bin/sh\n" + body);
        fs::permissions(file, fs::perms::owner_all);
    }
    std::pair<bool, Json> run(Json args) {
        return test::call_command(m_table, m_app, "run_tool_lifecycle_action", std::move(args));
    }
    std::vector<std::string> stages() {
        std::vector<std::string> out;
        for (const auto& [event, payload] : m_events.events())
            if (event == "quvix-tool-lifecycle-progress")
                out.push_back(payload["stage"].get<std::string>() + ":" +
                              std::to_string(payload["percent"].get<int>()));
        return out;
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& [event, payload] : m_events.events())
            if (event == "tool-lifecycle-progress")
                out.push_back(payload["stage"].get<std::string>() +
                              (payload["line"].is_string() ? ":" + payload["line"].get<std::string>() : ""));
        return out;
    }

    test::TempHome m_home;
    // Both registries on loopback ports nobody listens on: the probe finds neither.
    network::ScopedVendorEndpoints m_endpoints{[] {
        auto e = network::vendor_endpoints();
        e.npm_registry = "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
        e.npm_mirror_registry = "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
        return e;
    }()};
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(ToolLifecycle, InstallsTwoToolsInOneRunWithBothChannels) {
    const auto [ok, result] = run(Json{{"action", "install"}, {"tools", {"gemini", "codex"}}});
    ASSERT_TRUE(ok) << result.dump();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(stages(), (std::vector<std::string>{"checking-environment:8", "registry-ready:18", "preparing-runtime:28",
                                                  "runtime-ready:46", "installing-tool:58", "configuring-path:82",
                                                  "verifying:92", "completed:100"}));
    const auto got = lines();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "running");
    // Catalogue order; a redrawn bar shows its states, never the runner's marker.
    EXPECT_EQ(test::read_text(m_home.path() / "npm.log"),
              "i -g @openai/codex@latest\ni -g @google/gemini-cli@latest\n");
    for (const auto& l : got) EXPECT_EQ(l.find("__QUVIX"), std::string::npos) << l;
    // The first tool's output under its name (the throttle may pass over later lines).
    EXPECT_NE(std::find(got.begin(), got.end(), "output:========== Codex =========="), got.end());
    for (const auto& [event, payload] : m_events.events()) {
        if (event == "tool-lifecycle-progress") {
            EXPECT_EQ(payload["tools"], Json({"codex", "gemini"}));
        }
    }
}

TEST_F(ToolLifecycle, ASecondActionWaitsQueuedThenRuns) {
    test::TargetLogCapture log("quvix_lib::commands::misc::tool_lifecycle_progress");
    std::unique_lock other(ToolActionRegistry::instance().install_task_lock());
    std::pair<bool, Json> outcome;
    std::thread caller([&] { outcome = run(Json{{"action", "install"}, {"tools", {"gemini", "codex"}}}); });
    // The action reports itself queued while the slot is held, and goes on once it is free.
    ASSERT_TRUE(m_events.wait_first_of("quvix-tool-lifecycle-progress", std::chrono::minutes(5)));
    EXPECT_EQ(stages(), std::vector<std::string>{"queued:0"});
    // Waiting for another installation is the staged event alone.
    EXPECT_TRUE(lines().empty());
    other.unlock();
    caller.join();
    EXPECT_EQ(outcome, std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(stages().back(), "completed:100");
    EXPECT_FALSE(log.has("info [tool-lifecycle] [\"codex\", \"gemini\"] 排队等待前一个写入结束"));
    // Starting is logged with the tools in catalogue order; a stage without a line carries no
    // `line` key at all.
    EXPECT_TRUE(log.has("info [tool-lifecycle] [\"codex\", \"gemini\"] 开始执行"));
    for (const auto& [event, payload] : m_events.events()) {
        if (event == "tool-lifecycle-progress") {
            EXPECT_EQ(payload.contains("line"), payload["stage"] == "output") << payload.dump();
        }
    }
}

// Actions waiting for the installer get it in the order they asked: one that arrives just as
// the installer comes free queues behind the one already waiting, instead of slipping in first.
TEST_F(ToolLifecycle, WaitingActionsRunInTheOrderTheyAsked) {
    const auto& registry = ToolActionRegistry::instance();
    auto& slot_lock = registry.install_task_lock();
    const auto waiting_for = [&slot_lock](std::uint64_t n) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (app::FifoMutexTestAccess::waiting(slot_lock) < n && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        return app::FifoMutexTestAccess::waiting(slot_lock) >= n;
    };
    std::unique_lock slot(slot_lock);
    // The earlier action, once it has the installer, keeps it until the later one is waiting.
    std::promise<void> writing, released;
    std::thread writer([&] {
        std::unique_lock write(registry.tool_lifecycle_write_lock());
        writing.set_value();
        released.get_future().wait();
        waiting_for(1);
    });
    writing.get_future().wait();
    auto earlier = std::async(std::launch::async, [this] {
        return run(Json{{"action", "install"}, {"tools", {"codex"}}});
    });
    ASSERT_TRUE(waiting_for(1));

    std::vector<std::string> seen;
    ToolLifecycleReporter sink;
    sink.stage = [&](std::string_view tool, std::string_view stage, int, const std::string&) {
        const bool earlier_done = std::ranges::any_of(m_events.events(), [](const auto& e) {
            return e.first == "quvix-tool-lifecycle-progress" && e.second["stage"] == "completed";
        });
        seen.push_back(fmt::format("{}:{}{}", tool, stage, earlier_done ? " (after codex)" : ""));
    };
    slot.unlock();
    released.set_value();
    const auto later = run_tool_action(ToolActionRequest{"install", {"gemini"}, std::nullopt, {}}, sink);
    writer.join();
    EXPECT_TRUE(later) << later.error();
    EXPECT_EQ(earlier.get(), std::make_pair(true, Json(nullptr)));
    ASSERT_GE(seen.size(), 2U);
    EXPECT_EQ(seen[0], "gemini:queued");
    EXPECT_EQ(seen[1], "gemini:checking-environment (after codex)");
}

TEST(ToolLifecycleScript, UpdatesTryTheToolsOwnUpdaterFirst) {
    const std::vector<const clients::ToolFacts*> tools{find_tool("claude"), find_tool("codex")};
    const auto update = build_posix_lifecycle_script(tools, true);
    ASSERT_TRUE(update) << update.error();
    EXPECT_NE(update->find("\nclaude update || npm i -g @anthropic-ai/claude-code@latest --ignore-scripts=false "
                           "--include=optional --allow-scripts=@anthropic-ai/claude-code || exit $?\n"),
              std::string::npos)
        << *update;
    // Codex has an updater but a generic update reinstalls it with npm.
    EXPECT_NE(update->find("\nnpm i -g @openai/codex@latest || exit $?\n"), std::string::npos) << *update;
    const auto install = build_posix_lifecycle_script(tools, false);
    ASSERT_TRUE(install);
    EXPECT_EQ(install->find("claude update"), std::string::npos);
    // Each tool's line is headed by its name.
    EXPECT_NE(install->find("\necho '========== Claude Code =========='\n"), std::string::npos) << *install;
    EXPECT_NE(install->find("\necho '========== Codex =========='\nnpm i -g @openai/codex@latest || exit $?\n"),
              std::string::npos)
        << *install;
}

// A job still holding the lifecycle's write lock (its command gone) makes the next request
// wait after its tool locks, reported as the queued line, and logged as waiting.
TEST_F(ToolLifecycle, ARequestWaitsForAJobStillWritingReportedAsQueued) {
    test::TargetLogCapture log("quvix_lib::commands::misc::tool_lifecycle_progress");
    std::unique_lock<std::mutex> writing(ToolActionRegistry::instance().tool_lifecycle_write_lock());
    auto second = std::async(std::launch::async, [this] {
        return run(Json{{"action", "install"}, {"tools", {"gemini", "codex"}}});
    });
    const auto first = m_events.wait_first_of("tool-lifecycle-progress", std::chrono::seconds(60));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload.dump(), R"({"tools":["codex","gemini"],"stage":"queued"})");
    // The staged events before it: no staged "queued", the network already prepared.
    EXPECT_EQ(stages(), (std::vector<std::string>{"checking-environment:8", "registry-ready:18"}));
    writing.unlock();
    const auto [ok, result] = second.get();
    ASSERT_TRUE(ok) << result.dump();
    EXPECT_EQ(stages().back(), "completed:100");
    EXPECT_TRUE(log.has("info [tool-lifecycle] [\"codex\", \"gemini\"] 排队等待前一个写入结束")) << log.lines().size();
}

// A request behind a running action of the same tool waits its turn and then runs: it is not
// refused because the tool was busy while it waited. A tool still held once its turn has come
// is refused at once, with the rejection alone.
TEST_F(ToolLifecycle, ARequestQueuedBehindTheSameToolRunsOnceTheFirstEnds) {
    const auto& registry = ToolActionRegistry::instance();
    std::unique_lock slot(registry.install_task_lock());
    std::unique_lock<std::mutex> codex(*registry.target_lock("codex"));
    auto second = std::async(std::launch::async, [this] {
        return run(Json{{"action", "install"}, {"tools", {"codex"}}});
    });
    const auto first = m_events.wait_first(std::chrono::seconds(60));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->event, "quvix-tool-lifecycle-progress");
    EXPECT_EQ(first->payload["stage"], "queued");
    codex.unlock();
    slot.unlock();
    const auto [ok, result] = second.get();
    ASSERT_TRUE(ok) << result.dump();
    EXPECT_EQ(stages().front(), "queued:0");
    EXPECT_EQ(stages()[1], "checking-environment:8");
    EXPECT_EQ(stages().back(), "completed:100");
    for (const auto& [event, payload] : m_events.events())
        if (event == "quvix-tool-lifecycle-progress") {
            EXPECT_EQ(payload.dump(), R"({"tool":"codex","stage":"queued","percent":0,"message":")"
                                      "已有安装任务正在执行，当前任务排队中\"}");
            break;
        }

    m_events.clear();
    codex.lock();
    const auto [busy, error] = run(Json{{"action", "install"}, {"tools", {"codex"}}});
    codex.unlock();
    EXPECT_FALSE(busy);
    EXPECT_EQ(error, "TOOL_ACTION_IN_PROGRESS");
    // A refusal before the job is told by the rejection alone: no failed stage follows.
    EXPECT_EQ(stages(), (std::vector<std::string>{"checking-environment:8", "registry-ready:18"}));
}

// A window that cannot take a progress event costs the run nothing: the tools are installed
// and the lost events are logged at debug level.
TEST_F(ToolLifecycle, AProgressEventThatCannotBeSentLeavesTheRunGoingOn) {
    struct RefusingSink final : app::EventSink {
        void emit(std::string_view, const Json&) override { throw std::runtime_error("window gone"); }
        void emit_to(std::string_view, std::string_view, const Json&) override {}
    };
    test::TargetLogCapture log("quvix_lib::commands::misc::tool_lifecycle_progress");
    RefusingSink refusing;
    app::Application app{refusing, 2, 2};
    const auto [ok, result] = test::call_command(m_table, app, "run_tool_lifecycle_action",
                                                 Json{{"action", "install"}, {"tools", {"codex"}}});
    EXPECT_TRUE(ok) << result.dump();
    EXPECT_TRUE(fs::exists(bin() / "codex"));
    EXPECT_TRUE(log.has("debug 推送工具安装进度失败: window gone")) << log.lines().size();
}

TEST_F(ToolLifecycle, FailuresEndTheRunWithTheirText) {
    test::write_text(fail_flag(), "");
    const auto [ok, error] = run(Json{{"action", "install"}, {"tools", {"codex"}}});
    ASSERT_FALSE(ok);
    const std::string text = error.get<std::string>();
    // The two lines that name the launcher in the way, then what to do about it.
    EXPECT_EQ(text, "npm error code EEXIST\nnpm error File exists: /home/u/bin/codex\n\nHint: npm could not create "
                    "the executable because /home/u/bin/codex already exists. If it is a launcher from another "
                    "installation, back it up or rename it (for example to /home/u/bin/codex.bak) and try again, or "
                    "update the tool with the installation method that created it. Do not use npm --force unless you "
                    "mean to overwrite the existing file.");
    EXPECT_EQ(stages().back(), "failed:99");
    Json failed;
    for (const auto& [event, payload] : m_events.events())
        if (event == "quvix-tool-lifecycle-progress") failed = payload;
    EXPECT_EQ(failed["tool"], "codex");
    EXPECT_EQ(failed["message"], text) << "the page shows the failure's own text";
}

// A job that breaks off ends the bar as failed while it still holds its tool, so a request
// waiting behind it starts only once the failure is shown; then everything is free again.
TEST_F(ToolLifecycle, AJobThatBreaksOffIsToldAsFailedBeforeItsLocksGo) {
    std::mutex& hermes = *ToolActionRegistry::instance().target_lock("hermes");
    std::vector<std::string> seen;
    ToolLifecycleReporter sink;
    sink.stage = [&](std::string_view tool, std::string_view stage, int percent, const std::string& message) {
        std::string held;
        if (stage == "failed") {
            const bool free = hermes.try_lock();
            if (free) hermes.unlock();
            held = free ? " (tool free)" : " (tool held)";
        }
        seen.push_back(fmt::format("{}:{}:{}:{}{}", tool, stage, percent, message, held));
    };
    sink.publish_to([](const ToolLifecycleProgress& p) {
        if (p.stage == ToolLifecycleStage::Running) throw std::runtime_error("worker lost");
    });
    const auto outcome = run_tool_action(ToolActionRequest{"install", {"hermes"}, std::nullopt, {}}, sink);
    EXPECT_EQ(outcome, std::unexpected(std::string("tool lifecycle task join error: worker lost")));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "hermes:failed:99:tool lifecycle task join error: worker lost (tool held)");
    ASSERT_TRUE(hermes.try_lock());
    hermes.unlock();
    ASSERT_TRUE(ToolActionRegistry::instance().install_task_lock().try_lock());
    ToolActionRegistry::instance().install_task_lock().unlock();
}

TEST_F(ToolLifecycle, BadRequestsAreRefusedBeforeAnythingRuns) {
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        // Arguments are read in the order the command declares them.
        {Json::object(), "invalid args `tools` for command `run_tool_lifecycle_action`: command "
                         "run_tool_lifecycle_action missing required key tools"},
        {{{"tools", {"codex"}}},
         "invalid args `action` for command `run_tool_lifecycle_action`: command "
         "run_tool_lifecycle_action missing required key action"},
        {{{"action", "Install"}, {"tools", {"codex"}}}, "Unsupported tool action: Install"},
        {{{"action", "install"}, {"tools", {"Codex", "x"}}}, "No supported tools selected"},
        {{{"action", "install"}, {"tools", {"hermes"}}}, "Unsupported tool action target: hermes"},
    };
    for (const auto& c : cases) {
        const auto [ok, error] = run(c.args);
        EXPECT_FALSE(ok) << c.args.dump();
        EXPECT_EQ(error, c.error) << c.args.dump();
    }
    // The refusal comes where the script is built, after the runtime step, as in every run.
    const auto seen = stages();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()),
              (std::vector<std::string>{"preparing-runtime:28", "runtime-ready:46", "failed:99"}));
    // Only the Hermes install got that far; it has no npm package, so no registry was probed.
    std::vector<std::string> ready;
    for (const auto& [event, payload] : m_events.events())
        if (event == "quvix-tool-lifecycle-progress" && payload["stage"] == "registry-ready")
            ready.push_back(payload["message"].get<std::string>());
    EXPECT_EQ(ready, std::vector<std::string>{"环境检测完成"});
    EXPECT_FALSE(fs::exists(m_home.path() / "npm.log"));
    // Without npm, and no installer this test may run, there is nothing to install with.
    fs::remove(bin() / "npm");
    m_home.env().set("PATH", bin().string());
    const auto [ok, error] = run(Json{{"action", "install"}, {"tools", {"codex"}}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.get<std::string>(), "需要 Node.js 18+ 和 npm；当前平台没有可用的系统安装器") << error.dump();
    const auto after = stages();
    ASSERT_GE(after.size(), 2u);
    // Nothing claims the runtime is ready; the bar said Node.js was missing, as a Windows run does.
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(after.end() - 3, after.end()),
              (std::vector<std::string>{"preparing-runtime:28", "installing-node:32", "failed:99"}));
}

// Empties the global proxy for the test and again after it, whatever it left there.
struct GlobalProxyReset {
    GlobalProxyReset() { network::reset_global_http_client_for_testing(); }
    ~GlobalProxyReset() { network::reset_global_http_client_for_testing(); }
};

TEST_F(ToolLifecycle, TheInstallersGetTheChosenProxyAndThePageNeverItsCredentials) {
    GlobalProxyReset reset;
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
        m_home.env().unset(name);
    const fs::path seen = m_home.path() / "npm.env";
    // npm records the proxy variables it got and prints the proxy; with the flag set it fails
    // naming it, as npm does when the proxy refuses.
    write_exec(bin() / "npm", "[ \"$1\" = --version ] && { echo 10.8.2; exit 0; }\n"
                              "env | grep -E '^(HTTPS?_PROXY|https?_proxy)=' | LC_ALL=C sort > '" +
                                  seen.string() +
                                  "'\necho \"proxy $HTTPS_PROXY\"\n"
                                  "[ -f '" +
                                  fail_flag().string() +
                                  "' ] && { echo \"npm error request via $HTTPS_PROXY failed\" >&2; exit 1; }\n"
                                  "printf '#!/bin/sh\\necho codex 9.9.9\\n' > '" +
                                  (bin() / "codex").string() + "'; chmod 700 '" + (bin() / "codex").string() + "'\n");
    const auto four = [](const std::string& proxy) {
        return "HTTPS_PROXY=" + proxy + "\nHTTP_PROXY=" + proxy + "\nhttp_proxy=" + proxy + "\nhttps_proxy=" + proxy +
               "\n";
    };
    const std::string masked = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    const std::string proxy = "http://alice:s3cret-pass@" + masked.substr(7);
    ASSERT_TRUE(network::init_global_http_client(proxy));

    const auto [ok, result] = run(Json{{"action", "install"}, {"tools", {"codex"}}});
    ASSERT_TRUE(ok) << result.dump();
    EXPECT_EQ(test::read_text(seen), four(proxy));
    const auto got = lines();
    EXPECT_NE(std::find(got.begin(), got.end(), "output:proxy " + masked), got.end());

    test::write_text(fail_flag(), "");
    const auto [failed, error] = run(Json{{"action", "install"}, {"tools", {"codex"}}});
    ASSERT_FALSE(failed);
    EXPECT_NE(error.get<std::string>().find("npm error request via " + masked + " failed"), std::string::npos)
        << error.dump();
    for (const auto& [event, payload] : m_events.events())
        EXPECT_EQ(payload.dump().find("s3cret"), std::string::npos) << event << " " << payload.dump();
    EXPECT_EQ(error.dump().find("s3cret"), std::string::npos);
    fs::remove(fail_flag());

    // No global proxy: the first proxy variable, a socks5 address handed on as http.
    network::reset_global_http_client_for_testing();
    m_home.env().set("https_proxy", "socks5://127.0.0.1:7891");
    m_home.env().set("HTTP_PROXY", "http://127.0.0.1:3128");
    const auto [system_ok, system_result] = run(Json{{"action", "install"}, {"tools", {"codex"}}});
    ASSERT_TRUE(system_ok) << system_result.dump();
    EXPECT_EQ(test::read_text(seen), four("http://127.0.0.1:7891"));
}

} // namespace
} // namespace quvix::services::tools

namespace quvix::services::tools {
namespace {

// Vendor scripts come from loopback addresses on a test home; the fake curl on the test PATH
// serves or refuses them by address.
network::VendorEndpoints with_script_origins(std::vector<std::pair<std::string, std::string>> origins) {
    auto e = network::vendor_endpoints();
    e.install_script_origins = std::move(origins);
    return e;
}

TEST_F(ToolLifecycle, AServedVendorScriptInstallsAndAFailedOneFallsBackToNpm) {
    network::ScopedVendorEndpoints scripts(
        with_script_origins({{"anthropic", "https://127.0.0.1:9/refused"}, {"github-raw", "https://127.0.0.1:9"}}));
    write_exec(bin() / "curl", "echo \"$2\" >> '" + (m_home.path() / "curl.log").string() +
                                   "'\n"
                                   "case \"$2\" in\n"
                                   "  */refused/*) echo 'curl: (7) Failed to connect' >&2; exit 7;;\n"
                                   "esac\n"
                                   "printf '#!/bin/sh\\necho installing hermes\\nprintf \"#!/bin/sh\\\\necho hermes "
                                   "0.5.0\\\\n\" > \"" +
                                   bin().string() + "/hermes\"; chmod 700 \"" + bin().string() +
                                   "/hermes\"\\n' > \"$4\"\n");
    write_exec(bin() / "npm", "echo \"$*\" >> '" + (m_home.path() / "npm.log").string() +
                                  "'\nprintf '#!/bin/sh\\necho 2.1.3\\n' > '" + bin().string() +
                                  "/claude'; chmod 700 '" + bin().string() + "/claude'\n");
    const auto [ok, result] = run(Json{{"action", "install"}, {"tools", {"hermes", "claude"}}});
    ASSERT_TRUE(ok) << result.dump();
    EXPECT_EQ(test::read_text(m_home.path() / "curl.log"),
              "https://127.0.0.1:9/refused/install.sh\n"
              "https://127.0.0.1:9/NousResearch/hermes-agent/main/scripts/install.sh\n");
    // Only the refused script falls back to npm.
    EXPECT_EQ(test::read_text(m_home.path() / "npm.log"),
              "i -g @anthropic-ai/claude-code@latest --ignore-scripts=false --include=optional "
              "--allow-scripts=@anthropic-ai/claude-code\n");
    const auto got = lines();
    EXPECT_NE(std::find(got.begin(), got.end(), "output:installing hermes"), got.end());
    EXPECT_EQ(stages().back(), "completed:100");
}

// No curl on the machine: nothing refuses the run up front. The script fails on its own, npm
// installs where it follows the script, and a script alone fails with what the shell said.
TEST_F(ToolLifecycle, WithoutCurlTheScriptFailsOnItsOwnAndNpmAfterItStillInstalls) {
    network::ScopedVendorEndpoints scripts(
        with_script_origins({{"anthropic", "https://127.0.0.1:9"}, {"github-raw", "https://127.0.0.1:9"}}));
    const fs::path commands = m_home.path() / "commands";
    fs::create_directories(commands);
    for (const auto& entry : fs::directory_iterator(quvix::test::machine_commands_dir()))
        if (entry.path().filename() != "curl")
            fs::create_symlink(fs::read_symlink(entry.path()), commands / entry.path().filename());
    m_home.env().set("PATH", bin().string() + ":" + commands.string());
    write_exec(bin() / "npm", "echo \"$*\" >> '" + (m_home.path() / "npm.log").string() +
                                  "'\nprintf '#!/bin/sh\\necho 2.1.3\\n' > '" + bin().string() +
                                  "/claude'; chmod 700 '" + bin().string() + "/claude'\n");

    const auto [ok, result] = run(Json{{"action", "install"}, {"tools", {"claude"}}});
    ASSERT_TRUE(ok) << result.dump();
    EXPECT_EQ(test::read_text(m_home.path() / "npm.log"),
              "i -g @anthropic-ai/claude-code@latest --ignore-scripts=false --include=optional "
              "--allow-scripts=@anthropic-ai/claude-code\n");
    EXPECT_EQ(stages().back(), "completed:100");

    const auto [failed, error] = run(Json{{"action", "install"}, {"tools", {"hermes"}}});
    EXPECT_FALSE(failed);
    EXPECT_NE(error.get<std::string>().find("curl"), std::string::npos) << error.dump();
    const auto seen = stages();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
              (std::vector<std::string>{"installing-tool:58", "failed:99"}));
}

TEST_F(ToolLifecycle, AClaudeUpdateChecksItsSourceFirstAndReportsThePromotedBuild) {
    httplib::Server server;
    server.Get("/claude-code-releases/latest",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("2.1.3\n", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    network::ScopedVendorEndpoints release([port] {
        auto e = network::vendor_endpoints();
        e.claude_release_origin = "http://127.0.0.1:" + std::to_string(port);
        return e;
    }());
    // Claude Code's own layout: the launcher a link to the build it runs, a newer build beside.
    const fs::path versions = m_home.path() / ".local/share/claude/versions";
    for (const char* v : {"2.1.1", "2.1.3"}) write_exec(versions / v, std::string("echo ") + v + "\n");
    fs::create_directories(m_home.path() / ".local/bin");
    fs::create_symlink(versions / "2.1.1", m_home.path() / ".local/bin/claude");
    m_home.env().set("PATH", (m_home.path() / ".local/bin").string() + ":" + bin().string() + ":" +
                                 quvix::test::machine_commands_dir().string());

    const auto [ok, result] = run(Json{{"action", "update"}, {"tools", {"claude"}}});
    ASSERT_TRUE(ok) << result.dump();
    EXPECT_EQ(stages(),
              (std::vector<std::string>{"checking-environment:8", "registry-ready:18", "preparing-runtime:28",
                                        "runtime-ready:46", "checking-network:50", "installing-tool:58",
                                        "installing-tool:72", "configuring-path:82", "verifying:92", "completed:100"}));
    bool promoted_named = false;
    for (const auto& [event, payload] : m_events.events())
        if (event == "quvix-tool-lifecycle-progress" && payload["percent"] == 72)
            promoted_named = payload["message"] == "Claude 已切换到 2.1.3，正在继续验证" && payload["tool"] == "claude";
    EXPECT_TRUE(promoted_named);

    // The source gone: the update stops at the check, before anything runs.
    server.stop();
    serving.join();
    const std::size_t before = stages().size();
    const auto [failed, error] = run(Json{{"action", "update"}, {"tools", {"claude"}}});
    EXPECT_FALSE(failed);
    EXPECT_TRUE(error.get<std::string>().starts_with("CLAUDE_UPDATE_NETWORK:")) << error.dump();
    const auto after = stages();
    EXPECT_EQ(std::vector<std::string>(after.end() - 2, after.end()),
              (std::vector<std::string>{"checking-network:50", "failed:99"}));
    EXPECT_EQ(after.size() - before, 6u);
}

// An installer that prints without end cannot grow the run's memory: the capture keeps the
// last few megabytes from a line's beginning, the shown line is cut, and the exit
// status printed at the very end is still read.
TEST(ToolLifecycleScript, AnEndlessPrinterKeepsOnlyTheTailOfItsOutput) {
    test::TempHome home;
    LifecycleOptions options;
    options.path_value = quvix::test::machine_commands_dir().string();
    std::vector<std::string> shown;
    ToolLifecycleReporter sink;
    sink.publish_to([&](const ToolLifecycleProgress& p) {
        if (p.stage == ToolLifecycleStage::Output && p.line) shown.push_back(*p.line);
    });
    // 13 MiB of lines, then one line of 1 MiB without a break, then the end.
    const std::string script = streamed_script_prelude() +
                               "yes 'line of an installer that never stops printing 0123456789' | "
                               "head -n 200000\n"
                               "head -c 1048576 /dev/zero | tr '\\0' 'x'\nexit 3\n";
    const auto run = run_streamed_script(script, options, sink);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status, 3);
    EXPECT_LE(run->captured.size(), platform::kInstallerOutputTailBytes);
    EXPECT_GT(run->captured.size(), platform::kInstallerOutputTailBytes / 2);
    EXPECT_TRUE(run->captured.starts_with("line "));
    EXPECT_TRUE(run->captured.ends_with(std::string(64, 'x')));
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back().starts_with("xxxx"));
}

TEST(ProcessOutputTail, KeepsTheLastBytesFromALineStart) {
    struct Case {
        std::string kept, chunk;
        std::size_t limit;
        std::string want;
    };
    const std::vector<Case> cases{{"ab\n", "cd\n", 10, "ab\ncd\n"},         // within the limit: all of it
                                  {"one\ntwo\n", "three\n", 10, "three\n"}, // cut up to the next line break
                                  {"", "abcdefghij", 4, "ghij"},            // no break after the cut: the last bytes
                                  {"x\n", "yyyyyyyy", 6, "yyyyyy"}};
    for (auto c : cases) {
        platform::append_output_tail(c.kept, c.chunk, c.limit);
        EXPECT_EQ(c.kept, c.want) << c.chunk;
    }
}

TEST(ToolLifecycleScript, VendorScriptsSitInTheInstallAndUpdateLines) {
    test::TempHome home;
    network::ScopedVendorEndpoints scripts(with_script_origins({{"github-raw", "https://127.0.0.1:9"},
                                                                {"opencode", "https://127.0.0.1:9"},
                                                                {"ohmypi", "https://127.0.0.1:9"}}));
    const std::string hermes_script =
        "bash -c 'tmp=$(mktemp) && curl -fsSL "
        "https://127.0.0.1:9/NousResearch/hermes-agent/main/scripts/install.sh -o $tmp && "
        "bash $tmp; status=$?; rm -f $tmp; exit $status'";
    struct Case {
        const char* tool;
        bool update;
        std::string line;
    };
    const Case cases[] = {
        {"hermes", false, hermes_script},
        {"hermes", true, "hermes update || " + hermes_script},
        {"opencode", false,
         "bash -c 'tmp=$(mktemp) && curl -fsSL https://127.0.0.1:9/install -o $tmp && bash $tmp; status=$?; rm -f "
         "$tmp; exit $status' || npm i -g opencode-ai@latest --ignore-scripts=false --include=optional "
         "--allow-scripts=opencode-ai"},
        {"opencode", true,
         "opencode upgrade || npm i -g opencode-ai@latest --ignore-scripts=false --include=optional "
         "--allow-scripts=opencode-ai"},
        {"omp", true,
         "omp update || bash -c 'tmp=$(mktemp) && curl -fsSL https://127.0.0.1:9/install -o $tmp && sh $tmp; "
         "status=$?; rm -f $tmp; exit $status'"},
        // No address known for its installer: its own updater alone.
        {"agy", true, "agy update"},
        {"codex", true, "npm i -g @openai/codex@latest"},
        // A comma list stays one word, in double quotes.
        {"mcode", true,
         "npm i -g @minimax-ai/code@latest --ignore-scripts=false --include=optional "
         "\"--allow-scripts=@minimax-ai/code,better-sqlite3\""},
    };
    for (const auto& c : cases) {
        const auto line = tool_command_line(*find_tool(c.tool), c.update);
        ASSERT_TRUE(line) << c.tool << ": " << line.error();
        EXPECT_EQ(line->line, c.line) << c.tool << (c.update ? " update" : " install");
    }
    EXPECT_FALSE(tool_command_line(*find_tool("agy"), false));
    // Oh My Pi's npm package is read for its version only: without its installer's address it
    // has no install line, and its update is its own updater alone, on either flavour.
    {
        network::ScopedVendorEndpoints no_omp(with_script_origins({}));
        const auto& omp = *find_tool("omp");
        EXPECT_FALSE(tool_command_line(omp, false));
        const auto update = tool_command_line(omp, true);
        ASSERT_TRUE(update) << update.error();
        EXPECT_EQ(update->line, "omp update");
        EXPECT_FALSE(update->needs_npm);
        EXPECT_EQ(tool_install_command(omp, false, CommandFlavour::Windows), std::nullopt);
        EXPECT_EQ(tool_install_command(omp, true, CommandFlavour::Windows), "omp update");
    }
    // Its installer's address known, Antigravity installs through it and still updates itself alone.
    {
        network::ScopedVendorEndpoints agy_script(with_script_origins({{"antigravity", "https://127.0.0.1:9"}}));
        const auto install = tool_command_line(*find_tool("agy"), false);
        ASSERT_TRUE(install) << install.error();
        EXPECT_EQ(install->line, "bash -c 'tmp=$(mktemp) && curl -fsSL https://127.0.0.1:9/cli/install.sh -o $tmp && "
                                 "bash $tmp; status=$?; rm -f $tmp; exit $status'");
        const auto update = tool_command_line(*find_tool("agy"), true);
        ASSERT_TRUE(update) << update.error();
        EXPECT_EQ(update->line, "agy update");
    }
    // Addresses past loopback, or not plain https, are never used on a test home.
    network::ScopedVendorEndpoints outside(with_script_origins(
        {{"github-raw", "https://raw.githubusercontent.com"}, {"opencode", "https://127.0.0.1:9/$(id)"}}));
    EXPECT_FALSE(vendor_script_url(*find_tool("hermes")));
    EXPECT_FALSE(vendor_script_url(*find_tool("opencode")));
}

// Every tool's three lines (fresh install and generic update for `cmd.exe`, and for a POSIX shell
// in WSL) with every vendor's installer address known, row by row.
TEST(ToolLifecycleScript, EveryToolHasItsInstallAndUpdateLineInBothFlavours) {
    test::TempHome home;
    const std::string origin = "https://127.0.0.1:9";
    std::vector<std::pair<std::string, std::string>> origins;
    for (const char* vendor :
         {"anthropic", "xai", "opencode", "minimax", "moonshot", "ohmypi", "antigravity", "github-raw", "openai"})
        origins.emplace_back(vendor, origin);
    network::ScopedVendorEndpoints scripts(with_script_origins(origins));

    const auto sh = [&](std::string_view path, std::string_view shell = "bash") {
        return fmt::format("bash -c 'tmp=$(mktemp) && curl -fsSL {}{} -o $tmp && {} $tmp; status=$?; rm -f $tmp; "
                           "exit $status'",
                           origin, path, shell);
    };
    const auto ps = [&](std::string_view path, bool non_interactive) {
        return fmt::format("powershell -NoProfile {}-ExecutionPolicy Bypass -EncodedCommand {}",
                           non_interactive ? "-NonInteractive " : "",
                           platform::encode_powershell_command(fmt::format("irm {}{} | iex", origin, path)));
    };
    const std::string claude = "npm i -g @anthropic-ai/claude-code@latest --ignore-scripts=false --include=optional "
                               "--allow-scripts=@anthropic-ai/claude-code";
    const std::string codex = "npm i -g @openai/codex@latest";
    const std::string gemini = "npm i -g @google/gemini-cli@latest";
    const std::string grok = "npm i -g @xai-official/grok@latest --ignore-scripts=false --include=optional "
                             "--allow-scripts=@xai-official/grok";
    const std::string opencode =
        "npm i -g opencode-ai@latest --ignore-scripts=false --include=optional --allow-scripts=opencode-ai";
    const std::string openclaw = "npm i -g openclaw@latest";
    const std::string pi = "npm i -g @earendil-works/pi-coding-agent@latest";
    const std::string mcode = "npm i -g @minimax-ai/code@latest --ignore-scripts=false --include=optional "
                              "\"--allow-scripts=@minimax-ai/code,better-sqlite3\"";
    const std::string kimi = "npm i -g @moonshot-ai/kimi-code@latest";
    const std::string dsh = "npm i -g @deepseek-ai/dsh@latest --engine-strict";
    const std::string copilot = "npm i -g @github/copilot@latest";
    const std::string hermes_sh = sh("/NousResearch/hermes-agent/main/scripts/install.sh");
    const std::string hermes_ps = ps("/NousResearch/hermes-agent/main/scripts/install.ps1", false);

    struct Row {
        const char* tool;
        std::string windows_install, windows_update, wsl_install, posix_update;
    };
    const Row rows[] = {
        {"claude", claude, "claude update || call " + claude, sh("/install.sh") + " || " + claude,
         "claude update || " + claude},
        {"codex", codex, codex, codex, codex},
        {"gemini", gemini, gemini, gemini, gemini},
        {"grok", ps("/cli/install.ps1", false) + " || call " + grok, grok, sh("/cli/install.sh") + " || " + grok, grok},
        {"opencode", opencode, opencode, sh("/install") + " || " + opencode, "opencode upgrade || " + opencode},
        {"openclaw", openclaw, "openclaw update --yes || call " + openclaw, openclaw,
         "openclaw update --yes || " + openclaw},
        {"pi", pi, pi, pi, pi},
        {"mcode", ps("/public/install.ps1", false) + " || call " + mcode, mcode,
         sh("/public/install.sh") + " || " + mcode, mcode},
        {"kimi", ps("/kimi-code/install.ps1", true), "kimi upgrade --yes || call " + ps("/kimi-code/install.ps1", true),
         sh("/kimi-code/install.sh"), "kimi upgrade --yes || " + sh("/kimi-code/install.sh")},
        {"dsh", dsh, dsh, dsh, dsh},
        {"copilot", copilot, copilot, copilot, copilot},
        {"hermes", hermes_ps, "hermes update || " + hermes_ps, hermes_sh, "hermes update || " + hermes_sh},
        {"agy", ps("/cli/install.ps1", false), "agy update", sh("/cli/install.sh"), "agy update"},
        {"omp", ps("/install.ps1", true), "omp update || call " + ps("/install.ps1", true), sh("/install", "sh"),
         "omp update || " + sh("/install", "sh")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tool);
        const auto& tool = *find_tool(row.tool);
        EXPECT_EQ(tool_install_command(tool, false, CommandFlavour::Windows).value_or("<none>"), row.windows_install);
        EXPECT_EQ(tool_install_command(tool, true, CommandFlavour::Windows).value_or("<none>"), row.windows_update);
        EXPECT_EQ(tool_install_command(tool, false, CommandFlavour::Posix).value_or("<none>"), row.wsl_install);
        EXPECT_EQ(tool_install_command(tool, true, CommandFlavour::Posix).value_or("<none>"), row.posix_update);
        const auto install = tool_command_line(tool, false);
        const auto update = tool_command_line(tool, true);
        EXPECT_EQ(install ? install->line : install.error(), row.wsl_install);
        EXPECT_EQ(update ? update->line : update.error(), row.posix_update);
    }
    // No npm line for the tools their installers alone put in place.
    for (const char* id : {"hermes", "agy", "omp"})
        EXPECT_EQ(clients::shared::tool_npm_install_command(*find_tool(id)), std::nullopt) << id;
}

// The pieces the lines are made of: a fallback chained for each shell (none when it is
// blank), the tool's own update, and a vendor script backed by npm only where the tool has it.
TEST(ToolLifecycleScript, FallbackChainsAndOwnUpdates) {
    struct Chain {
        std::string_view fallback;
        CommandFlavour flavour;
        std::string line;
    };
    const Chain chains[] = {
        {"npm i -g x@latest", CommandFlavour::Windows, "x update || call npm i -g x@latest"},
        {"npm i -g x@latest", CommandFlavour::Posix, "x update || npm i -g x@latest"},
        {"", CommandFlavour::Windows, "x update"},
        {" \t\u3000", CommandFlavour::Posix, "x update"},
    };
    for (const auto& c : chains) EXPECT_EQ(chain_fallback_command("x update", c.fallback, c.flavour), c.line);

    EXPECT_EQ(tool_self_update_command(*find_tool("kimi")), "kimi upgrade --yes");
    EXPECT_EQ(tool_self_update_command(*find_tool("gemini")), std::nullopt);
    EXPECT_TRUE(tool_prefers_own_updater(*find_tool("opencode"), CommandFlavour::Posix));
    EXPECT_FALSE(tool_prefers_own_updater(*find_tool("opencode"), CommandFlavour::Windows));
    EXPECT_EQ(vendor_script_with_npm_fallback("sh-line", *find_tool("claude")),
              "sh-line || npm i -g @anthropic-ai/claude-code@latest --ignore-scripts=false --include=optional "
              "--allow-scripts=@anthropic-ai/claude-code");
    EXPECT_EQ(vendor_script_with_npm_fallback("sh-line", *find_tool("hermes")), "sh-line");
}

} // namespace
} // namespace quvix::services::tools
