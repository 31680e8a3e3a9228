// The client manager's desktop-client commands through the dispatcher on a throwaway home:
// the plain Linux answers, the action's argument rule and its lock under a Windows test host,
// and the VS Code set-up with a fake `code` on PATH.

#include <future>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "platform/opener.h"
#include "platform/opener_testing.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/manager_fixture.h"
#include "services/tools/tool_action_locks.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace manager = services::desktop_app_manager;

// Each test gets its own application, command table and environment overrides on top of the
// throwaway home. A test first sets its environment and, in most cases, calls `manage_state`, then
// goes through `call`, so arguments and results cross the dispatcher as JSON. External programs
// are replaced by shell scripts put in front of PATH, and what the code ran is read back from
// their logs.
class DesktopClientCommands : public test::ManagerDataDir {
  protected:
    // Declared before `app`, which takes it in its constructor; members are built in declaration
    // order, so swapping the two would hand over an unbuilt sink.
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    app::CommandTable table = assembly::build_command_table();
    // Null until `manage_state` has run. The test with the throwing sink leaves it null and builds
    // a state of its own.
    std::shared_ptr<manager::ManagerState> state;
    test::ScopedEnv env;

    // Tests that choose the host through QUVIX_TEST_DESKTOP_HOST set it before calling this, so
    // the state is built and registered with that choice in place.
    void manage_state() {
        state = manager::build_manager_state();
        app.manage(state);
    }
    // The first member tells whether the command succeeded; the second is its result on success
    // and its error on failure. Errors are plain strings for some commands and objects with `code`
    // and `message` for others.
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(table, app, name, std::move(args));
    }
    // A folder on PATH holding a shell script `name` that logs its arguments and exits with `code`.
    std::filesystem::path fake_program(const std::string& name, int code) {
        auto bin = home.path() / "bin";
        std::filesystem::create_directories(bin);
        auto log = home.path() / (name + ".log");
        // winget is taken for the installer only when its version run prints a version.
        const std::string version = name == "winget" ? "[ \"$1\" = --version ] && echo v1.9.25200\n" : "";
        // Arguments are logged before anything else, so even a failing run leaves its line. The
        // closing `exit` fixes the status: without it, winget's version test would make every
        // other call end with a failure.
        test::write_text(bin / name, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n" + version + "exit " +
                                         std::to_string(code) + "\n");
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
        // The folder goes in front of the existing PATH, so the fake wins over a real program of
        // the same name while the shell tools the scripts use, such as `chmod`, are still found.
        env.set("PATH", bin.string() + ":" + platform::env_var_lossy("PATH").value_or("/usr/bin:/bin"));
        return log;
    }
};

TEST_F(DesktopClientCommands, PlainLinuxReportsAbsentAppsAndRefusesTheWindowsCommands) {
    env.unset("QUVIX_TEST_DESKTOP_HOST");
    manage_state();
    auto [ok, status] = call("get_desktop_app_status");
    ASSERT_TRUE(ok) << status.dump();
    EXPECT_EQ(status, Json::parse(R"([
        {"id":"claude-desktop","installed":false,"automatic_install_supported":false,"installer":null},
        {"id":"chatgpt-desktop","installed":false,"automatic_install_supported":false,"installer":null}])"));

    // These two answer with the bare message, whereas the action below wraps its refusal in an
    // object with a `code`.
    for (const char* name : {"get_client_manager_info", "get_client_capabilities"}) {
        auto [done, error] = call(name);
        EXPECT_FALSE(done);
        EXPECT_EQ(error, Json("Desktop clients are not supported on this platform")) << name;
    }
    auto [acted, action_error] = call("run_desktop_client_action", {{"id", "claude-desktop"}, {"action", "launch"}});
    EXPECT_FALSE(acted);
    EXPECT_EQ(action_error.value("code", ""), "unsupported_platform");

    // A custom source with a path, and the custom proxy mode with no proxy address.
    manager::ManagerSettings settings;
    settings.source = manager::UpdateSource::Custom;
    settings.custom_url = "https://m.example.org:8443/c/d?x=1";
    settings.proxy_mode = manager::ManagerProxyMode::Custom;
    // Stored before the diagnostics are asked for, because the report is expected to reflect the
    // saved settings.
    ASSERT_TRUE(manager::save_manager_settings(settings));
    auto [shown, text] = call("get_client_diagnostics");
    ASSERT_TRUE(shown) << text.dump();
    // The command returns a JSON string whose content is itself a JSON document, hence the second
    // parse.
    const auto report = Json::parse(text.get<std::string>());
    EXPECT_EQ(report.at("clientDetectionError"), "Desktop clients are not supported on this platform");
    EXPECT_FALSE(report.contains("clients"));
    // Both keys must be present with an explicit null; the `&&` keeps `at` from being reached when
    // a key is absent.
    for (const char* key : {"operation", "pausedOperation"})
        EXPECT_TRUE(report.contains(key) && report.at(key).is_null()) << key;
    // Only scheme, host and port are reported: the path `/c/d` and the query `x=1` of the saved
    // address must not show up in the diagnostics.
    EXPECT_EQ(report.at("customSource"), "https://m.example.org:8443");
    // A custom mode without an address is read back as the system's, and no proxy is configured.
    EXPECT_EQ(report.at("proxyMode"), "system");
    EXPECT_EQ(report.at("proxyConfigured"), false);

    // The test does not create the `out` folder itself, so the export has to succeed without that
    // preparation.
    auto target = home.path() / "out" / "diag.json";
    auto [exported, none] = call("export_client_diagnostics", {{"path", target.string()}});
    ASSERT_TRUE(exported) << none.dump();
    EXPECT_TRUE(Json::parse(test::read_text(target)).contains("clientDetectionError"));
}

// The Windows host is set so that the platform refusal does not answer first. Ids and actions are
// matched exactly: a different case fails just like an unknown name, and all four pairs give the
// same error.
TEST_F(DesktopClientCommands, UnknownIdsAndActionsAreRefusedBeforeAnyLock) {
    env.set("QUVIX_TEST_DESKTOP_HOST", "windows");
    manage_state();
    for (auto [id, action] : {std::pair{"Claude-Desktop", "install"}, std::pair{"claude-desktop", "Install"},
                              std::pair{"codex", "launch"}, std::pair{"chatgpt-desktop", "repair"}}) {
        auto [ok, error] = call("run_desktop_client_action", {{"id", id}, {"action", action}});
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, (Json{{"code", "internal_error"}, {"message", "Unsupported client action"}})) << id << action;
    }
    // The set-up drops ids it does not know and fails only because none is left.
    auto [ok, error] = call("setup_desktop_apps", {{"apps", {"Claude-Desktop", "x"}}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, Json("No supported desktop apps selected"));
}

// A running update is stood in for by `begin_operation`, whose token has to be given back to
// `end_operation` before the manager is free again.
TEST_F(DesktopClientCommands, LaunchWaitsForNoCodexUpdateItFailsBusy) {
    env.set("QUVIX_TEST_DESKTOP_HOST", "windows");
    manage_state();
    auto [began, token] = call("begin_operation", {{"kind", "update"}});
    ASSERT_TRUE(began) << token.dump();
    auto [ok, error] = call("run_desktop_client_action", {{"id", "chatgpt-desktop"}, {"action", "launch"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.value("code", ""), "operation_busy") << error.dump();
    ASSERT_TRUE(call("end_operation", {{"token", token}}).first);

    // Nothing detected: the launch has no target, and the guard is free again afterwards.
    auto [launched, missing] = call("run_desktop_client_action", {{"id", "chatgpt-desktop"}, {"action", "launch"}});
    EXPECT_FALSE(launched);
    EXPECT_EQ(missing, (Json{{"code", "engine_error"}, {"message", "Client executable could not be located"}}));
    // A new operation can begin only if the failed launch released its guard.
    EXPECT_TRUE(call("begin_operation", {{"kind", "install"}}).first);
}

// The detection file names one client, yet the answer holds both: the entry at index 0 is reported
// as not installed, and the detected one sits at index 1.
TEST_F(DesktopClientCommands, ManagerInfoUnderTheWindowsHostReadsTheDetection) {
    env.set("QUVIX_TEST_DESKTOP_HOST", "windows");
    manage_state();
    test::write_text(
        home.path() / "desktop-detection.json",
        R"([{"id":"claude-desktop","version":"1.2","path":"C:\\x\\claude.exe","launchTarget":"C:\\x\\claude.exe"}])");
    auto [ok, info] = call("get_client_manager_info");
    ASSERT_TRUE(ok) << info.dump();
    std::vector<std::string> keys;
    for (auto& [key, value] : info.items()) keys.push_back(key);
    // Compared as a vector, so the order of the keys is checked along with their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"platform", "arch", "clients", "codex", "recovery"}));
    EXPECT_EQ(info["arch"], "x86_64");
    EXPECT_EQ(info["clients"][0]["installed"], false);
    EXPECT_EQ(info["clients"][1]["version"], "1.2");

    // A valid array followed by stray text must be rejected as a whole. The state is the same as
    // before, so this also shows that the file is read again for the second call.
    test::write_text(home.path() / "desktop-detection.json", "[] trailing");
    auto [failed, text] = call("get_client_manager_info");
    EXPECT_FALSE(failed);
    // Only the prefix is compared, because the parser's own wording follows it.
    EXPECT_TRUE(text.get<std::string>().starts_with("Client detection returned invalid metadata: ")) << text.dump();
}

TEST_F(DesktopClientCommands, VsCodeSetupInstallsTheChosenExtensionsInTheFixedOrder) {
    manage_state();
    // Called for the PATH entry, the log path and the execute permission; the script text is
    // replaced just below, and the new one depends on that permission staying in place.
    auto log = fake_program("code", 0);
    // The launcher counts once its `--version` prints a line; the second extension fails.
    test::write_text(home.path() / "bin" / "code",
                     "#!/bin/sh\necho \"$@\" >> '" + log.string() +
                         "'\ncase \"$1 $2\" in\n--version*) echo 1.96.0;;\n"
                         "'--install-extension anthropic.claude-code') echo 'marketplace unreachable' >&2; exit 1;;\n"
                         "esac\n");
    // The request puts anthropic first and includes the unknown `x`. The log shows openai
    // installed first, then anthropic, and no call for `x`, so the order comes from the code and
    // not from the caller.
    auto [installed, install_error] =
        call("setup_vscode_environment", {{"extensions", {"anthropic.claude-code", "x", "openai.chatgpt"}}});
    EXPECT_FALSE(installed);
    EXPECT_EQ(install_error, Json("安装 VS Code 扩展 anthropic.claude-code 失败: marketplace unreachable"));
    // The exact text also proves that the launcher is probed and the installed extensions are
    // listed once, before the first install.
    EXPECT_EQ(test::read_text(log), "--version\n--list-extensions --show-versions\n"
                                    "--install-extension openai.chatgpt --force\n"
                                    "--install-extension anthropic.claude-code --force\n");

    auto [refused, error] = call("setup_vscode_environment", {{"extensions", {"chatgpt"}}});
    EXPECT_FALSE(refused);
    EXPECT_EQ(error, Json("No supported VS Code extensions selected"));

    // It takes no lock: it runs while a tool installation holds the install lock.
    std::unique_lock installing(services::tools::ToolActionRegistry::instance().install_task_lock());
    // The call runs on another thread because this one holds the lock; if the set-up did take it,
    // calling it here would block for good.
    auto beside = std::async(std::launch::async, [&] {
        return call("setup_vscode_environment", {{"extensions", {"openai.chatgpt"}}});
    });
    // The bounded wait turns a blocked set-up into a failed expectation. The unlock comes before
    // `get`, so that a blocked call could still finish and the test would end.
    const bool finished = beside.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    installing.unlock();
    EXPECT_TRUE(finished);
    EXPECT_EQ(beside.get(), std::make_pair(true, Json(nullptr)));
}

// Without a launcher VS Code comes from the first package manager that answers; what it then
// cannot find, or a refusal of the manager, is the setup's error.
TEST_F(DesktopClientCommands, VsCodeSetupInstallsVsCodeWithThePackageManagerFirst) {
    manage_state();
    auto log = fake_program("snap", 0);
    const auto bin = home.path() / "bin";
    // Prints a version for `--version` and exits with 0 for anything else, so the extension
    // install that follows succeeds. It must hold no single quotes, since the third case embeds it
    // in a single-quoted shell string.
    const std::string code_script = "#!/bin/sh\ncase \"$1\" in --version) echo 1.96.0;; esac\n";
    struct Case {
        std::string install; // what the fake snap does for `install code --classic`
        // Null stands for a successful set-up; any other value is the expected error.
        Json result;
    };
    // In turn: snap refuses and its stderr ends up in the error; snap reports success but no
    // `code` appears; snap really writes an executable `code`, and the set-up goes through.
    const Case cases[] = {
        {"echo 'error: access denied' >&2; exit 1", Json("Snap 安装 VS Code 失败: error: access denied")},
        {"exit 0", Json("snap 安装后仍未检测到 code 命令；请完成系统安装提示后重试")},
        {"printf '%s' '" + code_script + "' > '" + (bin / "code").string() + "'; chmod 700 '" +
             (bin / "code").string() + "'",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.install);
        // Each case has to start without a launcher and with an empty log, or the search for the
        // install line could match an earlier case. Removing a file that does not exist is no
        // error.
        std::filesystem::remove(bin / "code");
        std::filesystem::remove(log);
        test::write_text(bin / "snap", "#!/bin/sh\necho \"$@\" >> '" + log.string() +
                                           "'\ncase \"$1\" in\n--version) echo 'snap 2.61';;\ninstall) " + c.install +
                                           ";;\nesac\n");
        auto [ok, result] = call("setup_vscode_environment", {{"extensions", {"openai.chatgpt"}}});
        EXPECT_EQ(ok, c.result.is_null()) << result.dump();
        if (!c.result.is_null()) {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_NE(test::read_text(log).find("install code --classic\n"), std::string::npos) << test::read_text(log);
    }
}

TEST_F(DesktopClientCommands, DesktopSetupRunsTheFakeWingetUnderTheWindowsHost) {
    env.set("QUVIX_TEST_DESKTOP_HOST", "windows");
    env.unset("LOCALAPPDATA");
    env.unset("ProgramFiles");
    manage_state();
    auto log = fake_program("winget", 0);
    // chatgpt is requested first, but the error names claude: the apps are handled in a fixed
    // order, and the first failure ends the set-up.
    auto [ok, error] = call("setup_desktop_apps", {{"apps", {"chatgpt-desktop", "claude-desktop"}}});
    EXPECT_FALSE(ok);
    // The fake lists nothing, so the first install cannot be verified and the second never runs.
    EXPECT_EQ(error, Json("claude-desktop: installation could not be verified. Open the official download page to "
                          "finish installation."));
    auto calls = test::read_text(log);
    EXPECT_NE(calls.find("install --id Anthropic.Claude --exact --silent"), std::string::npos) << calls;
    // The other app's package id is missing from the log, which shows that winget was never called
    // for it.
    EXPECT_EQ(calls.find("9NT1R1C2HH7J"), std::string::npos) << calls;
}

// The package manager reports the uninstall as done, but the client is still detected: the
// action fails as unverified, and its operation is over.
// An action that ends by throwing gives the manager lock back before the install slot: whoever
// gets the slot next finds the manager free.
TEST_F(DesktopClientCommands, AThrowingActionFreesTheManagerLockBeforeTheInstallSlot) {
    env.set("QUVIX_TEST_DESKTOP_HOST", "windows");
    // Throws from inside the running action, but only for its own event, and runs `on_action`
    // first so that the competing thread is started while the slot is still held.
    struct ThrowingSink final : app::EventSink {
        std::function<void()> on_action;
        void emit(std::string_view event, const Json&) override {
            if (event != "desktop-client-action") return;
            on_action();
            throw std::runtime_error("event sink gone");
        }
        void emit_to(std::string_view, std::string_view, const Json&) override {}
    } sink;
    // The fixture's `app` is bound to the silent sink, so this test needs its own application and
    // state; the command table is shared.
    app::Application throwing_app{sink, 1, 1};
    auto throwing_state = manager::build_manager_state();
    throwing_app.manage(throwing_state);
    // It has to outlive `emit`: the destructor of a future from `std::async` waits for its task,
    // and the task waits for the slot that the action still holds, so a local future would
    // deadlock.
    std::future<bool> next;
    // Started while the action holds the slot, so it waits for it.
    sink.on_action = [&] {
        next = std::async(std::launch::async, [&] {
            // Blocks until the action gives up the slot. The next line then asks for the manager
            // at the earliest possible moment, and gets no guard if the manager lock is released
            // later than the slot.
            std::lock_guard slot(services::tools::ToolActionRegistry::instance().install_task_lock());
            return throwing_state->operation_lock->acquire_operation_guard(manager::OperationKind::Install).has_value();
        });
    };
    auto [ok, error] = test::call_command(table, throwing_app, "run_desktop_client_action",
                                          {{"id", "claude-desktop"}, {"action", "install"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, (Json{{"code", "internal_error"}, {"message", "event sink gone"}}));
    // Shows that the event was really emitted; calling `get` on a future without a task is
    // undefined.
    ASSERT_TRUE(next.valid());
    EXPECT_TRUE(next.get());
}

TEST_F(DesktopClientCommands, AnUninstallTheDetectionStillSeesIsNotVerified) {
    env.set("QUVIX_TEST_DESKTOP_HOST", "windows");
    manage_state();
    // The fake winget exits with 0 but leaves this file as it is, so the client is still detected
    // after the uninstall.
    test::write_text(
        home.path() / "desktop-detection.json",
        R"([{"id":"claude-desktop","version":"1.2","path":"C:\\x\\claude.exe","launchTarget":"C:\\x\\claude.exe"}])");
    auto log = fake_program("winget", 0);
    auto [ok, error] = call("run_desktop_client_action", {{"id", "claude-desktop"}, {"action", "uninstall"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, (Json{{"code", "install"},
                           {"message", "install error: claude-desktop uninstall could not be verified"}}));
    EXPECT_NE(test::read_text(log).find("uninstall"), std::string::npos);
    // Succeeds only if the failed action gave its operation guard back.
    EXPECT_TRUE(call("begin_operation", {{"kind", "install"}}).first);
}

// A tool installation of this process holds the desktop set-up back until it has ended.
TEST_F(DesktopClientCommands, DesktopSetupWaitsForAToolInstallationToEnd) {
    env.set("QUVIX_TEST_DESKTOP_HOST", "windows");
    env.unset("LOCALAPPDATA");
    env.unset("ProgramFiles");
    manage_state();
    auto log = fake_program("winget", 0);
    std::unique_lock installing(services::tools::ToolActionRegistry::instance().install_task_lock());
    auto setup = std::async(std::launch::async, [&] {
        return call("setup_desktop_apps", {{"apps", {"claude-desktop"}}});
    });
    // Never done while the installation holds the slot, however long it is given.
    EXPECT_EQ(setup.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // winget is not even asked for its version while the slot is held, since the fake would have
    // logged that call too.
    EXPECT_FALSE(std::filesystem::exists(log));
    // Has to come before `get`, which would otherwise wait for a set-up that is itself waiting for
    // this lock.
    installing.unlock();
    auto [ok, error] = setup.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, Json("claude-desktop: installation could not be verified. Open the official download page to "
                          "finish installation."));
    EXPECT_NE(test::read_text(log).find("install --id Anthropic.Claude"), std::string::npos);
}

// A file opens its parent folder, a folder opens itself, and a path that does not exist is passed
// on unchanged. The first two inputs therefore give the same entry in `opened`.
TEST_F(DesktopClientCommands, LocationOpensTheFoldersOfAFileOrThePathAsGiven) {
    manage_state();
    auto exe = home.path() / "Claude" / "claude.exe";
    test::write_text(exe, "x");
    std::vector<std::string> opened;
    // Records the path in place of opening anything, and reports success.
    platform::testing::set_opener_hook([&](std::string_view, const std::filesystem::path& p) -> Result<void> {
        opened.push_back(p.string());
        return {};
    });
    const std::string missing = (home.path() / "nowhere").string();
    for (const auto& path : {exe.string(), exe.parent_path().string(), missing})
        EXPECT_TRUE(call("open_desktop_client_location", {{"path", path}}).first) << path;
    // The hook refers to the local `opened`, so it is cleared before the test ends and that vector
    // is gone.
    platform::testing::set_opener_hook({});
    EXPECT_EQ(opened, (std::vector<std::string>{exe.parent_path().string(), exe.parent_path().string(), missing}));
}

} // namespace
} // namespace quvix
