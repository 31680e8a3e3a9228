// The manager's commands through the dispatcher on a throwaway home: settings, health and
// restore, the operation tokens, the platform rule (this Linux host answers every win_* and
// mac_* command with unsupported_platform) and the argument faults.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "assembly/startup_managed_states.h"
#include "platform/available_space_testing.h"
#include "platform/current_process.h"
#include "platform/dialogs.h"
#include "platform/dialogs_testing.h"
#include "platform/fake/testing.h"
#include "platform/file_lock.h"
#include "platform/known_folders.h"
#include "services/desktop_app_manager/child_process.h"
#include "services/desktop_app_manager/desktop_app_manager_testing.h"
#include "services/desktop_app_manager/download_controls.h"
#include "services/desktop_app_manager/fake_windows_engine.h"
#include "services/desktop_app_manager/install_location.h"
#include "services/desktop_app_manager/install_location_testing.h"
#include "services/desktop_app_manager/install_pickers.h"
#include "services/desktop_app_manager/manager_commands.h"
#include "services/desktop_app_manager/manager_fixture.h"
#include "services/desktop_app_manager/manager_store.h"
#include "services/desktop_app_manager/msix_policy_tx.h"
#include "services/desktop_app_manager/win_update.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/log_capture.h"

namespace quvix {
namespace {

namespace manager = services::desktop_app_manager;
using test::read_text;
using test::write_text;

// Fixture for the Linux-host tests: commands go through the real command table by name, as the
// page would send them, against one ManagerState that the application and the test share. Members
// are built in declaration order, so `events` has to stay ahead of `app`, which is constructed
// from it. The base class supplies the temporary home, the data folder and the paths of the
// settings and provenance files.
class ManagerCommands : public test::ManagerDataDir {
  protected:
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    app::CommandTable table = assembly::build_command_table();
    // Held here as well as handed to the application, so a test can look at the state directly,
    // for example at its cached config health, without sending a command that might refresh what
    // it wants to observe.
    std::shared_ptr<manager::ManagerState> state;

    // The base fixture comes first, since the state is built on the data folder it prepares.
    // `app.manage` comes last and has to happen before the first command: a command that finds no
    // registered state answers only with the "state not managed" text that the stateless test
    // further down expects.
    void SetUp() override {
        ManagerDataDir::SetUp();
        state = manager::build_manager_state();
        app.manage(state);
    }
    // Gives back {succeeded, value}. On failure the value has one of two shapes: a {code, message}
    // record when the command itself refused, or a bare string when an argument could not be read
    // and the body did not run. Tests that expect the second shape use this method and not
    // `failure`.
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(table, app, name, std::move(args));
    }
    // The {code, message} of a failed call.
    std::pair<std::string, std::string> failure(const std::string& name, Json args = Json::object()) {
        // A value-returning function can't use gtest's ASSERT macros, so an unexpected success is
        // reported with EXPECT and the method goes on. An answer that is no record, such as an
        // argument fault, becomes {"<not a record>", dump}. Dumping a string adds its JSON quotes,
        // which is why such texts are expected with quotes around them in the token tests.
        auto [ok, value] = call(name, std::move(args));
        EXPECT_FALSE(ok) << name << " " << value.dump();
        if (!value.is_object()) return {"<not a record>", value.dump()};
        return {value.value("code", ""), value.value("message", "")};
    }
    // The save command takes a whole settings record, so the current one is read and the changes
    // are laid over it key by key. Because it is read afresh on each call, what an earlier
    // successful save stored carries into the next record: after a save with interval 60, a later
    // change of `askBefore` alone still sends 60.
    Json settings_with(Json changes) {
        auto [ok, settings] = call("get_client_settings");
        EXPECT_TRUE(ok);
        for (auto& [key, value] : changes.items()) settings[key] = value;
        return settings;
    }
};

TEST_F(ManagerCommands, SettingsAreSavedValidatedAndRefusedWhileAnOperationRuns) {
    // Two values that can't stand as given are corrected and not refused: an interval of 5 seconds
    // is raised to 60, and a custom proxy mode with a blank address falls back to "system". The
    // answer shows the corrected values, and the interval is read from the file too, which proves
    // that the corrected number is what was stored.
    auto [ok, saved] =
        call("set_client_settings",
             {{"settings",
               settings_with({{"periodicCheckIntervalSeconds", 5}, {"proxyMode", "custom"}, {"customProxyUrl", ""}})}});
    ASSERT_TRUE(ok) << saved.dump();
    EXPECT_EQ(saved["periodicCheckIntervalSeconds"], 60);
    EXPECT_EQ(saved["proxyMode"], "system");
    EXPECT_EQ(parse_json(read_text(settings_file()))->at("periodicCheckIntervalSeconds"), 60);

    // One refused change with the code and full message it must give. The changes are laid over
    // the valid stored settings, so each row differs from an acceptable record just in the keys it
    // names.
    struct Bad {
        Json changes;
        const char* code;
        const char* message;
    };
    const Bad bad[] = {
        {{{"source", "custom"}, {"customUrl", "http://mirror.example.com"}},
         "engine_error",
         "update engine error: 自定义源必须是 https:// 链接"},
        {{{"source", "custom"}, {"customUrl", "https://10.0.0.8/codex"}},
         "engine_error",
         "update engine error: 自定义源不能使用本机 / 内网地址"},
        {{{"source", "custom"}, {"customUrl", "https://1.1.1.1/codex"}},
         "engine_error",
         "update engine error: 自定义源不能直接使用 IP 地址，请用域名"},
        {{{"source", "custom"}, {"customUrl", "https://me:pw@mirror.example.com"}},
         "engine_error",
         "update engine error: 自定义源不能包含用户名/密码"},
        {{{"source", "custom"}, {"customUrl", "https://mirror.localhost"}},
         "engine_error",
         "update engine error: 自定义源不能使用本机 / 内网地址"},
        {{{"proxyMode", "custom"}, {"customProxyUrl", "http://me:pw@127.0.0.1:8080"}},
         "engine_error",
         "update engine error: 代理地址不能包含用户名/密码"},
    };
    // Taken after the one successful save. The file is compared with this text after the refused
    // values, after the unreadable arguments and again during the held operation, so a refusal
    // that still rewrote the settings, even with equal content in another layout, would be caught.
    const auto before = read_text(settings_file());
    for (const auto& b : bad) {
        auto [code, message] = failure("set_client_settings", {{"settings", settings_with(b.changes)}});
        EXPECT_EQ(code, b.code) << b.changes.dump();
        EXPECT_EQ(message, b.message) << b.changes.dump();
    }
    {
        // A refused source is logged by its scheme, host and port: no credentials or path.
        test::TargetLogCapture log("codex_manager_core::commands");
        // The address mixes letter case, carries credentials, a port and a path. The expected log
        // line has the host in lower case, keeps port 8443, and drops both `me:pw` and `/x`. The
        // returned pair is ignored, but `failure` still checks that the call was refused.
        failure("set_client_settings",
                {{"settings",
                  settings_with({{"source", "custom"}, {"customUrl", "https://me:pw@Mirror.example.com:8443/x"}})}});
        failure("set_client_settings",
                {{"settings", settings_with({{"source", "custom"}, {"customUrl", "not an address"}})}});
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "warning url_guard rejected custom source reason=自定义源不能包含用户名/密码 "
                            "host=https://mirror.example.com:8443");
        // For text that is no address at all the reason comes from elsewhere and isn't pinned word
        // for word; just the fixed start of the line and the `<invalid-url>` placeholder in place
        // of a host are checked.
        EXPECT_TRUE(lines[1].starts_with("warning url_guard rejected custom source reason=")) << lines[1];
        EXPECT_TRUE(lines[1].ends_with(" host=<invalid-url>")) << lines[1];
    }
    // Wrong types and unknown names are argument faults: the shell's text, nothing written.
    for (Json changes : {Json{{"askBefore", "yes"}}, Json{{"source", "beta"}}, Json{{"skinGroups", "x"}}}) {
        // A string where a boolean belongs, a variant that does not exist and a string where a
        // structured value belongs. All three fail while the argument is being read, so the answer
        // is a bare string and not a {code, message} record, and the text after the prefix is left
        // open.
        auto [ok2, value] = call("set_client_settings", {{"settings", settings_with(changes)}});
        EXPECT_FALSE(ok2);
        ASSERT_TRUE(value.is_string()) << value.dump();
        EXPECT_TRUE(value.get<std::string>().starts_with("invalid args `settings` for command `set_client_settings`: "))
            << value.dump();
    }
    EXPECT_EQ(read_text(settings_file()), before);

    // From here an operation is held. The same kind of save that worked above must now be refused,
    // with the running operation's kind in the text, and must leave the file alone. Ending the
    // operation with its token then succeeds, which shows that the refused save neither took nor
    // ended it.
    auto [began, token] = call("begin_operation", {{"kind", "update"}});
    ASSERT_TRUE(began);
    auto [code, message] = failure("set_client_settings", {{"settings", settings_with({{"askBefore", false}})}});
    EXPECT_EQ(code, "operation_busy");
    EXPECT_EQ(message, "已有操作正在进行（update），请等待完成后再试");
    EXPECT_EQ(read_text(settings_file()), before);
    EXPECT_TRUE(call("end_operation", {{"token", token}}).first);
}

// The updater switch is Windows's user environment: elsewhere the flag is saved and nothing is
// run, so a host without PowerShell can still change it.
TEST_F(ManagerCommands, SelfUpdateSwitchIsSavedWithoutTouchingTheEnvironmentOffWindows) {
    // The runner records each script and answers with the same failing result that makes the save
    // fail in the Windows test of this switch. So a stray call would show twice: as an entry in
    // `scripts` and as a failed save. Both directions, on and off, are tried and read back through
    // the settings reader.
    std::vector<std::string> scripts;
    manager::set_powershell_runner([&](std::string_view script) {
        scripts.emplace_back(script);
        return manager::PowerShellRun{std::nullopt, 1, "no\n"};
    });
    for (bool disabled : {true, false}) {
        auto [ok, saved] =
            call("set_client_settings", {{"settings", settings_with({{"disableCodexSelfUpdates", disabled}})}});
        ASSERT_TRUE(ok) << saved.dump();
        EXPECT_EQ(saved["disableCodexSelfUpdates"], disabled);
        EXPECT_EQ(manager::read_manager_settings().disable_codex_self_updates, disabled);
    }
    // The runner is set through a free function and outlives the test body, while its lambda
    // refers to the local `scripts`. It is taken out before that vector goes away.
    manager::set_powershell_runner(nullptr);
    EXPECT_TRUE(scripts.empty());
    EXPECT_EQ(platform::env_var_os("CODEX_SPARKLE_ENABLED"), std::nullopt);
}

TEST_F(ManagerCommands, HealthReportsARecoveryAndRestoreBringsTheBackupBack) {
    // Two saves with different intervals make the source of later answers visible: 300 ends up in
    // settings.json and the earlier 120 in the backup beside it. Whenever 120 is read further
    // down, it can only have come from the backup.
    ASSERT_TRUE(
        call("set_client_settings", {{"settings", settings_with({{"periodicCheckIntervalSeconds", 120}})}}).first);
    ASSERT_TRUE(
        call("set_client_settings", {{"settings", settings_with({{"periodicCheckIntervalSeconds", 300}})}}).first);
    // Reads the copy held by the state without going through a command. That matters because
    // `get_config_health` refreshes this copy; asking the command would hide whether the copy was
    // current before.
    const auto cached = [&] { return manager::config_health_json(state->config_health.copy()); };
    // Each save refreshes the state's copy: the second one left a backup behind.
    EXPECT_EQ(cached()["settingsBackupAvailable"], true);
    write_text(settings_file(), "{ broken");
    // The copy tells the files as they were at the last refresh.
    EXPECT_EQ(cached()["settingsStatus"], "ok");
    // Asking for the health reads the files again and refreshes the state's copy, so the two are
    // equal afterwards. The broken main file with a usable backup is told as "recovered": the
    // ordinary settings command then answers with the backup's 120, while the strict one refuses
    // and carries the health detail in its message.
    auto [ok, health] = call("get_config_health");
    ASSERT_TRUE(ok);
    EXPECT_EQ(cached(), health);
    EXPECT_EQ(health["settingsStatus"], "recovered");
    EXPECT_EQ(health["detail"], "settings.json 已从 .bak 备份恢复");
    EXPECT_EQ(health["settingsBackupAvailable"], true);
    EXPECT_EQ(call("get_client_settings").second["periodicCheckIntervalSeconds"], 120);
    EXPECT_EQ(failure("get_settings_strict"),
              std::make_pair(std::string("internal_error"),
                             std::string("无法可靠读取自动更新设置：settings.json 已从 .bak 备份恢复")));

    // Restoring puts the backup in the place of the broken file. It is used up by that, hence
    // `settingsBackupAvailable` false, and the state's copy already equals the answer without
    // another health call. The strict read, refused a moment ago, now answers with 120.
    auto [restored, after] = call("restore_config_backup", {{"which", "settings"}});
    ASSERT_TRUE(restored) << after.dump();
    EXPECT_EQ(after["settingsStatus"], "ok");
    EXPECT_EQ(after["settingsBackupAvailable"], false);
    EXPECT_EQ(cached(), after);
    EXPECT_EQ(call("get_settings_strict").second["periodicCheckIntervalSeconds"], 120);

    // The name is matched in exact letter case, so "Settings" is refused as an unknown type. For a
    // valid type without a backup the refusal comes before anything moves, and the current
    // provenance file keeps its content.
    EXPECT_EQ(failure("restore_config_backup", {{"which", "Settings"}}).second,
              "配置类型必须是 settings 或 provenance");
    write_text(data / "provenance.json", "{\"current\": 1}");
    EXPECT_EQ(failure("restore_config_backup", {{"which", "provenance"}}).second, "找不到 provenance 的 .bak 备份");
    EXPECT_EQ(read_text(data / "provenance.json"), "{\"current\": 1}");
    // Both unusable: defaults, and the health says so.
    write_text(settings_file(), "[");
    write_text(data / "settings.json.bak", "[");
    EXPECT_EQ(call("get_config_health").second["settingsStatus"], "corrupt");
    // The copy itself goes through here, but reading the restored file again finds it as broken as
    // before, and that second judgement is the answer. A restore is therefore reported as done
    // only when the result can be read.
    EXPECT_EQ(failure("restore_config_backup", {{"which", "settings"}}).second,
              "已从 .bak 还原 settings，但重新读取仍判定为损坏");
}

TEST_F(ManagerCommands, RestoreThatCannotSetTheCurrentFileAsideKeepsBothAndNamesTheSystemError) {
    // The two files differ in content so that, after the failed restore, each can be recognised as
    // untouched. "{}" as the backup is readable, so the refusal can't come from judging the
    // backup.
    write_text(settings_file(), "{\"current\": 1}");
    write_text(data / "settings.json.bak", "{}");
    // A folder with content where the current file would be set aside: the move is refused.
    const auto aside = data / ("settings.restore-current-" + std::to_string(platform::current_process_id()));
    // The folder needs content: an empty one might simply be replaced by a rename, while a filled
    // one makes the move fail. Its name includes the process id, just as the restore names the
    // file it sets aside, so the test lands on exactly that path.
    write_text(aside / "occupied", "x");
    const auto [code, message] = failure("restore_config_backup", {{"which", "settings"}});
    // The move of the current file is the first change a restore makes, so when it fails nothing
    // has to be undone. The message must name the step and end in the system's text with its error
    // number; the number itself is not pinned, since it depends on the file system.
    EXPECT_EQ(code, "internal_error");
    EXPECT_TRUE(message.starts_with("move current config aside: ")) << message;
    EXPECT_NE(message.find(" (os error "), std::string::npos) << message;
    EXPECT_EQ(read_text(settings_file()), "{\"current\": 1}");
    EXPECT_EQ(read_text(data / "settings.json.bak"), "{}");
}

TEST_F(ManagerCommands, OperationTokensBeginEndAndAreCheckedOnEveryUse) {
    // Walks one token through its whole life: handed out by begin, shown as the snapshot's id
    // while it runs, blocking a second begin of a different kind, then ended. After that the
    // snapshot is null and the same token is refused as expired, so a token can be ended once.
    auto [ok, token] = call("begin_operation", {{"kind", "install"}});
    ASSERT_TRUE(ok);
    ASSERT_TRUE(token.is_string());
    auto snapshot = call("get_operation_snapshot").second;
    EXPECT_EQ(snapshot["id"], token);
    EXPECT_EQ(snapshot["phase"], "preparing");
    EXPECT_EQ(failure("begin_operation", {{"kind", "adopt"}}).second, "已有操作正在进行（install），请等待完成后再试");
    EXPECT_TRUE(call("end_operation", {{"token", token}}).first);
    EXPECT_EQ(call("get_operation_snapshot").second, Json(nullptr));
    EXPECT_EQ(failure("end_operation", {{"token", token}}),
              std::make_pair(std::string("operation_busy"), std::string("操作令牌无效或已过期，请重新发起操作")));
    // The page ended this operation itself and no work had run under it, so no completion is kept
    // for its token. The paused snapshot is empty too, as no download was interrupted.
    EXPECT_EQ(call("get_operation_completion", {{"token", token}}).second, Json(nullptr));
    EXPECT_EQ(call("get_paused_operation_snapshot").second, Json(nullptr));

    // A destructive retry: confirm first, then the token, then the token must be current.
    Json purge = {{"actions", {"purge_user_data"}}, {"path", nullptr}, {"purgeUserData", true}};
    // The missing confirmation is reported whether the token is null or wrong, which fixes the
    // order: confirmation first, then the presence of a token, then whether it is current. The two
    // calls after this one supply the earlier parts one by one and get the next refusal each time.
    for (Json token_arg : {Json(nullptr), Json("foreign")})
        EXPECT_EQ(failure("retry_ancillary", {{"request", purge}, {"confirm", false}, {"token", token_arg}}).second,
                  "清除用户数据需要二次确认（confirm=true）");
    EXPECT_EQ(failure("retry_ancillary", {{"request", purge}, {"confirm", true}}).second,
              "清除用户数据需要破坏性令牌（先 arm_destructive uninstall）");
    EXPECT_EQ(
        failure("retry_ancillary", {{"request", purge}, {"confirm", true}, {"token", "foreign"}}),
        std::make_pair(std::string("stale_expectation"), std::string("操作令牌无效或已过期，请重新检查后再确认")));
    // Not destructive: the adopt guard, then the platform.
    Json cleanup = {{"actions", {"cleanup_metadata"}}, {"path", nullptr}, {"purgeUserData", true}};
    // `purgeUserData` is true here, yet the list holds no purge step, so the request doesn't count
    // as destructive: neither the confirmation nor a token is asked for. It gets through the adopt
    // guard and ends at the platform check, and a later snapshot of null shows that the guard was
    // given back.
    EXPECT_EQ(failure("retry_ancillary", {{"request", cleanup}, {"confirm", false}}).first, "unsupported_platform");
    // The confirmation is a boolean the call must give: none, or null, is refused before the body.
    EXPECT_EQ(failure("retry_ancillary", {{"request", purge}}).second,
              R"("invalid args `confirm` for command `retry_ancillary`: command retry_ancillary missing required key )"
              R"(confirm")");
    EXPECT_EQ(failure("retry_ancillary", {{"request", cleanup}, {"confirm", nullptr}}).second,
              R"("invalid args `confirm` for command `retry_ancillary`: invalid type: null, expected a boolean")");
    EXPECT_EQ(call("get_operation_snapshot").second, Json(nullptr));

    // Argument faults keep the shell's texts.
    for (auto [args, text] : std::vector<std::pair<Json, std::string>>{
             {Json::object(),
              "invalid args `kind` for command `begin_operation`: command begin_operation missing required key kind"},
             {{{"kind", "reinstall"}},
              "invalid args `kind` for command `begin_operation`: unknown variant `reinstall`, expected one of "
              "`install`, `update`, `uninstall`, `set-install-root`, `adopt`"}}) {
        // The argument fault is compared as a plain JSON string. The missing key and the unknown
        // kind give different texts under the same prefix, and the second lists the five accepted
        // kinds in a fixed order, which has to change along with the set of kinds.
        auto [fine, value] = call("begin_operation", args);
        EXPECT_FALSE(fine);
        EXPECT_EQ(value, Json(text));
    }
    // A number where the token string belongs fails while the argument is read. Only the prefix is
    // checked for it; the object form below is compared with the whole text.
    auto [fine, value] = call("end_operation", {{"token", 5}});
    EXPECT_FALSE(fine);
    EXPECT_TRUE(value.get<std::string>().starts_with("invalid args `token` for command `end_operation`: ")) << value;
    // The token is a bare string, never an object holding one.
    EXPECT_EQ(call("end_operation", {{"token", {{"id", "x"}}}}).second,
              Json("invalid args `token` for command `end_operation`: invalid type: map, expected a string"));
}

TEST_F(ManagerCommands, EveryWindowsAndMacCommandAnswersUnsupportedPlatformOnThisHost) {
    // A plan expectation that reads without error, so `win_perform_update` gets past its arguments
    // and the answer can come from the platform check alone.
    const Json expected = {
        {"currentVersion", nullptr}, {"latestVersion", "2"}, {"packageMoniker", "m"}, {"route", "msix"}};
    // Each row supplies whatever arguments the command needs to be readable; otherwise the answer
    // would be an argument fault string and not the platform refusal under test. Some rows leave
    // the arguments empty, and the call below replaces a null by an empty object. A new win_ or
    // mac_ command belongs in this table.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"win_status", {}},
        {"win_plan_update", {}},
        {"win_stage_update", {}},
        {"win_auto_stage_update", {{"enabled", true}, {"allowMetered", false}}},
        {"win_perform_update",
         {{"confirm", true},
          {"token", "t"},
          {"installRoot", nullptr},
          {"expected", expected},
          {"resumeKind", "perform"}}},
        {"win_uninstall", {{"confirm", true}, {"token", "t"}, {"purgeUserData", false}}},
        {"win_adopt", {}},
        {"win_adopt_path", {{"path", "/x"}}},
        {"win_launch_codex", {}},
        {"win_pick_install_dir", {}},
        {"win_set_install_root", {{"path", "/x"}}},
        {"win_reset_install_root", {}},
        {"win_pick_existing_install", {}},
        {"win_pause_download", {{"operationId", "t"}}},
        {"win_cancel_download", {{"operationId", "t"}}},
        {"win_discard_download", {}},
        {"mac_status", {}},
        {"mac_adopt", {}},
        {"mac_adopt_path", {{"path", "/x"}}},
        {"mac_pause_download", {{"operationId", "t"}}},
        {"mac_cancel_download", {{"operationId", "t"}}},
        {"mac_discard_download", {}},
        {"mac_plan_update", {}},
        {"mac_stage_update", {{"simulatedBuild", 3}}},
        {"mac_perform_update",
         {{"confirm", true}, {"token", "t"}, {"expected", {1, 2, "/Applications/Codex.app", "1", "2"}}}},
        {"mac_install", {{"expectedTargetBuild", 2}, {"expectedTargetVersion", "2"}}},
        {"mac_uninstall", {{"confirm", true}, {"token", "t"}, {"keepCodexHome", true}}},
        {"mac_pick_existing_install", {}},
        {"mac_launch_codex", {}},
    };
    // The platform is checked before any lock: a running operation changes no answer, and
    // none of them takes or ends it.
    auto [began, token] = call("begin_operation", {{"kind", "update"}});
    ASSERT_TRUE(began);
    // The first pass runs with the "update" operation held, the second with none. After the first,
    // the snapshot must still carry the same id and the token must still end it, so no command of
    // the table claimed, replaced or finished the operation. After the second, nothing may have
    // been left running.
    for (bool busy : {true, false}) {
        for (const auto& [name, args] : calls) {
            auto [code, message] = failure(name, args.is_null() ? Json::object() : args);
            EXPECT_EQ(code, "unsupported_platform") << name << " busy=" << busy;
            EXPECT_EQ(message, "the current platform is not supported yet") << name;
        }
        if (busy) {
            EXPECT_EQ(call("get_operation_snapshot").second["id"], token);
            ASSERT_TRUE(call("end_operation", {{"token", token}}).first);
        }
    }
    EXPECT_EQ(call("get_operation_snapshot").second, Json(nullptr));
}

// The macOS commands read every argument first, then refuse: the page's operation and its
// token stay as they were, an optional build may be left out, and no dialog opens.
TEST_F(ManagerCommands, MacCommandsReadTheirArgumentsThenRefuseAndTouchNothing) {
    // The token is current and of the fitting kind "uninstall", and the call is confirmed, so
    // nothing but the platform stands in the way. The phase staying at "preparing" shows that the
    // token was not claimed, and the page can still end it.
    auto token = call("begin_operation", {{"kind", "uninstall"}}).second.get<std::string>();
    EXPECT_EQ(failure("mac_uninstall", {{"confirm", true}, {"token", token}, {"keepCodexHome", false}}).first,
              "unsupported_platform");
    EXPECT_EQ(call("get_operation_snapshot").second["phase"], "preparing");
    EXPECT_TRUE(call("end_operation", {{"token", token}}).first);

    // Leaving out `simulatedBuild` and sending it as null are both readable; the refusal is the
    // platform's in either case.
    for (const Json& args : {Json::object(), Json{{"simulatedBuild", nullptr}}})
        EXPECT_EQ(failure("mac_plan_update", args).first, "unsupported_platform") << args.dump();
    // The build number must be a whole number that is not negative: -1, 1.5 and the string "2" are
    // each refused under that argument's own name. In the last row the build reads and the missing
    // version is what gets named, so the message points at the argument at fault.
    const std::pair<Json, const char*> unreadable[] = {
        {Json{{"expectedTargetBuild", -1}, {"expectedTargetVersion", "2"}}, "expectedTargetBuild"},
        {Json{{"expectedTargetBuild", 1.5}, {"expectedTargetVersion", "2"}}, "expectedTargetBuild"},
        {Json{{"expectedTargetBuild", "2"}, {"expectedTargetVersion", "2"}}, "expectedTargetBuild"},
        {Json{{"expectedTargetBuild", 2}}, "expectedTargetVersion"},
    };
    for (const auto& [args, key] : unreadable) {
        auto [ok, error] = call("mac_install", args);
        EXPECT_FALSE(ok);
        ASSERT_TRUE(error.is_string()) << error.dump();
        EXPECT_TRUE(
            error.get<std::string>().starts_with(fmt::format("invalid args `{}` for command `mac_install`: ", key)))
            << error.dump();
    }
    // Either dialog hook sets this flag and answers as a cancelled dialog. If the platform check
    // came after the dialog, the command would open one on a host that can't use the result, and
    // the flag would tell.
    bool shown = false;
    platform::testing::set_folder_picker_hook([&](const std::optional<std::filesystem::path>&) {
        shown = true;
        return Result<std::optional<platform::ChosenFolder>>(std::nullopt);
    });
    platform::testing::set_app_bundle_picker_hook([&](const std::filesystem::path&, const std::string&) {
        shown = true;
        return Result<std::optional<platform::ChosenFolder>>(std::nullopt);
    });
    EXPECT_EQ(failure("mac_pick_existing_install").first, "unsupported_platform");
    // Both hooks refer to the local `shown` and live outside the test object, so they are removed
    // before the test returns.
    platform::testing::set_folder_picker_hook(nullptr);
    platform::testing::set_app_bundle_picker_hook(nullptr);
    EXPECT_FALSE(shown);
}

// The three request records as the page sends them, object or array: each row is a value of
// the argument and the reading error ("" when it reads, the platform then answering).
TEST_F(ManagerCommands, RequestRecordsReadAsObjectsOrArrays) {
    // `error` is the text after the "invalid args" prefix. An empty one means the value is
    // readable, and then the answer has to be the platform refusal and not a string.
    struct Row {
        std::string command;
        std::string argument;
        Json value;
        std::string error;
    };
    // `currentVersion` is left out on purpose: it is optional, and its absence reads like null.
    // The copy below adds "CurrentVersion" with a capital letter, which is an unknown key and is
    // passed over without being taken for the real one.
    const Json win = {{"latestVersion", "2"}, {"packageMoniker", "m"}, {"route", "msix-sideload"}};
    Json win_with_odd_key = win;
    win_with_odd_key["CurrentVersion"] = "1";
    // A record may come as an object or as an array in field order. An array too short or too long
    // is refused with two different texts: three values for the four-field record name the struct
    // and its size, five say that fewer were expected. Null elements count toward the length, so
    // an optional field must still have its place in the array form, as the ancillary rows show
    // with their length of 1.
    for (const auto& [command, argument, value, error] : std::vector<Row>{
             {"win_perform_update", "expected", win, ""},
             {"win_perform_update", "expected", win_with_odd_key, ""},
             {"win_perform_update", "expected", Json::array({nullptr, "2", "m", "msix-sideload"}), ""},
             {"win_perform_update", "expected", Json::array({"1", "2", "m", "portable-fallback"}), ""},
             {"win_perform_update",
              "expected",
              {{"latestVersion", "2"}, {"packageMoniker", "m"}},
              "missing field `route`"},
             {"win_perform_update", "expected", Json::array({nullptr, "2", "m"}),
              "invalid length 3, expected struct WinPerformExpectation with 4 elements"},
             {"win_perform_update", "expected", Json::array({nullptr, "2", "m", "r", "x"}),
              "invalid length 5, expected fewer elements in array"},
             {"win_perform_update",
              "expected",
              {{"currentVersion", 1}, {"latestVersion", "2"}, {"packageMoniker", "m"}, {"route", "r"}},
              "invalid type: integer `1`, expected a string"},
             {"win_perform_update", "expected", nullptr, "invalid type: null, expected struct WinPerformExpectation"},
             {"mac_perform_update", "expected", Json::array({1, 2, "/Applications/Codex.app", "1", "2"}), ""},
             {"mac_perform_update",
              "expected",
              {{"fromBuild", 1},
               {"toBuild", 2},
               {"path", "/A"},
               {"fromVersion", "1"},
               {"toVersion", "2"},
               {"from", "web"}},
              ""},
             {"mac_perform_update", "expected", Json::array({-1, 2, "/A", "1", "2"}),
              "invalid value: integer `-1`, expected u64"},
             {"mac_perform_update", "expected", Json::array({1.5, 2, "/A", "1", "2"}),
              "invalid type: floating point `1.5`, expected u64"},
             {"mac_perform_update", "expected", Json::array({1, 2, "/A", "1"}),
              "invalid length 4, expected struct MacPerformResumeExpectation with 5 elements"},
             {"retry_ancillary", "request", {{"actions", {"cleanup_metadata"}}}, ""},
             {"retry_ancillary", "request", {{"actions", Json::array()}, {"path", nullptr}}, ""},
             {"retry_ancillary", "request", Json::array({Json::array({"cleanup_metadata"}), nullptr}), ""},
             {"retry_ancillary", "request", Json::array({Json::array({"cleanup_metadata"})}),
              "invalid length 1, expected struct AncillaryRetryRequest with 3 elements"},
             {"retry_ancillary", "request", Json::array({Json::array(), nullptr, false, 1}),
              "invalid length 4, expected fewer elements in array"},
             {"retry_ancillary", "request", {{"actions", {1}}}, "invalid type: integer `1`, expected a string"},
             {"retry_ancillary", "request", {{"path", "/x"}}, "missing field `actions`"},
             {"retry_ancillary",
              "request",
              {{"actions", Json::array()}, {"purgeUserData", nullptr}},
              "invalid type: null, expected a boolean"},
         }) {
        // The value under test goes beside arguments known to be good. `win_perform_update` also
        // needs `resumeKind`; without it the call would stop at that missing key and the row would
        // prove nothing about its own value.
        Json args = {{"confirm", true}, {"token", "t"}, {argument, value}};
        if (command == "win_perform_update") {
            args["installRoot"] = nullptr;
            args["resumeKind"] = "perform";
        }
        auto [ok, answer] = call(command, args);
        EXPECT_FALSE(ok);
        const std::string prefix = "invalid args `" + argument + "` for command `" + command + "`: ";
        if (error.empty()) {
            // If a value expected to read is refused after all, the answer is a string; dumping it
            // puts the real fault text into the failure output instead of throwing on a missing
            // key.
            EXPECT_EQ(answer.is_object() ? answer.value("code", "") : answer.dump(), "unsupported_platform")
                << command << " " << value.dump();
        } else
            EXPECT_EQ(answer, Json(prefix + error)) << value.dump();
    }
}

TEST_F(ManagerCommands, AnUnclaimedOperationIsReclaimedAfterFiveMinutesOnTheInjectedClock) {
    // The injected clock reads this counter by reference, so moving it moves the manager's time.
    // It is atomic because the lock may ask for the time from a thread other than the test's.
    std::atomic<std::uint64_t> now{5'000'000};
    manager::testing::set_manager_lock_clock([&now] { return now.load(); });
    app::NullEventSink other_events;
    app::Application other{other_events, 1, 1};
    // A second state would take the same lock file: this one stands alone in its own folder.
    manager::testing::reset_manager_setup();
    // The clock is installed again after the setup reset, and the data folder is chosen before the
    // state is built, so the second state works in its own folder with the test's time.
    manager::testing::set_manager_lock_clock([&now] { return now.load(); });
    manager::set_manager_data_dir(home.path() / "second");
    other.manage(manager::build_manager_state());
    auto [ok, token] = test::call_command(table, other, "begin_operation", {{"kind", "install"}});
    ASSERT_TRUE(ok);
    // At 299 seconds the first operation still holds and a second begin is busy. One more second
    // makes 300, the five minutes, and the begin succeeds with a new token. The abandoned token is
    // then refused while the new one ends the operation, so a late page can't end somebody else's
    // work.
    now += 299;
    EXPECT_EQ(test::call_command(table, other, "begin_operation", {{"kind", "adopt"}}).second["code"],
              "operation_busy");
    now += 1;
    auto [later, fresh] = test::call_command(table, other, "begin_operation", {{"kind", "adopt"}});
    EXPECT_TRUE(later) << fresh.dump();
    EXPECT_EQ(test::call_command(table, other, "end_operation", {{"token", token}}).second["message"],
              "操作令牌无效或已过期，请重新发起操作");
    EXPECT_TRUE(test::call_command(table, other, "end_operation", {{"token", fresh}}).first);
}

TEST(ManagerCommandsWithoutState, AnswerTheShellsMissingStateText) {
    // The application is built without `manage`, unlike in the fixtures. The command fails before
    // its body, and the answer is a bare string naming both the field and the command.
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    auto table = assembly::build_command_table();
    auto [ok, value] = test::call_command(table, app, "get_client_settings", Json::object());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(
        value.get<std::string>().starts_with("state not managed for field `state` on command `get_client_settings`"));
}

} // namespace
} // namespace quvix

namespace quvix {
namespace {

// The host set to Windows with the fake engine by the test switch (honoured under the test
// home only).
class WindowsManagerCommands : public test::ManagerDataDir {
  protected:
    // A recording sink in place of the null one: the tests of the Windows update road read back
    // the progress events and check their order, sizes and operation ids.
    shell::RecordingEventSink events;
    app::Application app{events, 1, 1};
    app::CommandTable table = assembly::build_command_table();
    std::shared_ptr<manager::ManagerState> state;
    // Points into the engine owned by `state`, so it is valid as long as the state is. Tests
    // script the fake through it and read its `calls` list. Writing a new value through the
    // pointer resets the script and the list, while the pointer and the commands go on using the
    // same object.
    manager::FakeWindowsEngine* engine = nullptr;
    std::filesystem::path root = home.path() / "apps" / "Codex";
    std::filesystem::path codex_home = home.path() / ".codex";

    // The order carries weight. The host switch and the Codex home resolver are set before the
    // state is built, because building it picks the platform and the engine. The cast gives null
    // if another engine was chosen, which one test checks outright. The install root is saved
    // straight to the settings file, so commands find `root` as the configured place from their
    // first call.
    void SetUp() override {
        ManagerDataDir::SetUp();
        home.env().set("QUVIX_TEST_DESKTOP_HOST", "windows");
        manager::set_codex_home_resolver([this] { return codex_home; });
        state = manager::build_manager_state();
        engine = dynamic_cast<manager::FakeWindowsEngine*>(state->engine.get());
        app.manage(state);
        auto settings = manager::read_manager_settings();
        settings.install_root = root.string();
        ASSERT_TRUE(manager::save_manager_settings(settings));
    }
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(table, app, name, std::move(args));
    }
    // The two files are what the fake engine takes for a Codex install: an executable and a
    // version text. With them a folder is reported as an install of that version; an empty folder
    // is not recognised.
    void make_tree(const std::filesystem::path& dir, const std::string& version) {
        write_text(dir / "Codex.exe", "exe");
        write_text(dir / "version.txt", version);
    }
    // Starts an operation of the given kind and hands out its token. If an operation is already
    // running, the answer is a record and `get<std::string>` throws, so a test that leaves one
    // open fails at the next begin.
    std::string begin(const char* kind) { return call("begin_operation", {{"kind", kind}}).second.get<std::string>(); }
};

// Nothing to open: the launch is refused before the self-update switch is written, even when
// the setting asks for it.
TEST_F(WindowsManagerCommands, LaunchingWithNothingInstalledWritesNoEnvironment) {
    auto settings = manager::read_manager_settings();
    settings.disable_codex_self_updates = true;
    ASSERT_TRUE(manager::save_manager_settings(settings));
    // The runner would answer with success, so if the switch were written first, nothing would
    // stop it and the script would be recorded. The empty list, together with the variable still
    // unset in this process, shows that the install is looked for before the environment is
    // touched.
    std::vector<std::string> scripts;
    manager::set_powershell_runner([&](std::string_view script) {
        scripts.emplace_back(script);
        return manager::PowerShellRun{};
    });
    auto [launched, out] = call("win_launch_codex");
    EXPECT_FALSE(launched);
    EXPECT_EQ(out["message"], "update engine error: 没有可打开的 Codex") << out;
    EXPECT_TRUE(scripts.empty());
    EXPECT_EQ(platform::env_var_os("CODEX_SPARKLE_ENABLED"), std::nullopt);
}

// The official source serves no Windows packages: read or saved, it is "auto" here.
TEST_F(WindowsManagerCommands, TheOfficialSourceIsAutoOnWindows) {
    // The value is put into the file by hand so that the reading side is tested by itself: both
    // the ordinary and the strict read turn "official" into "auto". Sending the same record back
    // through the save command then shows that the stored text is changed as well.
    auto stored = *parse_json(read_text(settings_file()));
    stored["source"] = "official";
    write_text(settings_file(), stored.dump());
    EXPECT_EQ(call("get_client_settings").second["source"], "auto");
    EXPECT_EQ(call("get_settings_strict").second["source"], "auto");
    auto [ok, saved] = call("set_client_settings", {{"settings", stored}});
    ASSERT_TRUE(ok) << saved.dump();
    EXPECT_EQ(saved["source"], "auto");
    EXPECT_EQ(parse_json(read_text(settings_file()))->at("source"), "auto");
}

TEST_F(WindowsManagerCommands, TheSwitchNeedsTheTestHome) {
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(state->platform.label, "Windows / X64");
    // The scoped environment restores the variable when the test ends. Without the test home the
    // host switch is ignored even though its own variable is still set, so a leftover switch can't
    // turn a real run into a fake Windows host.
    test::ScopedEnv env;
    env.unset("QUVIX_TEST_HOME");
    EXPECT_FALSE(manager::test_windows_host_requested());
}

TEST_F(WindowsManagerCommands, AdoptingMakesAnInstallManagedAndOnlyManagedOnesAreUninstalled) {
    // One install goes through all its states here: found as external, refused for removal,
    // adopted, removed as managed, and gone. The Codex home gets a file so that its later move can
    // be followed by content.
    make_tree(root, "1.2.3.4");
    write_text(codex_home / "config.toml", "x");
    EXPECT_EQ(call("win_status").second["status"], "external");

    // An external install is refused and nothing is removed.
    auto token = begin("uninstall");
    // The refusal is not a command error: the call succeeds and the report says `success` false
    // with the action "external-not-managed". The install is named under `installedBefore`, while
    // the outcome's path and class stay null and both follow-up steps are "not_applicable", since
    // nothing was attempted.
    auto [ok, refused] = call("win_uninstall", {{"confirm", true}, {"token", token}, {"purgeUserData", true}});
    ASSERT_TRUE(ok) << refused.dump();
    EXPECT_EQ(refused["action"], "external-not-managed");
    const Json not_applicable = {{"state", "not_applicable"}, {"detail", nullptr}};
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["outcome"]["primaryOk"], false);
    EXPECT_EQ(refused["outcome"]["appState"], "present");
    EXPECT_EQ(refused["outcome"]["installClass"], Json(nullptr));
    EXPECT_EQ(refused["outcome"]["path"], Json(nullptr));
    EXPECT_EQ(refused["installedBefore"]["path"], root.string());
    EXPECT_EQ(refused["outcome"]["provenance"], not_applicable);
    EXPECT_EQ(refused["outcome"]["cleanup"], not_applicable);
    EXPECT_EQ(refused["outcome"]["warnings"], Json::array({"external install — refuse to uninstall"}));
    EXPECT_TRUE(std::filesystem::exists(root / "Codex.exe"));
    // The claim was the only hold: the operation has ended.
    EXPECT_EQ(call("get_operation_snapshot").second, Json(nullptr));

    // Adoption with no path takes the install that detection finds, here the one at the configured
    // root. It needs no token, and the status it answers with already shows the install as
    // managed.
    auto [adopted, status] = call("win_adopt");
    ASSERT_TRUE(adopted) << status.dump();
    EXPECT_EQ(status["status"], "managed");
    EXPECT_EQ(status["installed"]["path"], root.string());

    // A new token is needed, because the refused uninstall claimed the first one and ended its
    // operation. With the record in place the same arguments now remove the tree.
    token = begin("uninstall");
    auto [removed, result] = call("win_uninstall", {{"confirm", true}, {"token", token}, {"purgeUserData", true}});
    ASSERT_TRUE(removed) << result.dump();
    EXPECT_EQ(result["action"], "remove-portable");
    EXPECT_EQ(result["outcome"]["appState"], "absent");
    EXPECT_FALSE(std::filesystem::exists(root));
    // The Codex home came from the resolver start-up gave the manager, and was set aside, not deleted.
    EXPECT_FALSE(std::filesystem::exists(codex_home));
    // The fake sets the home aside under this suffix. The file is read back from there, so a purge
    // that deleted the data, or moved an empty folder, would fail. The same path must appear in
    // the notes, which is how the user learns where the data went.
    const auto aside = codex_home.string() + ".removed-fake";
    EXPECT_EQ(read_text(std::filesystem::path(aside) / "config.toml"), "x");
    EXPECT_NE(std::find(result["notes"].begin(), result["notes"].end(), "User data was moved aside to " + aside + "."),
              result["notes"].end());
    EXPECT_TRUE(std::find(engine->calls.begin(), engine->calls.end(), "purge_codex_user_data " + codex_home.string()) !=
                engine->calls.end());
    // The managed record goes with the tree. If it stayed, a later install in the same folder
    // could be taken for the manager's own.
    EXPECT_FALSE(manager::is_managed_path(manager::load_provenance_store(), root.string()));
    EXPECT_EQ(call("win_status").second["status"], "none");
}

// With nothing installed the uninstall is done: a finished step, both follow-ups ok, the
// operation moved to committing all the same; there is nothing to adopt either.
TEST_F(WindowsManagerCommands, UninstallingNothingIsAFinishedStep) {
    // Without an install the status is a record with a null install and "none", not an error.
    // Adopting in the same situation is an error, and it must not create the provenance file as a
    // side effect.
    EXPECT_EQ(call("win_status").second, (Json{{"installed", nullptr}, {"status", "none"}}));
    auto [adopted, why] = call("win_adopt");
    EXPECT_FALSE(adopted);
    EXPECT_EQ(why, (Json{{"code", "internal_error"}, {"message", "no Windows Codex detected to adopt"}}));
    EXPECT_FALSE(std::filesystem::exists(provenance_file()));
    auto token = begin("uninstall");
    // A second holder keeps the operation alive after the command's own hold is given back.
    auto held = manager::claim_token_at_phase(*state, token, manager::OperationPhase::Preparing);
    ASSERT_TRUE(held);
    auto [ok, result] = call("win_uninstall", {{"confirm", true}, {"token", token}, {"purgeUserData", false}});
    ASSERT_TRUE(ok) << result.dump();
    // Claiming the token gives the command a hold, and the operation ends when the last hold is
    // given back. Because the test holds one too, the phase the command moved to can still be read
    // afterwards; without that second hold the snapshot would be null here.
    EXPECT_EQ(call("get_operation_snapshot").second["phase"], "committing");
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["message"], "Windows Codex is not installed.");
    EXPECT_EQ(result["action"], "none");
    EXPECT_EQ(result["msix"], Json(nullptr));
    EXPECT_EQ(result["notes"], Json::array());
    const Json ok_step = {{"state", "ok"}, {"detail", nullptr}};
    // The whole outcome is compared at once, so a field added or renamed has to be changed here
    // too. Removing nothing counts as done: the application is absent, both follow-up steps are
    // "ok" and there is nothing to retry.
    EXPECT_EQ(result["outcome"], (Json{{"primaryOk", true},
                                       {"appState", "absent"},
                                       {"installClass", "none"},
                                       {"path", nullptr},
                                       {"provenance", ok_step},
                                       {"cleanup", ok_step},
                                       {"warnings", Json::array()},
                                       {"recoveryActions", Json::array()}}));
}

TEST_F(WindowsManagerCommands, UninstallPurgesTheCodexHomeExactlyWhenAskedTo) {
    make_tree(root, "1.0.0.0");
    write_text(codex_home / "config.toml", "x");
    ASSERT_TRUE(call("win_adopt").first);
    // The uninstall itself refuses an unconfirmed call before it looks for anything.
    auto unconfirmed = manager::uninstall_windows_codex(*engine, manager::build_windows_engine_context(*state), false,
                                                        true, codex_home);
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error(),
              manager::ManagerError::internal("explicit confirmation is required before uninstalling Windows Codex"));
    EXPECT_TRUE(std::filesystem::exists(root / "Codex.exe"));
    EXPECT_TRUE(std::filesystem::exists(codex_home / "config.toml"));
    // With `purgeUserData` false the install goes and the Codex home stays, and the only note says
    // so. The second run starts from a freshly adopted tree, since the first one removed both the
    // files and the record.
    auto token = begin("uninstall");
    auto [ok, result] = call("win_uninstall", {{"confirm", true}, {"token", token}, {"purgeUserData", false}});
    ASSERT_TRUE(ok) << result.dump();
    EXPECT_TRUE(std::filesystem::exists(codex_home / "config.toml"));
    EXPECT_EQ(result["notes"], Json::array({"User data was preserved."}));
    // The macOS command's keepCodexHome means nothing here: purgeUserData alone purges.
    make_tree(root, "1.0.0.0");
    ASSERT_TRUE(call("win_adopt").first);
    auto [purged, report] =
        call("win_uninstall",
             {{"confirm", true}, {"token", begin("uninstall")}, {"purgeUserData", true}, {"keepCodexHome", true}});
    ASSERT_TRUE(purged) << report.dump();
    EXPECT_EQ(report["purgedUserData"], true);
    EXPECT_FALSE(std::filesystem::exists(codex_home / "config.toml"));
    // Without confirmation: refused before the token is looked at, so the page can still end it.
    make_tree(root, "1.0.0.0");
    ASSERT_TRUE(call("win_adopt").first);
    token = begin("uninstall");
    auto [fine, error] = call("win_uninstall", {{"confirm", false}, {"token", token}, {"purgeUserData", false}});
    EXPECT_FALSE(fine);
    EXPECT_EQ(error["code"], "internal_error");
    EXPECT_EQ(error["message"], "拒绝执行：Windows 卸载必须带显式 confirm");
    // The phase is still "preparing", so the unconfirmed call did not claim the token. The same
    // token is used again in the rows below and is finally ended by the test.
    EXPECT_EQ(call("get_operation_snapshot").second["phase"], "preparing");
    // An unreadable argument is the shell's error before any step; a token that is not the
    // current one is stale. Neither claims the operation nor removes the managed tree.
    for (const auto& [args, expected] : std::vector<std::pair<Json, Json>>{
             {{{"confirm", false}, {"token", token}},
              "invalid args `purgeUserData` for command `win_uninstall`: command win_uninstall missing required key "
              "purgeUserData"},
             {{{"confirm", true}, {"token", "foreign"}, {"purgeUserData", true}},
              {{"code", "stale_expectation"}, {"message", "操作令牌无效或已过期，请重新检查后再确认"}}}}) {
        // The first row lacks `purgeUserData` and is also unconfirmed; the answer names the
        // missing argument, so arguments are read before the confirmation is judged. The second is
        // confirmed and complete but carries a foreign token. After each row the operation is
        // still unclaimed and the executable is still there.
        auto [refused, why] = call("win_uninstall", args);
        EXPECT_FALSE(refused) << args.dump();
        EXPECT_EQ(why, expected) << args.dump();
        EXPECT_EQ(call("get_operation_snapshot").second["phase"], "preparing") << args.dump();
        EXPECT_TRUE(std::filesystem::exists(root / "Codex.exe")) << args.dump();
    }
    EXPECT_TRUE(call("end_operation", {{"token", token}}).first);
}

// The portable uninstall reads the engine's whole report: what it removed, which cleanup
// failed, and whether the tree was still there.
TEST_F(WindowsManagerCommands, PortableUninstallReportsEachCleanupOutcome) {
    // A row scripts the engine (`cleanup_notes`, `purge_error`, `tree_vanishes`) and gives what
    // the report has to make of it. `cleanup` is the step's state and detail, `recovery` the
    // actions offered for a retry.
    struct Case {
        const char* name;
        std::vector<std::string> cleanup_notes;
        std::optional<std::string> purge_error;
        bool purge;
        bool tree_vanishes;
        Json cleanup;
        Json recovery;
        std::string message;
        Json warnings;
    };
    const std::string suffix = "（主卸载已完成，附属步骤有失败 — 可仅重试清理）";
    const std::string shortcut = "Start Menu shortcut cleanup failed: access denied";
    const std::string entry = "Apps & Features uninstall entry cleanup failed: denied";
    // Which retry is offered depends on what failed: a shortcut or an uninstall entry leads to
    // "cleanup_metadata", a refused purge to "purge_user_data". In all of these the removal itself
    // succeeded, so `success` stays true and the suffix is added to the message. A tree that was
    // already gone gives a warning and no retry.
    const Case cases[] = {
        {"clean",
         {},
         std::nullopt,
         false,
         false,
         {{"state", "ok"}, {"detail", nullptr}},
         Json::array(),
         "Portable Codex uninstall completed.",
         Json::array()},
        {"shortcut failed",
         {shortcut},
         std::nullopt,
         false,
         false,
         {{"state", "failed"}, {"detail", shortcut}},
         Json::array({"cleanup_metadata"}),
         "Portable Codex uninstall completed with cleanup warnings." + suffix,
         Json::array()},
        {"uninstall entry failed",
         {entry},
         std::nullopt,
         false,
         false,
         {{"state", "failed"}, {"detail", entry}},
         Json::array({"cleanup_metadata"}),
         "Portable Codex uninstall completed with cleanup warnings." + suffix,
         Json::array()},
        {"purge failed",
         {},
         "in use",
         true,
         false,
         {{"state", "failed"}, {"detail", "User data cleanup failed: in use"}},
         Json::array({"purge_user_data"}),
         "Portable Codex uninstall completed with cleanup warnings." + suffix,
         Json::array()},
        {"tree already gone",
         {},
         std::nullopt,
         true,
         true,
         {{"state", "ok"}, {"detail", nullptr}},
         Json::array(),
         "Portable Codex uninstall completed.",
         Json::array({"Install tree was already absent; performed ancillary cleanup only."})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_tree(root, "1.0.0.0");
        write_text(codex_home / "config.toml", "x");
        ASSERT_TRUE(call("win_adopt").first);
        // The script of the row is set after adoption, and the call list is emptied so that its
        // first entry is the uninstall call itself.
        engine->portable_cleanup_notes = c.cleanup_notes;
        engine->purge_error = c.purge_error;
        engine->calls.clear();
        // Deletes the tree at the named point inside the engine's uninstall, after detection has
        // already found the install. Deleting it earlier would make the command report that
        // nothing is installed. The lambda refers to the row, so it is taken out right after the
        // call.
        engine->on_point = [&](std::string_view point) {
            if (c.tree_vanishes && point == "portable-uninstall") std::filesystem::remove_all(root);
        };
        auto [ok, result] =
            call("win_uninstall", {{"confirm", true}, {"token", begin("uninstall")}, {"purgeUserData", c.purge}});
        engine->on_point = nullptr;
        ASSERT_TRUE(ok) << result.dump();
        EXPECT_EQ(result["success"], true);
        EXPECT_EQ(result["action"], "remove-portable");
        EXPECT_EQ(result["message"], c.message);
        EXPECT_EQ(result["outcome"]["cleanup"], c.cleanup) << result.dump();
        EXPECT_EQ(result["outcome"]["recoveryActions"], c.recovery) << result.dump();
        EXPECT_EQ(result["outcome"]["warnings"], c.warnings) << result.dump();
        // A tree that vanished by itself was not removed by the engine, `removedFiles` is false
        // for it, and the application state follows that: "present" for this row, "absent" for the
        // others.
        EXPECT_EQ(result["outcome"]["appState"], c.tree_vanishes ? "present" : "absent");
        // The purge flag reaches the engine, which alone touches the Codex home.
        EXPECT_EQ(engine->calls.front(), c.purge ? "uninstall_portable_codex purge" : "uninstall_portable_codex");
        const Json& portable = result["portable"];
        std::vector<std::string> keys;
        for (const auto& [key, value] : portable.items()) keys.push_back(key);
        // The list isn't alphabetical, so it fixes the order in which the keys are written as well
        // as their names. The page gets this nested report beside the outer one.
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"success", "partial", "installRoot", "removedFiles", "removedShortcut",
                                            "removedUninstallEntry", "purgedUserData", "message", "notes"}));
        EXPECT_EQ(portable["installRoot"], root.string());
        // The engine's own message is the beginning of the outer message. The suffix about failed
        // follow-up steps is added outside the nested report, so the two are equal only when
        // nothing failed.
        EXPECT_TRUE(c.message.starts_with(portable["message"].get<std::string>())) << portable.dump();
        EXPECT_EQ(portable["partial"], !c.cleanup_notes.empty() || c.purge_error.has_value());
        EXPECT_EQ(portable["removedFiles"], !c.tree_vanishes);
        EXPECT_EQ(portable["removedShortcut"],
                  std::find(c.cleanup_notes.begin(), c.cleanup_notes.end(), shortcut) == c.cleanup_notes.end());
        // The data counts as purged when it was asked for and no error came back. Three places
        // must agree on it: the nested report, the outer report, and the disk, where the Codex
        // home is gone exactly in that case.
        const bool purged = c.purge && !c.purge_error;
        EXPECT_EQ(portable["purgedUserData"], purged);
        EXPECT_EQ(result["purgedUserData"], purged);
        EXPECT_EQ(std::filesystem::exists(codex_home), !purged);
        // The uninstall's own words on the user data, whatever the engine noted beside them.
        const auto noted = [&](const std::string& note) {
            return std::find(result["notes"].begin(), result["notes"].end(), note) != result["notes"].end();
        };
        EXPECT_EQ(noted("User data was preserved."), !c.purge) << result.dump();
        EXPECT_EQ(noted("User data was removed."), purged) << result.dump();
        EXPECT_EQ(noted("user data purge failed: in use"), c.purge_error.has_value()) << result.dump();
        // Only a removed tree takes its managed record with it.
        EXPECT_EQ(manager::is_managed_path(manager::load_provenance_store(), root.string()), c.tree_vanishes);
        // The row with the vanished tree leaves its managed record behind. It is removed here for
        // every row, along with the files, so the next one starts with nothing recorded and
        // nothing on disk.
        manager::ProvenanceStore cleared = manager::load_provenance_store();
        manager::remove_provenance_path(cleared, root.string());
        ASSERT_TRUE(manager::save_provenance(cleared));
        std::filesystem::remove_all(root);
        std::filesystem::remove_all(codex_home);
    }
}

// An MSIX uninstall clears the record and touches the user data only once the package is
// gone; what fails after the removal is reported, never undone.
TEST_F(WindowsManagerCommands, MsixUninstallClearsTheRecordAndPurgesOnlyAfterTheRemoval) {
    const std::string suffix = "（主卸载已完成，附属步骤有失败 — 可仅重试清理）";
    const std::string aside = codex_home.string() + ".removed-fake";
    const Json ok_step = {{"state", "ok"}, {"detail", nullptr}};
    const Json not_applicable = {{"state", "not_applicable"}, {"detail", nullptr}};
    struct Case {
        const char* name;
        bool purge;
        std::optional<std::string> purge_error;
        // No value lets the fake remove the package as usual; a value is the answer Windows gives
        // to the removal, here a refusal with its message.
        std::optional<manager::MsixRemoveReport> remove_answer;
        bool success;
        std::string message;
        Json provenance, cleanup, recovery, warnings, notes;
    };
    // The last row asks for a purge and gets a refused removal: both follow-up steps become
    // "not_applicable", the refusal is the message and also a warning, and no retry is offered. In
    // the "purge failed" row the package is gone, so the record is cleared and only the purge can
    // be retried.
    const Case cases[] = {
        {"removed, data kept", false, std::nullopt, std::nullopt, true, "MSIX package removed.", ok_step,
         Json{{"state", "skipped"}, {"detail", "user data preserved"}}, Json::array(), Json::array(),
         Json::array({"User data was preserved."})},
        {"removed, data set aside", true, std::nullopt, std::nullopt, true, "MSIX package removed.", ok_step, ok_step,
         Json::array(), Json::array(), Json::array({"User data was removed."})},
        {"purge failed", true, "in use", std::nullopt, true, "MSIX package removed." + suffix, ok_step,
         Json{{"state", "failed"}, {"detail", "user data purge failed: in use"}}, Json::array({"purge_user_data"}),
         Json::array(), Json::array({"user data purge failed: in use"})},
        {"removal refused", true, std::nullopt, manager::MsixRemoveReport{false, "0x80073CFA", "raw", {}}, false,
         "0x80073CFA", not_applicable, not_applicable, Json::array(), Json::array({"0x80073CFA"}), Json::array()},
    };
    // A registered package exists only in the fake; nothing lies at this Windows path on the host.
    // Detection therefore has to rely on what the engine reports as registered, not on files.
    const manager::InstalledWindowsCodex msix{"C:\\Program Files\\WindowsApps\\OpenAI.Codex_1.0.0.0_x64",
                                              "1.0.0.0",
                                              "x64",
                                              "msix",
                                              "OpenAI.Codex_8wekyb3d8bbwe",
                                              {}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(codex_home);
        write_text(codex_home / "config.toml", "x");
        *engine = manager::FakeWindowsEngine{};
        // The previous row's script and registration were dropped by resetting the engine, so the
        // package is registered again for each row and then adopted. Without the record the
        // uninstall would refuse it as external.
        engine->registered_msix = msix;
        engine->purge_error = c.purge_error;
        engine->remove_answer = c.remove_answer;
        ASSERT_TRUE(call("win_adopt").first);
        auto [ok, result] =
            call("win_uninstall", {{"confirm", true}, {"token", begin("uninstall")}, {"purgeUserData", c.purge}});
        ASSERT_TRUE(ok) << result.dump();
        EXPECT_EQ(result["action"], "remove-msix");
        EXPECT_EQ(result["success"], c.success);
        EXPECT_EQ(result["message"], c.message);
        EXPECT_EQ(result["msix"]["success"], c.success);
        EXPECT_EQ(result["notes"], c.notes);
        const Json& outcome = result["outcome"];
        EXPECT_EQ(outcome["primaryOk"], c.success);
        EXPECT_EQ(outcome["appState"], c.success ? "absent" : "present");
        EXPECT_EQ(outcome["installClass"], c.success ? Json("none") : Json(nullptr));
        EXPECT_EQ(outcome["provenance"], c.provenance);
        EXPECT_EQ(outcome["cleanup"], c.cleanup);
        EXPECT_EQ(outcome["recoveryActions"], c.recovery);
        EXPECT_EQ(outcome["warnings"], c.warnings);
        // The position is counted from the end of the call list: closing the running processes
        // comes just before the removal, and a purge that really runs adds one more call behind
        // it. So the close is third from the end in the rows that purge after a success and second
        // from the end otherwise. It pins close, then remove, then purge.
        EXPECT_EQ(engine->calls.at(engine->calls.size() - (c.purge && c.success ? 3 : 2)),
                  "close_managed_install_processes 30 " + msix.path);
        // The record and the user data go only with the package.
        EXPECT_EQ(manager::is_managed_path(manager::load_provenance_store(), msix.path), !c.success);
        const bool purged = c.success && c.purge && !c.purge_error;
        EXPECT_EQ(result["purgedUserData"], purged);
        EXPECT_EQ(std::filesystem::exists(codex_home), !purged);
        // The folder set aside by one row would otherwise lie in the way of the next purge, which
        // moves the home to the same name.
        std::filesystem::remove_all(aside);
    }

    // A step that cannot run at all ends the operation and keeps the record.
    for (auto script : std::initializer_list<void (*)(manager::FakeWindowsEngine&)>{
             [](auto& e) { e.close_error = "Codex would not close"; },
             [](auto& e) { e.remove_error = "powershell did not start"; }}) {
        *engine = manager::FakeWindowsEngine{};
        engine->registered_msix = msix;
        script(*engine);
        ASSERT_TRUE(call("win_adopt").first);
        auto token = begin("uninstall");
        auto [ok, error] = call("win_uninstall", {{"confirm", true}, {"token", token}, {"purgeUserData", true}});
        EXPECT_FALSE(ok);
        const std::string text = error["message"];
        // Exactly one of the two errors is set, so the nested `value_or` picks the text this entry
        // scripted; "?" would stand for neither. The message may have words around it and is
        // searched, not compared.
        EXPECT_TRUE(text.find(engine->close_error.value_or(engine->remove_error.value_or("?"))) != std::string::npos)
            << text;
        EXPECT_TRUE(manager::is_managed_path(manager::load_provenance_store(), msix.path));
        EXPECT_TRUE(std::filesystem::exists(codex_home / "config.toml"));
        call("end_operation", {{"token", token}});
    }
}

// The record of a removed install that cannot be saved away is left for a retry; both roads
// say so the same way and keep the removal.
TEST_F(WindowsManagerCommands, AnUnsavableRecordAfterTheRemovalAsksForItsClearing) {
    const std::string suffix = "（主卸载已完成，附属步骤有失败 — 可仅重试清理）";
    // The package and the portable copy are removed by different code but must report a record
    // that stays behind in the same way, so both go through the same checks. `path` holds
    // whichever place the record names.
    for (const bool msix : {true, false}) {
        SCOPED_TRACE(msix ? "msix" : "portable");
        *engine = manager::FakeWindowsEngine{};
        std::string path = root.string();
        if (msix) {
            engine->registered_msix =
                manager::InstalledWindowsCodex{"C:\\Program Files\\WindowsApps\\OpenAI.Codex_1.0.0.0_x64",
                                               "1.0.0.0",
                                               "x64",
                                               "msix",
                                               "OpenAI.Codex",
                                               {}};
            path = engine->registered_msix->path;
        } else {
            make_tree(root, "1.0.0.0");
            // The shortcut fails as well: its retry is listed before the record's.
            engine->portable_cleanup_notes = {"Start Menu shortcut cleanup failed: access denied"};
        }
        ASSERT_TRUE(call("win_adopt").first);
        // A folder in the backup's place makes every save of the record fail.
        const auto blocker = data / "provenance.json.bak";
        // The earlier adoption may have left an ordinary backup file under this name, so it is
        // cleared before a folder with content takes its place. The blocker comes after adoption
        // because adoption itself has to save the record.
        std::filesystem::remove_all(blocker);
        write_text(blocker / "keep", "x");
        auto [ok, result] =
            call("win_uninstall", {{"confirm", true}, {"token", begin("uninstall")}, {"purgeUserData", false}});
        std::filesystem::remove_all(blocker);
        ASSERT_TRUE(ok) << result.dump();
        EXPECT_EQ(result["success"], true);
        const Json& outcome = result["outcome"];
        EXPECT_EQ(outcome["appState"], "absent");
        // The removal stands and `success` is true; just the provenance step failed. Its detail is
        // given again as a warning, and the list of actions names what can be run again. For the
        // portable copy the scripted shortcut failure adds a second action, in a fixed order.
        EXPECT_EQ(outcome["provenance"]["state"], "failed");
        const std::string detail = outcome["provenance"]["detail"];
        EXPECT_TRUE(detail.starts_with("托管记录清除失败（") && detail.ends_with("）")) << detail;
        EXPECT_EQ(outcome["warnings"], Json::array({detail}));
        EXPECT_EQ(outcome["recoveryActions"],
                  msix ? Json::array({"clear_provenance"}) : Json::array({"cleanup_metadata", "clear_provenance"}));
        EXPECT_TRUE(result["message"].get<std::string>().ends_with(suffix)) << result.dump();
        EXPECT_TRUE(manager::is_managed_path(manager::load_provenance_store(), path));
        // The record really survived, as the check before shows. It is removed by hand now that
        // the blocker is gone, so the second round starts clean.
        manager::ProvenanceStore cleared = manager::load_provenance_store();
        manager::remove_provenance_path(cleared, path);
        ASSERT_TRUE(manager::save_provenance(cleared));
    }
}

// The manager's own tree is found first: a new build in place is no longer its own, a deleted
// newest record falls through to an older one, and a managed tree wins over a registered MSIX.
TEST_F(WindowsManagerCommands, DetectionPrefersTheManagersOwnTreeThatStillExists) {
    make_tree(root, "1.0.0.0");
    ASSERT_TRUE(call("win_adopt").first);
    EXPECT_EQ(call("win_status").second["status"], "managed");
    // The record made by adoption is tied to the version it saw. Another version text in the same
    // folder no longer matches it, and the status turns to "external" although the path is the
    // same.
    write_text(root / "version.txt", "1.0.0.1");
    EXPECT_EQ(call("win_status").second["status"], "external");

    std::filesystem::remove_all(root);
    const auto older = home.path() / "older" / "Codex";
    const auto newer = home.path() / "newer" / "Codex";
    make_tree(older, "2.0.0.0");
    auto store = manager::load_provenance_store();
    manager::add_managed_record(store, older.string(), engine->pack_windows_package_version("2.0.0.0"),
                                "manager-installed-portable");
    manager::add_managed_record(store, newer.string(), engine->pack_windows_package_version("3.0.0.0"),
                                "manager-installed-portable");
    ASSERT_TRUE(manager::save_provenance(store));
    engine->registered_msix = manager::InstalledWindowsCodex{
        "C:\\Program Files\\WindowsApps\\OpenAI.Codex_4.0.0.0_x64", "4.0.0.0", "x64", "msix", "OpenAI.Codex", {}};
    auto status = call("win_status").second;
    EXPECT_EQ(status["status"], "managed");
    EXPECT_EQ(status["installed"]["path"], older.string());
    EXPECT_EQ(status["installed"]["source"], "portable");
    // Without any managed tree left, the registered package is what is there.
    std::filesystem::remove_all(older);
    status = call("win_status").second;
    EXPECT_EQ(status["status"], "external");
    EXPECT_EQ(status["installed"]["source"], "msix");
}

// Adoption writes one record per folder, afresh each time; Codex updating itself in place
// makes the install external again.
TEST_F(WindowsManagerCommands, AdoptingAgainKeepsOneFreshRecordAndAnInPlaceUpdateIsExternal) {
    // The failed adoption must not leave an empty provenance file behind, which could later read
    // as if something had been recorded.
    auto [found, nothing] = call("win_adopt");
    EXPECT_FALSE(found);
    EXPECT_EQ(nothing, (Json{{"code", "internal_error"}, {"message", "no Windows Codex detected to adopt"}}));
    EXPECT_FALSE(std::filesystem::exists(provenance_file()));

    make_tree(root, "1.2.3.4");
    ASSERT_TRUE(call("win_adopt_path", {{"path", root.string()}}).first);
    auto store = manager::load_provenance_store();
    ASSERT_EQ(store.managed.size(), 1u);
    // The time of the record is set back to 5 and saved, so that the second adoption leaves a
    // visible trace: a number greater than 5 means the record was written anew, while the store
    // still holds one record and not two for the same folder.
    store.managed[0].adopted_at_unix = 5;
    ASSERT_TRUE(manager::save_provenance(store));
    auto [again, status] = call("win_adopt");
    ASSERT_TRUE(again) << status.dump();
    EXPECT_EQ(status["status"], "managed");
    store = manager::load_provenance_store();
    ASSERT_EQ(store.managed.size(), 1u);
    EXPECT_EQ(store.managed[0].path, root.string());
    EXPECT_EQ(store.managed[0].source, "adopted-external");
    EXPECT_GT(store.managed[0].adopted_at_unix, 5u);

    // One digit differs from the adopted 1.2.3.4. That is how an update done by Codex itself
    // looks, and the install is no longer counted as the manager's.
    write_text(root / "version.txt", "1.2.3.5");
    EXPECT_EQ(call("win_status").second["status"], "external");
}

TEST_F(WindowsManagerCommands, AdoptPathChecksTheFolderAndAdoptsWhereverTheInstallIs) {
    struct Case {
        std::string path;
        const char* message;
    };
    // Every refusal has its own folder: a plain file, an empty folder, a version of all zeros and
    // a version of blanks. `ProgramFiles` is pointed at a folder in the test home, so that folder
    // counts as a system place for the location rules and the later adoption there tests that
    // adoption doesn't apply them.
    write_text(home.path() / "file.txt", "x");
    std::filesystem::create_directories(home.path() / "empty");
    make_tree(home.path() / "zero", "0.0.0.0");
    make_tree(home.path() / "blank", " \t ");
    make_tree(home.path() / "Programs" / "Codex", "1.0.0.0");
    home.env().set("ProgramFiles", (home.path() / "Programs").string());
    const Case cases[] = {
        {(home.path() / "missing").string(), "所选位置不存在，请选择已安装的 Codex 文件夹"},
        {(home.path() / "file.txt").string(), "所选位置必须是 Codex 安装文件夹"},
        {(home.path() / "zero").string(), "无法读取所选 Codex 的版本信息，请确认这是完整的 Codex 安装目录"},
        {(home.path() / "blank").string(), "无法读取所选 Codex 的版本信息，请确认这是完整的 Codex 安装目录"},
    };
    // A place that is missing, no folder, or without a readable version each gets its own text. An
    // unread version must be refused, because the record is tied to the version and would match
    // nothing sensible.
    for (const auto& c : cases) {
        auto [ok, error] = call("win_adopt_path", {{"path", c.path}});
        EXPECT_FALSE(ok) << c.path;
        EXPECT_EQ(error["message"], c.message) << c.path;
    }
    auto [empty, error] = call("win_adopt_path", {{"path", (home.path() / "empty").string()}});
    EXPECT_TRUE(error["message"].get<std::string>().starts_with("未在所选位置识别到 Codex 安装")) << error;
    // None of the refused paths may have produced a record; the file appears with the first
    // adoption that succeeds.
    EXPECT_FALSE(std::filesystem::exists(provenance_file()));
    make_tree(home.path() / "mine", "2.0.0.1");
    auto [ok, status] = call("win_adopt_path", {{"path", (home.path() / "mine").string()}});
    ASSERT_TRUE(ok) << status.dump();
    EXPECT_EQ(status["status"], "managed");
    // Only the exact placeholder is an unread version.
    make_tree(home.path() / "padded", "0.0.0.0 ");
    EXPECT_TRUE(call("win_adopt_path", {{"path", (home.path() / "padded").string()}}).first);
    // Adopting only writes the record: an install under a system folder is adopted like any
    // other (the uninstall itself refuses to delete such a place).
    auto [system, under_programs] = call("win_adopt_path", {{"path", (home.path() / "Programs" / "Codex").string()}});
    ASSERT_TRUE(system) << under_programs.dump();
    EXPECT_TRUE(
        manager::is_managed_path(manager::load_provenance_store(), (home.path() / "Programs" / "Codex").string()));

    // Answered in place, the inspection on the blocking pool; one that throws is a job not
    // joined, and the adopt guard is given back all the same.
    std::thread::id ran_on;
    // A default thread id stands for no thread at all, so the first check proves that the
    // inspection ran and the second that it ran elsewhere than on the calling thread. Reading
    // `ran_on` after the call needs no lock, since the answer comes only once the job is over.
    engine->on_inspect = [&] { ran_on = std::this_thread::get_id(); };
    ASSERT_TRUE(call("win_adopt_path", {{"path", (home.path() / "mine").string()}}).first);
    EXPECT_NE(ran_on, std::thread::id());
    EXPECT_NE(ran_on, std::this_thread::get_id());
    // An exception inside the job becomes an ordinary internal error with the prefix "join: ". If
    // the adopt guard were lost on that way out, the begin of an "adopt" operation at the end
    // would be refused as busy.
    engine->on_inspect = [] { throw std::runtime_error("task panicked"); };
    EXPECT_EQ(call("win_adopt_path", {{"path", (home.path() / "mine").string()}}),
              std::make_pair(false, Json{{"code", "internal_error"}, {"message", "join: task panicked"}}));
    engine->on_inspect = nullptr;
    EXPECT_TRUE(call("end_operation", {{"token", begin("adopt")}}).first);
}

TEST_F(WindowsManagerCommands, InstallRootsAreCheckedBeforeTheyAreSaved) {
    // "full" holds an ordinary file and "hidden" just a dot file, with no content at all. Both
    // count as occupied, so a folder that looks empty in a file manager is still refused.
    write_text(home.path() / "file.txt", "x");
    write_text(home.path() / "full" / "other.txt", "x");
    write_text(home.path() / "hidden" / ".keep", "");
    // The first entries cover the shape of the text: blank, without a root, relative. Then come
    // what lies at the place and where it lies. The dot entries are judged on the text as written,
    // also in Windows spelling and also where the folder named does not exist, since the stored
    // text is what a later install uses.
    const std::pair<std::string, const char*> bad[] = {
        {"  ", "安装位置不能为空"},
        {"Codex", "安装位置必须是绝对路径"},
        {"relative/Codex", "安装位置必须是绝对路径"},
        {(home.path() / "hidden").string(), "安装位置必须是空文件夹，或已有的 Codex 免安装版目录"},
        {(home.path() / "file.txt").string(), "安装位置必须是文件夹"},
        {"/", "安装位置不能放在系统目录、管理员目录或磁盘根目录"},
        {"/home", "安装位置不能放在系统目录、管理员目录或磁盘根目录"},
        {(home.path() / "full").string(), "安装位置必须是空文件夹，或已有的 Codex 免安装版目录"},
        // Stored as written, a "." or ".." would name another folder than the text reads.
        {(home.path() / "full" / "..").string(), "安装位置不能含有 . 或 .."},
        {(home.path() / "x" / ".." / "new").string(), "安装位置不能含有 . 或 .."},
        {(home.path() / "." / "new").string(), "安装位置不能含有 . 或 .."},
        {(home.path() / "new" / ".").string(), "安装位置不能含有 . 或 .."},
        {"C:\\Apps\\..\\Windows\\Codex", "安装位置不能含有 . 或 .."},
    };
    const auto before = read_text(settings_file());
    // Every refusal is a plain internal error with the rule's own text. The settings file is
    // compared once, after all of these and after the space and probe failures below.
    for (const auto& [path, message] : bad) {
        auto [ok, error] = call("win_set_install_root", {{"path", path}});
        EXPECT_FALSE(ok) << path;
        EXPECT_EQ(error["code"], "internal_error") << path;
        EXPECT_EQ(error["message"], message) << path;
    }
    // A file on the way up is where the probe stops: a root below it could never be made, so
    // the walk does not pass over it to the folder that holds it.
    auto [below_file, refusal] =
        call("win_set_install_root", {{"path", (home.path() / "file.txt" / "Codex").string()}});
    EXPECT_FALSE(below_file);
    EXPECT_TRUE(refusal.value("message", std::string()).starts_with("安装位置父目录不可写或不支持目录替换: "))
        << refusal.dump();
    // A sorted list of the names in the home folder. The folder iterator gives no fixed order, so
    // two lists could differ without the sort even when nothing changed.
    const auto entries_of_home = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto home_before = entries_of_home();
    // The two values stand on either side of the limit: 1073741823 is refused and 1073741824, one
    // more, passes. With enough space set, the next refusal comes from the injected probe failure,
    // whose text is passed on unchanged; an empty string removes that injection again.
    platform::testing::set_fake_available_space(1073741823);
    EXPECT_EQ(call("win_set_install_root", {{"path", (home.path() / "new").string()}}).second["message"],
              "安装位置所在磁盘剩余空间不足");
    EXPECT_EQ(entries_of_home(), home_before); // the probe cleaned up before the space was judged
    platform::testing::set_fake_available_space(1073741824);
    manager::testing::set_install_probe_failure("rename refused");
    EXPECT_EQ(call("win_set_install_root", {{"path", (home.path() / "new").string()}}).second["message"],
              "rename refused");
    manager::testing::set_install_probe_failure("");
    EXPECT_EQ(read_text(settings_file()), before);

    // An empty folder and a portable Codex folder with content are both fit.
    std::filesystem::create_directories(home.path() / "vacant");
    make_tree(home.path() / "portable", "1.0.0.0");
    // A portable folder may have content if it is a Codex install, while "full" above was refused.
    // The path is sent with a space on each side and must come back without them, in exactly the
    // form of `fit`.
    for (const auto& fit : {home.path() / "vacant", home.path() / "portable"}) {
        auto [accepted, record] = call("win_set_install_root", {{"path", " " + fit.string() + " "}});
        ASSERT_TRUE(accepted) << fit << record.dump();
        EXPECT_EQ(record["installRoot"], fit.string());
    }
    // Neither "new" nor "new/Codex" exists. The root is accepted because the check runs at the
    // nearest folder that does, and afterwards "new" must still be missing.
    auto [ok, saved] = call("win_set_install_root", {{"path", (home.path() / "new" / "Codex").string()}});
    ASSERT_TRUE(ok) << saved.dump();
    EXPECT_EQ(saved["installRoot"], (home.path() / "new" / "Codex").string());
    // The check leaves nothing of its probe behind and does not create the folder itself.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "new"));
    // The record comes back as saved: a stored official source is not shown as automatic.
    auto official = manager::read_manager_settings();
    // "official" is put in through the settings writer. The answer of the set-root command shows
    // the record as stored, so the source is still "official", while the ordinary settings read
    // turns it into "auto" for the same file.
    official.source = manager::UpdateSource::Official;
    ASSERT_TRUE(manager::save_manager_settings(official));
    auto [kept, record] = call("win_set_install_root", {{"path", (home.path() / "new" / "Codex").string()}});
    ASSERT_TRUE(kept) << record.dump();
    EXPECT_EQ(record["source"], "official");
    EXPECT_EQ(call("get_client_settings").second["source"], "auto");

    // The default root passes the same rules as a chosen one. Without a local application-data
    // folder it is the unexpanded "%LOCALAPPDATA%\Programs\Codex", which is not absolute: the
    // reset fails and the configured root stays.
    const auto held = read_text(settings_file());
    // The reset goes through the same checks and fails at the first rule the unexpanded default
    // breaks. Both the file text and the root read from it are compared, so a reset that cleared
    // the old root before checking the new one would be found.
    auto [reset, why] = call("win_reset_install_root");
    EXPECT_FALSE(reset);
    EXPECT_EQ(why["code"], "internal_error");
    EXPECT_EQ(why["message"], "安装位置必须是绝对路径");
    EXPECT_EQ(read_text(settings_file()), held);
    EXPECT_EQ(manager::read_manager_settings().install_root, (home.path() / "new" / "Codex").string());
}

// A host that names its local application-data folder resets to Programs\Codex inside it: the
// default goes through the rules, is saved, logged as a reset and returned as stored.
TEST_F(WindowsManagerCommands, AResetSavesTheHostsDefaultRoot) {
    // Undoes the known-folder and free-space overrides when the test ends, so they can't reach
    // another test in the same process.
    platform::testing::ScopedOverrides overrides;
    const auto local = home.path() / "AppData" / "Local";
    platform::testing::set_local_app_data_known_folder_override(local);
    platform::testing::set_fake_available_space(1073741824);
    const std::string expected = (local / "Programs" / "Codex").string();
    // The source is changed by hand to "official" so that the answer can show whether it is the
    // record as stored or the one adjusted for display. It must be the stored one, equal to the
    // file in every key.
    auto stored = *parse_json(read_text(settings_file()));
    stored["source"] = "official";
    write_text(settings_file(), stored.dump());
    test::TargetLogCapture log("codex_manager_core::commands");
    auto [ok, record] = call("win_reset_install_root");
    ASSERT_TRUE(ok) << record.dump();
    EXPECT_EQ(record["installRoot"], expected);
    EXPECT_EQ(record["source"], "official");
    EXPECT_EQ(*parse_json(read_text(settings_file())), record);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info reset Windows install root path=" + expected});
    // Choosing the root makes no folder: an install does.
    EXPECT_FALSE(std::filesystem::exists(local));
}

// The nearest existing entry above a new root is where the probe runs: a file there can never
// hold the install, so the root is refused rather than judged by a folder further up.
TEST_F(WindowsManagerCommands, ARootBelowAFileIsRefusedByTheProbe) {
    write_text(home.path() / "file.txt", "x");
    const auto before = read_text(settings_file());
    // The root itself does not exist, so the walk upward begins at its parent, which is the plain
    // file, and ends there. The error has the text about a parent folder that can't be written,
    // and outside Windows its full wording ends in the system's error for a path component that is
    // no folder.
    auto [ok, error] = call("win_set_install_root", {{"path", (home.path() / "file.txt" / "Codex").string()}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error["code"], "internal_error");
    EXPECT_TRUE(error["message"].get<std::string>().starts_with("安装位置父目录不可写或不支持目录替换: "))
        << error.dump();
#ifndef _WIN32
    // The system's words and number for the probe folder that cannot be made below a file.
    EXPECT_EQ(error["message"], "安装位置父目录不可写或不支持目录替换: " + IoError::from_errno(ENOTDIR).text());
#endif
    EXPECT_EQ(read_text(settings_file()), before);
}

// A root written with a trailing separator names the same folder: the probe runs beside it, in
// its parent, and the chosen folder is left exactly as it was (not even touched).
TEST_F(WindowsManagerCommands, TheProbeRunsBesideAChosenFolderWrittenWithATrailingSeparator) {
    platform::testing::set_fake_available_space(1073741824);
    const auto chosen = home.path() / "chosen";
    std::filesystem::create_directories(chosen);
    // The folder's time is set two days back. Creating or deleting an entry inside a folder
    // changes its modification time, so an unchanged value proves that the probe did not even work
    // there briefly, which an emptiness check alone would miss.
    const auto old = std::filesystem::last_write_time(chosen) - std::chrono::hours(48);
    // One and two trailing separators are both tried. Taking the parent of such a text naively
    // gives the folder itself, and the probe would then run inside the place it is meant to leave
    // alone. The old time is set again for each round.
    for (const std::string& text : {chosen.string() + "/", chosen.string() + "//"}) {
        std::filesystem::last_write_time(chosen, old);
        auto [ok, record] = call("win_set_install_root", {{"path", text}});
        EXPECT_TRUE(ok) << text << record.dump();
        EXPECT_EQ(std::filesystem::last_write_time(chosen), old) << text;
        EXPECT_TRUE(std::filesystem::is_empty(chosen)) << text;
    }
    platform::testing::set_fake_available_space(std::nullopt);
}

// The folder dialog answers `answer` and remembers where it started.
class WindowsPickerCommands : public WindowsManagerCommands {
  protected:
    // Filled by the hook with the start folder the command passed. An empty value means that no
    // start folder was given or that no dialog opened.
    std::optional<std::filesystem::path> started_in;
    // The answer is copied into the hook, so it stays valid after the caller's temporary is gone
    // and is given again on each later call until it is replaced.
    void answer_with(Result<std::optional<platform::ChosenFolder>> answer) {
        platform::testing::set_folder_picker_hook([this, answer](const std::optional<std::filesystem::path>& start) {
            started_in = start;
            return answer;
        });
    }
    // The hook holds `this`, so it has to go before the fixture does. The free-space value is also
    // set back here, since several of these tests change it.
    void TearDown() override {
        platform::testing::set_folder_picker_hook(nullptr);
        platform::testing::set_fake_available_space(std::nullopt);
        WindowsManagerCommands::TearDown();
    }
    // With `url` the path is given as a file address by putting the scheme in front, without any
    // encoding, which suits the plain names used in these tests.
    static std::optional<platform::ChosenFolder> folder(const std::filesystem::path& p, bool url = false) {
        return platform::ChosenFolder{url ? "file://" + p.string() : p.string(), url};
    }
};

TEST_F(WindowsPickerCommands, TheInstallFolderPickerChecksWhatComesBack) {
    const auto place = home.path() / "apps";
    std::filesystem::create_directories(place);
    write_text(home.path() / "file.txt", "x");
    // "tools" holds other files, so the picker answers with a "Codex" folder inside it. "crowded"
    // already has a "Codex" folder with foreign content, so that way out is closed and the choice
    // is refused.
    write_text(home.path() / "tools" / "notes.txt", "x");
    write_text(home.path() / "crowded" / "Codex" / "other.txt", "x");
    std::filesystem::create_directory_symlink(place, home.path() / "linked");
    platform::testing::set_fake_available_space(1073741824);
    // `message` decides how a row is read: set, the call must fail and start with it; null, the
    // call must succeed with `result`. A cancelled dialog is a success with a null result, not an
    // error.
    struct Case {
        const char* name;
        std::optional<platform::ChosenFolder> answer;
        Json result;         // on success
        const char* message; // on failure
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, nullptr, nullptr},
        {"a folder", folder(place), place.string(), nullptr},
        {"a folder holding other things", folder(home.path() / "tools"), (home.path() / "tools" / "Codex").string(),
         nullptr},
        {"one whose Codex folder is taken", folder(home.path() / "crowded"), nullptr,
         "安装位置必须是空文件夹，或已有的 Codex 免安装版目录"},
        {"a file URL", folder(place, true), place.string(), nullptr},
        {"another URL", platform::ChosenFolder{"https://example.org/x", true}, nullptr, "读取选择的文件夹失败: "},
        {"an entry with no location", platform::ChosenFolder{"", true}, nullptr, "读取选择的文件夹失败: "},
        {"a file", folder(home.path() / "file.txt"), nullptr, "安装位置必须是文件夹"},
        {"a link", folder(home.path() / "linked"), nullptr, "安装位置不能是符号链接或目录联接"},
        {"a disk root", folder("/"), nullptr, "安装位置不能放在系统目录、管理员目录或磁盘根目录"},
        // A name that is not UTF-8 (Linux allows one) is taken as text with the odd byte replaced.
        {"a name that is not UTF-8", folder(home.path() / "caf\xE9"), home.path().string() + "/caf\uFFFD", nullptr},
    };
    std::filesystem::create_directories(home.path() / "caf\xE9");
    for (const auto& c : cases) {
        // The hook's answer is replaced before each call, and the dialog title is compared every
        // time, so the rows that fail also prove that the dialog did open.
        answer_with(c.answer);
        auto [ok, answer] = call("win_pick_install_dir");
        EXPECT_EQ(platform::testing::last_folder_picker_title(), "选择 Codex 安装位置");
        if (c.message) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(answer["code"], "internal_error") << c.name;
            EXPECT_TRUE(answer["message"].get<std::string>().starts_with(c.message)) << c.name << answer.dump();
        } else {
            EXPECT_TRUE(ok) << c.name << answer.dump();
            EXPECT_EQ(answer, c.result) << c.name;
        }
    }
    // Too little room where it lies; nothing of the settings changes in any case.
    platform::testing::set_fake_available_space(1073741823);
    answer_with(folder(place));
    EXPECT_EQ(call("win_pick_install_dir").second["message"], "安装位置所在磁盘剩余空间不足");
    EXPECT_EQ(manager::read_manager_settings().install_root, root.string());
    // It starts at the install root's parent while the root does not exist yet.
    EXPECT_EQ(started_in, root.parent_path());
}

// The application picker's answer reads as the folder pickers' do, with its own failure text.
TEST(AppBundlePicker, AFileUrlIsItsPathAndAnyOtherUrlFails) {
    // A plain path is taken as it stands, while a file address is decoded: "%20" becomes a space.
    // Any other scheme is refused with an internal error that speaks of the application and not of
    // a folder.
    EXPECT_EQ(manager::picked_app_bundle_text({"/Applications/Codex.app", false}), "/Applications/Codex.app");
    EXPECT_EQ(manager::picked_app_bundle_text({"file:///Applications/Codex%20Beta.app", true}),
              "/Applications/Codex Beta.app");
    auto refused = manager::picked_app_bundle_text({"https://example.org/Codex.app", true});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), manager::ManagerError::Kind::Internal);
    EXPECT_TRUE(refused.error().display().starts_with("读取选择的应用失败: ")) << refused.error().display();
}

// A URL is read as a URL parser reads it; the path it names is text like a local name.
TEST(PickedFolderText, AFileUrlNamesThePathAUrlParserReads) {
    // The rows show four steps of reading an address: "." and ".." are resolved, the scheme
    // ignores letter case and "localhost" counts as this machine, a percent byte that is no valid
    // UTF-8 becomes the replacement character, and the query and the fragment are cut off.
    const std::pair<const char*, const char*> paths[] = {
        {"file:///tmp/a/../b/./c", "/tmp/b/c"},
        {"FILE://localhost/tmp/a%20b", "/tmp/a b"},
        {"file:///tmp/caf%E9", "/tmp/caf\uFFFD"},
        {"file:///tmp/x?q#f", "/tmp/x"},
    };
    for (const auto& [url, path] : paths) EXPECT_EQ(manager::picked_folder_text({url, true}), std::string(path)) << url;
    // Refused are a file address on another host, an encoded zero byte, which can't be part of a
    // path, a scheme other than file, and text that is no address. All of them share the same
    // error kind and opening words.
    for (const char* url : {"file://server/share/x", "file:///tmp/a%00b", "smb://server/share", "not a url"}) {
        auto refused = manager::picked_folder_text({url, true});
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error().kind(), manager::ManagerError::Kind::Internal) << url;
        EXPECT_TRUE(refused.error().display().starts_with("读取选择的文件夹失败: ")) << refused.error().display();
    }
}

TEST_F(WindowsPickerCommands, TheExistingInstallPickerNamesOnlyACodexFolder) {
    make_tree(root, "1.0.0.0");
    const auto empty = home.path() / "empty";
    std::filesystem::create_directories(empty);
    std::filesystem::create_directory_symlink(root, home.path() / "linked");
    // As in the other picker test, a set `message` means failure. A `result` that is an object is
    // compared by its path only, with the version checked beside it, because the command answers
    // with the whole install as found.
    struct Case {
        const char* name;
        std::optional<platform::ChosenFolder> answer;
        Json result;
        const char* message;
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, nullptr, nullptr},
        {"the install", folder(root), Json{{"path", root.string()}}, nullptr},
        {"not Codex", folder(empty), nullptr, "未在所选位置识别到 Codex 安装"},
        {"an entry that is no folder path", platform::ChosenFolder{"https://example.org/x", true}, nullptr,
         "读取选择的文件夹失败: "},
        // Read through, as adopting the same path reads it: the install the link leads to.
        {"a link to it", folder(home.path() / "linked"), Json{{"path", (home.path() / "linked").string()}}, nullptr},
        {"a disk root", folder("/"), nullptr, "未在所选位置识别到 Codex 安装"},
        {"a file", folder(root / "version.txt"), nullptr, "所选位置必须是 Codex 安装文件夹"},
        {"gone since it was picked", folder(home.path() / "gone"), nullptr,
         "所选位置不存在，请选择已安装的 Codex 文件夹"},
        {"an unreadable version", folder(home.path() / "blank"), nullptr,
         "无法读取所选 Codex 的版本信息，请确认这是完整的 Codex 安装目录"},
    };
    make_tree(home.path() / "blank", "0.0.0.0");
    for (const auto& c : cases) {
        // All rows start the dialog at `root`, which exists here; the other picker's test covers
        // the root that does not. Choosing "blank", with its version of zeros, opens normally and
        // is refused only after the choice.
        answer_with(c.answer);
        auto [ok, answer] = call("win_pick_existing_install");
        EXPECT_EQ(platform::testing::last_folder_picker_title(), "选择已安装的 Codex 位置");
        EXPECT_EQ(started_in, root) << c.name;
        if (c.message) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_TRUE(answer["message"].get<std::string>().starts_with(c.message)) << c.name << answer.dump();
        } else if (c.result.is_object()) {
            // The install as found: its folder and what was read from it.
            ASSERT_TRUE(ok) << c.name << answer.dump();
            EXPECT_EQ(answer["path"], c.result["path"]) << c.name;
            EXPECT_EQ(answer["version"], "1.0.0.0") << c.name;
        } else {
            EXPECT_TRUE(ok) << c.name << answer.dump();
            EXPECT_EQ(answer, c.result) << c.name;
        }
    }
    // Picking adopts nothing by itself.
    EXPECT_EQ(call("win_status").second["status"], "external");
    // Without a dialog the platform's own words come back, which the page reads as "type it".
    answer_with(std::unexpected(
        AppError::message("当前平台不支持folder picker (folder picker is not supported on this platform)")));
    EXPECT_EQ(call("win_pick_existing_install").second["message"],
              "当前平台不支持folder picker (folder picker is not supported on this platform)");
}

// Saving a root: trimmed, always rewritten, refused while another operation runs (the pickers
// still answer), and written over a settings file that could not be read at all.
TEST_F(WindowsPickerCommands, AnInstallRootIsSavedTrimmedAndOnlyOutsideAnOperation) {
    platform::testing::set_fake_available_space(1073741824);
    const auto chosen = home.path() / "chosen" / "Codex";
    // The empty text and blanks are refused alike, so trimming happens before the check for an
    // empty path.
    for (const char* blank : {"", "  "})
        EXPECT_EQ(call("win_set_install_root", {{"path", blank}}).second["message"], "安装位置不能为空");
    {
        test::TargetLogCapture log("codex_manager_core::commands");
        // Leading blanks and a trailing tab are cut off. The trimmed path has to appear in three
        // places: the answer, the stored settings and the log line.
        auto [ok, saved] = call("win_set_install_root", {{"path", "  " + chosen.string() + "\t "}});
        ASSERT_TRUE(ok) << saved.dump();
        EXPECT_EQ(saved["installRoot"], chosen.string());
        EXPECT_EQ(manager::read_manager_settings().install_root, chosen.string());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"info set Windows install root path=" + chosen.string()});
    }

    // The same root again is checked and written again.
    const std::string by_hand = parse_json(read_text(settings_file()))->dump(4);
    write_text(settings_file(), by_hand);
    ASSERT_TRUE(call("win_set_install_root", {{"path", chosen.string()}}).first);
    EXPECT_NE(read_text(settings_file()), by_hand);

    auto token = begin("install");
    const auto held = read_text(settings_file());
    // Both commands need the lock, so both are refused while "install" runs and each logs one
    // warning under the kind "set-install-root". The reset takes no path; the extra key does it no
    // harm and lets the two share one loop.
    for (const char* command : {"win_set_install_root", "win_reset_install_root"}) {
        test::TargetLogCapture log("codex_manager_core::commands");
        auto [fine, error] = call(command, {{"path", chosen.string()}});
        EXPECT_FALSE(fine) << command;
        EXPECT_EQ(error,
                  (Json{{"code", "operation_busy"}, {"message", "已有操作正在进行（install），请等待完成后再试"}}))
            << command;
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"warning failed to acquire operation guard kind=set-install-root "
                                           "error=已有操作正在进行（install），请等待完成后再试"})
            << command;
    }
    EXPECT_EQ(read_text(settings_file()), held);
    // Neither the configured root nor its parent exists: the dialog is given the root itself.
    auto far = manager::read_manager_settings();
    // Neither this root nor the folder above it exists. The settings are written directly, as the
    // command would refuse to save during the held operation. The pickers take no lock and still
    // answer, here with a cancelled dialog.
    far.install_root = (home.path() / "no" / "such" / "Codex").string();
    ASSERT_TRUE(manager::save_manager_settings(far));
    answer_with(std::nullopt);
    EXPECT_EQ(call("win_pick_install_dir").second, Json(nullptr));
    EXPECT_EQ(started_in, home.path() / "no" / "such" / "Codex");
    EXPECT_EQ(call("win_pick_existing_install").second, Json(nullptr));
    ASSERT_TRUE(call("end_operation", {{"token", token}}).first);

    // The main file is broken and the backup is removed, so there is nothing to recover from. The
    // save then starts from the defaults: the expected record is the default one with the chosen
    // root, passed through the same normalisation, and it must equal both the answer and the file.
    write_text(settings_file(), "{ not json");
    std::filesystem::remove(manager::backup_path_of(settings_file()));
    auto [written, record] = call("win_set_install_root", {{"path", chosen.string()}});
    ASSERT_TRUE(written) << record.dump();
    auto expected = manager::default_manager_settings();
    expected.install_root = chosen.string();
    manager::normalize_manager_settings(expected);
    EXPECT_EQ(record, manager::settings_to_json(expected));
    EXPECT_EQ(*parse_json(read_text(settings_file())), record);
}

TEST_F(WindowsManagerCommands, RetryAncillaryRunsEachRecoveryAction) {
    make_tree(root, "3.0.0.0");
    write_text(codex_home / "x", "x");
    // Sends a confirmed retry with no path. The token is included only when one is given, since a
    // request that may not purge has to work without any; the steps then run under the adopt guard
    // the command takes itself.
    auto retry = [&](Json actions, bool purge, std::optional<std::string> token = std::nullopt) {
        Json args = {{"request", {{"actions", actions}, {"path", nullptr}, {"purgeUserData", purge}}},
                     {"confirm", true}};
        if (token) args["token"] = *token;
        return call("retry_ancillary", args);
    };
    // A purge step is listed but the request's flag doesn't allow it, so just the record step
    // runs. The message names that step alone, and the file in the Codex home is still there.
    auto [ok, report] = retry({"purge_user_data", "record_provenance"}, false);
    ASSERT_TRUE(ok) << report.dump();
    // The report goes under `outcome`, as an uninstall's does, beside the message.
    ASSERT_EQ(report.size(), 2u) << report.dump();
    EXPECT_EQ(report.begin().key(), "outcome");
    EXPECT_EQ(report["message"], "托管记录已重新写入");
    EXPECT_EQ(report["outcome"]["installClass"], "managed");
    EXPECT_TRUE(std::filesystem::exists(codex_home / "x")); // purging was not allowed
    EXPECT_EQ(call("win_status").second["status"], "managed");

    // A record that cannot be saved leaves the install external, warns how to write it again
    // and lists the step for another retry.
    {
        // A folder with content takes the place of the record's backup file, which makes saving
        // fail. It is removed right after the call and before the checks, so a failing check can't
        // leave it in the way of the later steps.
        const auto blocker = data / "provenance.json.bak";
        write_text(blocker / "keep", "x");
        const auto unsaved_answer = retry({"record_provenance"}, false).second;
        std::filesystem::remove_all(blocker);
        const auto& unsaved = unsaved_answer["outcome"];
        EXPECT_EQ(unsaved["installClass"], "external");
        EXPECT_EQ(unsaved["provenance"]["state"], "failed");
        const std::string detail = unsaved["provenance"]["detail"];
        EXPECT_TRUE(detail.starts_with("托管记录保存失败（") && detail.ends_with("）")) << detail;
        EXPECT_EQ(unsaved["warnings"],
                  Json::array({detail + "；应用已安装，请用「开始管理」重试写入托管记录，勿重复安装"}));
        EXPECT_EQ(unsaved["recoveryActions"], Json::array({"record_provenance"}));
        // Retried alone, the failed step is told, not "nothing to run".
        EXPECT_EQ(unsaved_answer["message"], detail);
    }

    // Answered in place, the steps themselves on the blocking pool; a step that throws is a job
    // not joined, and its adopt guard is given back all the same.
    std::thread::id ran_on;
    // As in the adoption test, the thread id shows that the step ran and that it ran on another
    // thread. The scripted warning makes the cleanup fail in the report only: the call answers
    // normally and lists "cleanup_metadata" for another try.
    engine->on_shell_entries = [&] { ran_on = std::this_thread::get_id(); };
    engine->shell_entry_warnings = {"Start Menu shortcut cleanup failed"};
    const auto cleanup_answer = retry({"cleanup_metadata"}, false).second;
    EXPECT_EQ(cleanup_answer["message"], "元数据清理失败: Start Menu shortcut cleanup failed");
    const auto& cleanup = cleanup_answer["outcome"];
    EXPECT_EQ(cleanup["cleanup"]["state"], "failed");
    EXPECT_EQ(cleanup["recoveryActions"], Json::array({"cleanup_metadata"}));
    EXPECT_NE(ran_on, std::thread::id());
    EXPECT_NE(ran_on, std::this_thread::get_id());
    engine->on_shell_entries = [] { throw std::runtime_error("task panicked"); };
    EXPECT_EQ(retry({"cleanup_metadata"}, false),
              std::make_pair(false, Json{{"code", "internal_error"}, {"message", "join: task panicked"}}));
    engine->on_shell_entries = nullptr;
    // Succeeds only if the guard taken by the throwing retry was released. The operation is ended
    // at once, so the following steps find the lock free.
    EXPECT_TRUE(call("end_operation", {{"token", begin("adopt")}}).first);

    // Without a path only the records of installs that are gone are cleared.
    const auto other = home.path() / "other" / "Codex";
    make_tree(other, "3.0.0.0");
    auto store = manager::load_provenance_store();
    // Two installs are now recorded, and then the files of the first are deleted. Clearing without
    // a path must tell them apart by what is still on disk: the record of `root` goes and the one
    // of `other` stays.
    manager::add_managed_record(store, other.string(), 3, "adopted-external");
    ASSERT_TRUE(manager::save_provenance(store));
    std::filesystem::remove_all(root);
    auto cleared = retry({"clear_provenance"}, false).second;
    EXPECT_EQ(cleared["message"], "陈旧托管记录已清除");
    const auto kept = manager::load_provenance_store().managed;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, other.string());

    // The record step runs first whatever the list's order; each step adds its part.
    auto purged = retry({"purge_user_data", "record_provenance"}, true, begin("uninstall"));
    ASSERT_TRUE(purged.first) << purged.second.dump();
    // Its one hold was the operation's only one: the retry ended it.
    EXPECT_EQ(call("get_operation_snapshot").second, Json(nullptr));
    EXPECT_EQ(purged.second["message"], "托管记录已重新写入; 用户数据已清除");
    EXPECT_FALSE(std::filesystem::exists(codex_home));
    // Nothing to do: the message, and the report as it started.
    auto [done, nothing] = retry(Json::array(), false);
    ASSERT_TRUE(done) << nothing.dump();
    EXPECT_EQ(
        nothing["message"],
        "没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / cleanup_metadata / purge_user_data）");
    EXPECT_EQ(nothing["outcome"], manager::completion_json(manager::OperationCompletion{}));
}

// A failing step is told in the report and in the message, and the steps after it still run:
// nothing installed to record, a record file that cannot be saved, a purge the engine refuses.
TEST_F(WindowsManagerCommands, RetryAncillaryGoesOnPastEachFailedStep) {
    // A record for a folder that does not exist, so there is something stale to clear while no
    // install can be found. The blocked backup then makes the saving of the cleared store fail,
    // and the scripted purge error takes care of the third step.
    auto store = manager::load_provenance_store();
    manager::add_managed_record(store, (home.path() / "gone" / "Codex").string(), 3, "adopted-external");
    ASSERT_TRUE(manager::save_provenance(store));
    write_text(data / "provenance.json.bak" / "keep", "x");
    engine->purge_error = "access denied";
    Json args = {{"request",
                  {{"actions", {"purge_user_data", "clear_provenance", "record_provenance"}},
                   {"path", nullptr},
                   {"purgeUserData", true}}},
                 {"confirm", true},
                 {"token", begin("uninstall")}};
    auto [ok, report] = call("retry_ancillary", args);
    ASSERT_TRUE(ok) << report.dump();
    const Json& outcome = report["outcome"];
    EXPECT_EQ(outcome["appState"], "absent");
    EXPECT_EQ(outcome["primaryOk"], true);
    // The clearing ran after the record step and its failure is the one the report keeps.
    EXPECT_EQ(outcome["provenance"]["state"], "failed");
    const std::string save_error = outcome["provenance"]["detail"];
    EXPECT_FALSE(save_error.empty());
    EXPECT_EQ(outcome["cleanup"], Json({{"state", "failed"}, {"detail", "access denied"}}));
    // Only two of the three failed steps are offered again: with nothing installed, writing a
    // record can't succeed on a retry and is told in the message alone.
    EXPECT_EQ(outcome["recoveryActions"], Json::array({"clear_provenance", "purge_user_data"}));
    // The steps are told in the order record, clear, purge, although the request listed them the
    // other way round, and they are joined by "; ". The save error is taken from the report
    // itself, since its wording comes from the file system.
    EXPECT_EQ(report["message"], "未检测到 Codex，无法写入托管记录; 清除托管记录仍失败: " + save_error +
                                     "; 清除用户数据仍失败: access denied");
    // Nothing was rolled back or removed: the record of the gone install is still there.
    std::filesystem::remove_all(data / "provenance.json.bak");
    EXPECT_EQ(manager::load_provenance_store().managed.size(), 1u);
}

// While the page holds an operation, every adopt and every retry that may not purge waits its
// turn behind the adopt guard, whatever the request's flag or list says, and touches nothing;
// the macOS commands refuse on the platform before any lock, so they never read as busy.
TEST_F(WindowsManagerCommands, AdoptAndRetryTakeTheAdoptGuardAndTheMacCommandsNoLock) {
    make_tree(root, "3.0.0.0");
    write_text(codex_home / "x", "x");
    const auto token = begin("install");
    const std::string busy = "已有操作正在进行（install），请等待完成后再试";
    // These two requests each have one half of what makes a purge: the flag without the step, and
    // the step without the flag. Neither counts as destructive, so both go to the adopt guard and
    // are refused as busy, even the second one with its valid token.
    const Json retry_purge_flag = {
        {"request", {{"actions", {"record_provenance"}}, {"path", nullptr}, {"purgeUserData", true}}},
        {"confirm", true}};
    const Json retry_purge_step = {
        {"request", {{"actions", {"purge_user_data"}}, {"path", nullptr}, {"purgeUserData", false}}},
        {"confirm", true},
        {"token", token}};
    const std::vector<std::pair<std::string, Json>> guarded = {{"win_adopt", Json::object()},
                                                               {"win_adopt_path", {{"path", root.string()}}},
                                                               {"retry_ancillary", retry_purge_flag},
                                                               {"retry_ancillary", retry_purge_step}};
    // The answer names the operation that runs, "install", while the log line names the kind that
    // was wanted, "adopt". A new capture for every call makes sure that each refusal logs exactly
    // one line.
    for (const auto& [name, args] : guarded) {
        test::TargetLogCapture log("codex_manager_core::commands");
        EXPECT_EQ(call(name, args), std::make_pair(false, Json{{"code", "operation_busy"}, {"message", busy}}))
            << name << " " << args.dump();
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"warning failed to acquire operation guard kind=adopt error=" + busy})
            << name;
    }
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"mac_status", Json::object()}, {"mac_adopt", Json::object()}, {"mac_adopt_path", {{"path", "/x"}}}})
        EXPECT_EQ(call(name, args),
                  std::make_pair(false, Json{{"code", "unsupported_platform"},
                                             {"message", "the current platform is not supported yet"}}))
            << name;
    // The page's operation is as it was: unclaimed, still preparing, its own to end.
    const auto snapshot = call("get_operation_snapshot").second;
    EXPECT_EQ(snapshot["id"], token);
    EXPECT_EQ(snapshot["phase"], "preparing");
    // The install lies there but was not recorded, so neither the adoptions nor the retry with
    // "record_provenance" got as far as the store.
    EXPECT_NE(call("win_status").second["status"], "managed");
    EXPECT_TRUE(std::filesystem::exists(codex_home / "x"));
    ASSERT_TRUE(call("end_operation", {{"token", token}}).first);

    // Idle, the same retry runs, gives its guard back and still purges nothing.
    auto [ok, report] = call("retry_ancillary", retry_purge_flag);
    ASSERT_TRUE(ok) << report.dump();
    EXPECT_EQ(report["outcome"]["installClass"], "managed");
    EXPECT_TRUE(std::filesystem::exists(codex_home / "x"));
    EXPECT_EQ(call("get_operation_snapshot").second, Json(nullptr));
}

TEST_F(WindowsManagerCommands, LaunchNeedsAnInstallAndAppliesTheSelfUpdatePolicyFirst) {
    auto settings = manager::read_manager_settings();
    settings.disable_codex_self_updates = true;
    ASSERT_TRUE(manager::save_manager_settings(settings));
    // Nothing to open: the user environment is not touched either.
    int environment_writes = 0;
    // Counts calls and answers with success. With no install the launch fails earlier, so the
    // count stays 0 although the setting asks for the switch.
    manager::set_powershell_runner([&](std::string_view) {
        ++environment_writes;
        return manager::PowerShellRun{};
    });
    EXPECT_EQ(call("win_launch_codex").second["message"], "update engine error: 没有可打开的 Codex");
    EXPECT_EQ(environment_writes, 0);
    make_tree(root, "1.0.0.0");
    // The PowerShell seam refuses: nothing is launched.
    manager::set_powershell_runner([](std::string_view) {
        return manager::PowerShellRun{std::nullopt, 1, "denied\r\n"};
    });
    // The setting of the environment comes before the launch and its failure stops the launch. The
    // line end in the scripted output is trimmed from the message. The next check accepts an empty
    // call list or a last call that isn't a launch.
    EXPECT_EQ(call("win_launch_codex").second["message"], "update engine error: set user environment failed: denied");
    EXPECT_TRUE(engine->calls.empty() || engine->calls.back().rfind("launch", 0) != 0);
    manager::set_powershell_runner([](std::string_view) { return manager::PowerShellRun{}; });
    EXPECT_TRUE(call("win_launch_codex").first);
    // After the runner answers with success the launch goes ahead and is told that self-updates
    // are off, so the engine can act on it for the process it starts.
    EXPECT_EQ(engine->calls.back(), "launch " + root.string() + " self-updates-disabled");
}

TEST_F(WindowsManagerCommands, BlockingTheUpdaterWritesTheEnvironmentBeforeTheSetting) {
    std::vector<std::string> scripts;
    manager::set_powershell_runner([&](std::string_view script) {
        scripts.emplace_back(script);
        return manager::PowerShellRun{std::nullopt, 1, "no\n"};
    });
    // The environment is tried first and the runner refuses, so the save is refused and the stored
    // flag stays false. In the other order the settings would claim a switch that Windows doesn't
    // have.
    auto settings_json = call("get_client_settings").second;
    settings_json["disableCodexSelfUpdates"] = true;
    auto [ok, error] = call("set_client_settings", {{"settings", settings_json}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error["message"], "update engine error: set user environment failed: no");
    EXPECT_FALSE(manager::read_manager_settings().disable_codex_self_updates);
    manager::set_powershell_runner([&](std::string_view script) {
        scripts.emplace_back(script);
        return manager::PowerShellRun{};
    });
    // Saves the unchanged settings once more so that file and backup are in a known state, then
    // remembers the text. If the command saved twice, the backup would hold the new settings after
    // it and the comparison below would fail.
    ASSERT_TRUE(manager::save_manager_settings(manager::read_manager_settings()));
    const auto before = read_text(settings_file());
    ASSERT_TRUE(call("set_client_settings", {{"settings", settings_json}}).first);
    EXPECT_TRUE(manager::read_manager_settings().disable_codex_self_updates);
    // One save: the backup beside the file is the settings as they were before the call.
    auto backup = settings_file();
    backup += ".bak";
    EXPECT_EQ(read_text(backup), before);
    // The switch is written in two places: into this process's own environment, and through the
    // script into the user's environment. The variable is unset at the end because it would
    // otherwise be seen by later tests in the same process.
    EXPECT_EQ(platform::env_var_lossy("CODEX_SPARKLE_ENABLED"), "false");
    EXPECT_EQ(scripts.back(), "[Environment]::SetEnvironmentVariable('CODEX_SPARKLE_ENABLED','false','User')");
    // On Windows "official" is stored as "auto".
    settings_json["source"] = "official";
    EXPECT_EQ(call("set_client_settings", {{"settings", settings_json}}).second["source"], "auto");
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
}

} // namespace
} // namespace quvix

namespace quvix {
namespace {

// Start-up: the recovery runs before the state is handed to the commands, its summary is kept,
// and an exit waits while an operation runs (also one of another instance).
TEST(DesktopManagerStartup, RecoversFirstThenRegistersAndBlocksExitDuringAnOperation) {
    // The free functions of the manager keep settings for the whole process, so the set-up is
    // reset before and after each of these tests. They use no fixture because they test the
    // start-up call that the fixtures replace with their own set-up.
    test::TempHome home;
    manager::testing::reset_manager_setup();
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    const auto data_dir = home.data_dir();
    // A transaction file cut off after its first character is left from an earlier run. Start-up
    // must count it as one scanned and one failed, and go on to register both the summary and the
    // state instead of giving up.
    write_text(data_dir / "desktop-clients" / "install-transactions" / "broken.json", "{");
    ASSERT_TRUE(assembly::init_desktop_app_manager(app, data_dir));
    auto* summary = app.try_state<manager::DesktopRecoverySummary>();
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(to_json_compact(manager::recovery_summary_json(summary->summary)),
              R"({"scanned":1,"rolledBack":0,"completed":0,"failed":1,"manual":0})");
    auto* state = app.try_state<manager::ManagerState>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(manager::manager_data_dir(), data_dir / "desktop-clients");
    EXPECT_FALSE(manager::desktop_operation_blocks_exit(app));
    // The operation is begun through the library and not by a command, as the exit check has to
    // look at the state itself. It blocks while the token is live and stops blocking as soon as
    // the token is ended.
    auto token = manager::begin_operation(*state, manager::OperationKind::Install);
    ASSERT_TRUE(token);
    EXPECT_TRUE(manager::desktop_operation_blocks_exit(app));
    ASSERT_TRUE(manager::end_operation(*state, *token));
    EXPECT_FALSE(manager::desktop_operation_blocks_exit(app));
    manager::testing::reset_manager_setup();
}

// A quit while an operation runs is refused and the page is told; once it ended nothing is said.
TEST(DesktopManagerStartup, AnExitRefusedDuringAnOperationTellsThePage) {
    test::TempHome home;
    manager::testing::reset_manager_setup();
    shell::RecordingEventSink events;
    app::Application app{events, 1, 1};
    ASSERT_TRUE(assembly::init_desktop_app_manager(app, home.data_dir()));
    auto* state = app.try_state<manager::ManagerState>();
    ASSERT_NE(state, nullptr);
    auto token = manager::begin_operation(*state, manager::OperationKind::Install);
    ASSERT_TRUE(token);
    // Refusing the exit has a side effect: one event without payload tells the page. After the
    // operation has ended the same call lets the exit through and the number of recorded events
    // stays at one.
    EXPECT_TRUE(manager::refuse_exit_during_desktop_operation(app));
    ASSERT_EQ(events.records().size(), 1u);
    EXPECT_EQ(events.records()[0].event, "desktop-client-exit-blocked");
    EXPECT_EQ(events.records()[0].payload, Json(nullptr));
    ASSERT_TRUE(manager::end_operation(*state, *token));
    EXPECT_FALSE(manager::refuse_exit_during_desktop_operation(app));
    EXPECT_EQ(events.records().size(), 1u);
    manager::testing::reset_manager_setup();
}

TEST(DesktopManagerStartup, NoManagerNeverBlocksExit) {
    app::NullEventSink events;
    // No state is registered, as when the start-up of the manager did not take place. The exit
    // check has to treat that as nothing running; otherwise the application could not be closed.
    app::Application app{events, 1, 1};
    EXPECT_FALSE(manager::desktop_operation_blocks_exit(app));
}

} // namespace
} // namespace quvix

namespace quvix {
namespace {

// The page's guarded update road on the fake engine: plan, begin, perform with the plan's
// expectation; the fallbacks; stale expectations; downloads paused, resumed and cancelled; the
// background pre-download.
class WindowsUpdateRoad : public WindowsManagerCommands {
  protected:
    // Adds a payload tree to the Windows fixture: the files a portable install puts in place, with
    // version 2.0.0.0. Tests that reset the engine have to set this path again, because the reset
    // drops it.
    void SetUp() override {
        WindowsManagerCommands::SetUp();
        engine->portable_payload = home.path() / "payload";
        make_tree(engine->portable_payload, "2.0.0.0");
    }
    // Asks for a plan and picks out the four fields the page sends back as its confirmation. The
    // version fields keep their JSON type, so a missing install stays null and isn't turned into
    // text, which the comparison before the install depends on.
    Json plan() {
        auto [ok, plan] = call("win_plan_update");
        EXPECT_TRUE(ok) << plan.dump();
        const auto& p = plan["plan"];
        return {{"currentVersion", p["currentVersion"]},
                {"latestVersion", p["latestVersion"]},
                {"packageMoniker", p["packageMoniker"]},
                {"route", p["route"]}};
    }
    // Sends the perform with no chosen folder, so the configured root applies. Both "update" and
    // "install" tokens are used with it across the tests.
    std::pair<bool, Json> perform(const std::string& token, const Json& expected, bool confirm = true) {
        return call("win_perform_update", {{"confirm", confirm},
                                           {"token", token},
                                           {"installRoot", nullptr},
                                           {"expected", expected},
                                           {"resumeKind", "perform"}});
    }
    // Counts the transaction files of a running portable copy. The error code variant of the
    // iterator gives an empty range when the folder does not exist yet, so the count is 0 before
    // the first install and no exception is thrown.
    std::size_t journal_files() {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(data / "install-transactions", ec))
            n += e.path().extension() == ".json";
        return n;
    }
};

// The install itself asks for the confirmation once it is under way and stages nothing
// without it; with it the download phase follows at once, before the staging.
TEST_F(WindowsUpdateRoad, AnInstallWithoutConfirmationStopsAfterPreparing) {
    using Phase = manager::OperationPhase;
    std::vector<Phase> phases;
    manager::WindowsFlowHooks hooks;
    // Collects each phase as it is reported. The same list is used for the refused and the
    // confirmed run, so the first Preparing in the final list belongs to the refused one and the
    // confirmed run adds the remaining four.
    hooks.set_phase = [&](Phase phase) { phases.push_back(phase); };
    const auto urls = manager::source_urls_from_base(manager::kDefaultMirrorBase);
    const manager::WindowsInstallContext context{std::string(manager::kDefaultMirrorBase), root.string(), true, false};
    const manager::WinPerformExpectation expected{std::nullopt, "2.0.0.0", "OpenAI.Codex_2.0.0.0_x64", "msix-sideload"};
    // Calls the road itself, below the command that has its own confirmation check. The refusal
    // comes after Preparing has been reported but before the engine is asked for anything, as the
    // empty call list shows.
    auto refused = manager::perform_windows_update(*engine, urls, context, "msix", false, {}, expected, hooks);
    ASSERT_FALSE(refused);
    EXPECT_EQ(manager::to_manager_command_error(refused.error()),
              (manager::ManagerCommandError{"internal_error",
                                            "explicit confirmation is required before installing Windows Codex"}));
    EXPECT_EQ(phases, std::vector<Phase>{Phase::Preparing});
    EXPECT_TRUE(engine->calls.empty());

    // The road reports preparing, downloading and committing (and finishing after a portable
    // copy); the staging in between moves no phase of its own. The deployment tells committing
    // again right before the package is handed to Windows.
    auto done = manager::perform_windows_update(*engine, urls, context, "msix", true, {}, expected, hooks);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ((*done)["action"], "msix-sideload");
    // Committing appears twice for one package: once from the road and once from the deployment. A
    // listener has to accept the same phase more than once.
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::Preparing, Phase::Preparing, Phase::Downloading, Phase::Committing,
                                          Phase::Committing}));
}

// Right before the deployment the install it replaces is closed: a registered package from its
// folder, a portable copy from its tree; an install of any other kind is left alone.
TEST_F(WindowsUpdateRoad, TheDeploymentClosesOnlyARegisteredPackageOrAPortableCopy) {
    const std::string old_path = (home.path() / "old").string();
    // The third source, "store", is neither a package nor a portable copy and must not be closed.
    // The install is registered afresh for each row, because a successful perform replaces it with
    // the new package.
    const std::pair<const char*, bool> cases[] = {{"msix", true}, {"portable", true}, {"store", false}};
    for (const auto& [source, closed] : cases) {
        engine->registered_msix =
            manager::InstalledWindowsCodex{old_path, "1.0.0.0", "x64", source, std::nullopt, std::nullopt};
        engine->calls.clear();
        auto [ok, report] = perform(begin("update"), plan());
        ASSERT_TRUE(ok) << report.dump();
        EXPECT_EQ(report["action"], "msix-sideload");
        const auto close_call = "close_managed_install_processes 30 " + old_path;
        // The call list is searched for the exact close with the old path, so closing some other
        // install would not count. One call for the two known kinds, none for the other.
        EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), close_call), closed ? 1 : 0) << source;
    }
}

// A portable copy reports finishing once its transaction is complete and before the new tree
// is recorded as managed, so a snapshot taken meanwhile never shows it still committing.
TEST_F(WindowsUpdateRoad, APortableCopyFinishesBeforeItIsRecorded) {
    using Phase = manager::OperationPhase;
    // What the disk looked like at the moment a phase was reported: how many transaction files
    // there were and whether the record existed. Looking after the fact could not show the order
    // of these steps.
    struct Seen {
        Phase phase;
        std::size_t journals;
        bool recorded;
    };
    std::vector<Seen> seen;
    manager::WindowsFlowHooks hooks;
    hooks.set_phase = [&](Phase phase) {
        seen.push_back({phase, journal_files(), std::filesystem::exists(provenance_file())});
    };
    const auto urls = manager::source_urls_from_base(manager::kDefaultMirrorBase);
    const manager::WindowsInstallContext context{std::string(manager::kDefaultMirrorBase), root.string(), true, false};
    const manager::WinPerformExpectation expected{std::nullopt, "2.0.0.0", "OpenAI.Codex_2.0.0.0_x64",
                                                  "portable-fallback"};
    auto done = manager::perform_windows_update(*engine, urls, context, "portable", true, {}, expected, hooks);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ((*done)["action"], "portable-fallback");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].phase, Phase::Committing);
    EXPECT_EQ(seen[3].phase, Phase::Finishing);
    // When Finishing is reported, no transaction file is left, so an interruption from here on has
    // no half-done copy to recover. The record doesn't exist at that moment and is written
    // afterwards, as the last check shows.
    EXPECT_EQ(seen[3].journals, 0u);
    EXPECT_FALSE(seen[3].recorded);
    EXPECT_TRUE(std::filesystem::exists(provenance_file()));
}

// The plain success from plan to record on an empty machine. The plan's current version is null
// and is sent back as null, which the check before the install accepts because there still is
// none.
TEST_F(WindowsUpdateRoad, ConfirmedSideloadSucceedsAndIsRecorded) {
    const auto expected = plan();
    EXPECT_EQ(expected["route"], "msix-sideload");
    EXPECT_EQ(expected["currentVersion"], Json(nullptr));
    auto token = begin("install");
    auto [ok, report] = perform(token, expected);
    ASSERT_TRUE(ok) << report.dump();
    EXPECT_EQ(report["action"], "msix-sideload");
    // The package the sideload found registered travels in its report.
    EXPECT_EQ(report["sideload"]["installed"]["packageFamilyName"], "OpenAI.Codex_8wekyb3d8bbwe");
    EXPECT_EQ(report["sideload"]["rawError"], Json(nullptr));
    EXPECT_EQ(call("win_status").second["status"], "managed");
    // The success is kept as the completion of this token, and the operation has ended by itself:
    // the page's attempt to end it is refused as no longer current.
    EXPECT_EQ(call("get_operation_completion", {{"token", token}}).second["state"], "succeeded");
    EXPECT_EQ(call("end_operation", {{"token", token}}).second["code"], "operation_busy");
    // The download cache is cleared after a success.
    EXPECT_FALSE(std::filesystem::exists(manager::manager_download_cache_dir()));
    auto progress = events.payloads_of("win://download-progress");
    ASSERT_EQ(progress.size(), 5u); // four pieces and the final full-size report
    // The last report has the full 4096 bytes and carries the id of the operation, by which the
    // page assigns it to the install it started.
    EXPECT_EQ(progress.back()["downloaded"], 4096);
    EXPECT_EQ(progress.back()["operationId"], token);
}

// A sideload over a managed portable copy records the package Windows registered, not the
// portable tree still lying at the install root, and the portable copy's record goes.
TEST_F(WindowsUpdateRoad, ASideloadOverAManagedPortableCopyRecordsThePackage) {
    // The old copy is adopted so that two candidates exist after the sideload: the tree with its
    // record at the root and the newly registered package. Taking the old tree for the result
    // would record the wrong path and version.
    make_tree(root, "1.0.0.0");
    ASSERT_TRUE(call("win_adopt").first);
    auto [ok, report] = perform(begin("update"), plan());
    ASSERT_TRUE(ok) << report.dump();
    EXPECT_EQ(report["action"], "msix-sideload");
    ASSERT_TRUE(engine->registered_msix);
    EXPECT_EQ(report["outcome"]["path"], engine->registered_msix->path);
    const auto store = manager::load_provenance_store();
    // One record remains, and it is the package's. Since a managed tree is preferred in detection,
    // a leftover record of the portable copy would make the status show the old install, which the
    // last check rules out.
    ASSERT_EQ(store.managed.size(), 1u);
    EXPECT_EQ(store.managed[0].path, engine->registered_msix->path);
    EXPECT_EQ(store.managed[0].source, "manager-installed-msix");
    EXPECT_EQ(call("win_status").second["installed"]["source"], "msix");
}

// A source that cannot be reached fails the plan with the fetch's own words and code; the
// status reads only the machine and keeps answering.
TEST_F(WindowsUpdateRoad, AnUnreachableSourceFailsThePlanButNotTheStatus) {
    auto status = call("win_status").second;
    EXPECT_EQ(status, (Json{{"installed", nullptr}, {"status", "none"}}));
    // The text fetch fails with the transfer tool's own words. They are kept behind the engine
    // prefix and classified as "network", so the page can tell a missing connection from other
    // engine faults.
    engine->text_error = "curl exit=6: Could not resolve host: codex-mirror.quvixhub.com";
    auto [ok, error] = call("win_plan_update");
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, (Json{{"code", "network"},
                           {"message", "update engine error: curl exit=6: Could not resolve host: "
                                       "codex-mirror.quvixhub.com"}}));
    EXPECT_EQ(call("win_status").second, status);
}

// The plan names every key (absent ones as null) and judges an install up to date numerically,
// or by the exact package version in any letter case.
TEST_F(WindowsUpdateRoad, ThePlanJudgesTheInstalledVersion) {
    engine->release.content_length = std::nullopt;
    auto [ok, nothing] = call("win_plan_update");
    ASSERT_TRUE(ok) << nothing.dump();
    // The names are collected in the order they are written. The absent current version and the
    // absent size are listed as keys with null, so a reader can rely on all ten being there.
    std::vector<std::string> keys;
    for (const auto& [key, value] : nothing["plan"].items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"upToDate", "currentVersion", "latestVersion", "packageMoniker", "packageUrl",
                                        "downloadSize", "sha256", "route", "portableFallbackReady", "warnings"}));
    EXPECT_TRUE(nothing["plan"]["currentVersion"].is_null());
    EXPECT_TRUE(nothing["plan"]["downloadSize"].is_null());
    EXPECT_EQ(nothing["plan"]["upToDate"], false);

    struct Case {
        const char* installed;
        const char* offered;
        const char* package_version;
        bool up_to_date;
    };
    // In the second row 26.1.10 is newer than 26.1.9, which a comparison of text would get wrong.
    // An installed version ahead of the offered one counts as up to date. The row with "a1" agrees
    // with the package version "A1" in everything but letter case, and the row with "beta" shows
    // that a text without numbers isn't offered the update.
    const Case cases[] = {
        {"26.1.3", "26.1.2", "26.1.2.0", true},
        {"26.1.10", "26.1.9", "26.1.9.0", true},
        {"26.1.1", "26.1.2", "26.1.2.0", false},
        {"beta", "26.1.2", "26.1.2.0", true},
        {"a1", "zz", "A1", true},
        // A version text the install and the package both leave empty is the same text.
        {"", "26.1.2", "", true},
    };
    for (const auto& c : cases) {
        engine->release.version = c.offered;
        engine->release.package_version = c.package_version;
        engine->registered_msix = manager::InstalledWindowsCodex{
            (home.path() / "msix").string(), c.installed, "x64", "msix", std::nullopt, std::nullopt};
        auto [planned, answer] = call("win_plan_update");
        ASSERT_TRUE(planned) << answer.dump();
        EXPECT_EQ(answer["plan"]["upToDate"], c.up_to_date) << c.installed << " vs " << c.offered;
        EXPECT_EQ(answer["plan"]["currentVersion"], c.installed);
    }
}

TEST_F(WindowsUpdateRoad, FailingSideloadUnhealthyOrMissingFrameworksGoPortable) {
    // `attempted_msix` tells the two ways to the portable copy apart: after a sideload that failed
    // or turned out unhealthy, or straight away because frameworks are missing. It is compared
    // with the report and with the number of sideload calls.
    struct Case {
        const char* action;
        std::function<void(manager::FakeWindowsEngine&)> script;
        bool attempted_msix; // the sideload ran before the portable copy
        const char* note;    // the first note
    };
    const Case cases[] = {
        {"portable-fallback-after-msix-failure",
         [](auto& e) {
             e.sideload_answer =
                 manager::MsixSideloadReport{false, "0x80073CF3", std::nullopt, true, "HRESULT 0x80073CF3 at line 1"};
         },
         true, "MSIX sideload failed without elevation or policy changes: 0x80073CF3"},
        {"portable-fallback-after-msix-unhealthy", [](auto& e) { e.healthy = false; }, true,
         "MSIX installed but failed its post-install health check (Codex did not start within the activation "
         "timeout); switched to the portable build."},
        {"portable-fallback",
         [](auto& e) {
             e.missing_frameworks = {"Microsoft.VCLibs", "Microsoft.UI.Xaml"};
         },
         false,
         "Skipped MSIX sideload before attempting it: Microsoft.VCLibs, Microsoft.UI.Xaml. Routed to the portable "
         "build, which carries its own runtime and does not need these framework packages."},
    };
    for (const auto& c : cases) {
        // Files, record and engine script of the previous row are cleared, and the payload path is
        // set again since the engine reset dropped it.
        std::filesystem::remove_all(root);
        std::filesystem::remove(provenance_file());
        *engine = manager::FakeWindowsEngine{};
        engine->portable_payload = home.path() / "payload";
        c.script(*engine);
        std::vector<std::string> phases;
        // Notes each observed step of the copy, but only while exactly one transaction file
        // exists. If the file were written too late or removed too early, a step would be missing
        // from the expected list of four.
        engine->on_point = [&](std::string_view point) {
            if (point.starts_with("observed-") && journal_files() == 1) phases.emplace_back(point);
        };
        auto token = begin("install");
        auto [ok, report] = perform(token, plan());
        ASSERT_TRUE(ok) << c.action << " " << report.dump();
        EXPECT_EQ(report["action"], c.action);
        EXPECT_EQ(report["fallbackAttempted"], c.attempted_msix) << c.action;
        EXPECT_EQ(report["notes"].front(), c.note) << c.action;
        EXPECT_EQ(report["outcome"]["provenance"]["state"], "ok") << c.action;
        // The health record is present only when the package was installed and then failed its
        // check. In the other two rows there was nothing to check and the field must not hold an
        // object.
        EXPECT_EQ(report["msixHealth"].is_object(), std::string(c.action).ends_with("unhealthy")) << c.action;
        // The failed sideload's report comes whole, its raw error included.
        if (std::string(c.action).ends_with("msix-failure")) {
            EXPECT_EQ(report["sideload"], (Json{{"success", false},
                                                {"message", "0x80073CF3"},
                                                {"installed", nullptr},
                                                {"fallbackRecommended", true},
                                                {"rawError", "HRESULT 0x80073CF3 at line 1"}}));
        }
        EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "sideload_msix_package"),
                  c.attempted_msix ? 1 : 0)
            << c.action;
        EXPECT_EQ(read_text(root / "version.txt"), "2.0.0.0") << c.action;
        EXPECT_EQ(call("win_status").second["status"], "managed") << c.action;
        // Journaled while it ran, gone afterwards.
        EXPECT_EQ(phases, (std::vector<std::string>{"observed-BeforeMoveOld", "observed-AfterMoveOld",
                                                    "observed-OnMoveNew", "observed-AfterMoveNew"}))
            << c.action;
        EXPECT_EQ(journal_files(), 0u) << c.action;
    }
}

// Three ends of the same story: the update of an MSIX install went portable, and the old package
// is then removed, refused or could not be asked about. The install succeeds in all of them; only
// the cleanup step and the words to the user differ.
TEST_F(WindowsUpdateRoad, APortableFallbackRemovesTheSupersededMsix) {
    struct Case {
        const char* name;
        std::function<void(manager::FakeWindowsEngine&)> script;
        const char* cleanup; // the cleanup step's state
        const char* detail;  // its detail
        bool msix_left;      // still registered afterwards
    };
    const Case cases[] = {
        {"removed", [](auto&) {}, "ok", "superseded MSIX package removed after portable health check", false},
        {"refused",
         [](auto& e) {
             e.remove_answer = manager::MsixRemoveReport{false, "0x80073CFA", std::nullopt, {}};
         },
         "failed", "便携版已可运行，但移除仍注册的 MSIX 失败：0x80073CFA", true},
        {"unreachable", [](auto& e) { e.remove_error = "powershell did not start"; }, "failed",
         "便携版已可运行，但无法执行 MSIX 清理：powershell did not start", true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root);
        std::filesystem::remove(provenance_file());
        *engine = manager::FakeWindowsEngine{};
        engine->portable_payload = home.path() / "payload";
        // An older MSIX is installed; its update fails to sideload and goes portable.
        engine->registered_msix =
            manager::InstalledWindowsCodex{"C:\\Program Files\\WindowsApps\\OpenAI.Codex_1.0.0.0_x64",
                                           "1.0.0.0",
                                           "x64",
                                           "msix",
                                           "OpenAI.Codex_8wekyb3d8bbwe",
                                           {}};
        engine->sideload_answer =
            manager::MsixSideloadReport{false, "0x80073CF3", std::nullopt, true, "HRESULT 0x80073CF3 at line 1"};
        c.script(*engine);
        // The old package is adopted first, so its record exists and must make way for the
        // portable one, whatever happens to the package itself.
        ASSERT_TRUE(call("win_adopt").first) << c.name;
        auto [ok, report] = perform(begin("update"), plan());
        ASSERT_TRUE(ok) << c.name << " " << report.dump();
        EXPECT_EQ(report["action"], "portable-fallback-after-msix-failure") << c.name;
        EXPECT_EQ(report["outcome"]["cleanup"]["state"], c.cleanup) << c.name;
        EXPECT_EQ(report["outcome"]["cleanup"]["detail"], c.detail) << c.name;
        EXPECT_EQ(engine->registered_msix.has_value(), c.msix_left) << c.name;
        EXPECT_EQ(report["notes"].front(), "MSIX sideload failed without elevation or policy changes: 0x80073CF3");
        const std::string message = report["message"];
        // When the package is left, the start menu may still open the old version, so the user is
        // told twice: as the last warning and at the end of the message. When it is gone, a note
        // says so and the message stays the plain one.
        if (c.msix_left) {
            EXPECT_EQ(report["outcome"]["warnings"].back(),
                      std::string(c.detail) + "；开始菜单仍可能启动旧 MSIX，请在 Windows 应用设置中移除 Codex MSIX");
            EXPECT_TRUE(message.ends_with("（便携版已安装，但旧 MSIX 未能移除；开始菜单仍可能启动旧版本，请在 "
                                          "Windows“已安装的应用”中移除 Codex MSIX）"))
                << message;
        } else {
            EXPECT_EQ(report["notes"].back(),
                      "Superseded MSIX package was removed after portable fallback passed its health check.");
            EXPECT_EQ(message, "Portable Codex install completed.");
        }
        EXPECT_EQ(read_text(root / "version.txt"), "2.0.0.0") << c.name;
        // The portable copy takes the adopted MSIX's place in the records, removed or not.
        const auto records = manager::load_provenance_store().managed;
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].path, root.string()) << c.name;
        EXPECT_EQ(records[0].source, "manager-installed-portable") << c.name;
    }
}

TEST_F(WindowsUpdateRoad, ARunningCodexIsClosedBeforeThePortableCopyAndStartedAgain) {
    make_tree(root, "1.0.0.0");
    // Sends the plan to the portable route from the start, without a sideload. `running_under`
    // marks the install root as having a live Codex process, and `relaunch_after_portable` lets
    // the fake report that it was started again.
    engine->recommendation = manager::win_engine::InstallRecommendation::PortableFallback;
    engine->running_under = {root};
    engine->relaunch_after_portable = true;
    auto [ok, report] = perform(begin("update"), plan());
    ASSERT_TRUE(ok) << report.dump();
    EXPECT_EQ(report["action"], "portable-fallback");
    // The install root's install and the current one are one folder: asked once, closed, and
    // the engine told that Codex ran.
    EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "find_running_install_processes " + root.string()),
              1);
    EXPECT_NE(
        std::find(engine->calls.begin(), engine->calls.end(), "close_managed_install_processes 30 " + root.string()),
        engine->calls.end());
    // The engine learns whether Codex ran before it was closed. That can't be found out later,
    // since by the time of the copy the process is gone.
    EXPECT_EQ(engine->was_running_seen, std::vector<bool>{true});
    EXPECT_EQ(report["portable"]["relaunched"], true);
    EXPECT_EQ(read_text(root / "version.txt"), "2.0.0.0");

    // A process list that cannot be read ends the update before anything changes.
    make_tree(root, "1.0.0.0");
    // Not knowing whether Codex runs is treated as a failure and not as "not running". The old
    // version text shows that the copy did not begin.
    engine->running_error = "process snapshot failed";
    auto [failed, error] = perform(begin("update"), plan());
    EXPECT_FALSE(failed);
    EXPECT_EQ(error["message"], "update engine error: process snapshot failed");
    EXPECT_EQ(read_text(root / "version.txt"), "1.0.0.0");

    // A current install: nothing is downloaded, asked or closed.
    make_tree(root, "2.0.0.0");
    engine->running_error.reset();
    engine->calls.clear();
    auto [current, answer] = perform(begin("update"), plan());
    ASSERT_TRUE(current) << answer.dump();
    EXPECT_EQ(answer["action"], "none");
    EXPECT_EQ(answer["message"], "Windows Codex is already current.");
    EXPECT_EQ(answer["outcome"]["installClass"], "managed"); // recorded by the first update
    // The install is answered with its status, as the status command reads it.
    EXPECT_EQ(answer["installed"], call("win_status").second);
    EXPECT_EQ(answer["installed"]["status"], "managed");
    for (const auto& call : engine->calls) EXPECT_TRUE(call.starts_with("fetch_windows_text")) << call;
}

// A portable copy that fails its check after it moved in is put back by the engine: the
// operation ends rolled back, whether it replaced an install or there was none.
TEST_F(WindowsUpdateRoad, APortableCopyPutBackAfterItsCheckFailedEndsRolledBack) {
    engine->recommendation = manager::win_engine::InstallRecommendation::PortableFallback;
    for (bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "over an install" : "fresh");
        std::filesystem::remove_all(root);
        if (previous) make_tree(root, "1.0.0.0");
        engine->fail_after_move_new = true;
        const auto expected = plan();
        const auto token = begin("update");
        auto [ok, error] = perform(token, expected);
        ASSERT_FALSE(ok);
        EXPECT_NE(error["message"].get<std::string>().find("portable health check failed"), std::string::npos)
            << error.dump();
        EXPECT_EQ(call("get_operation_completion", {{"token", token}}).second["state"], "rolled-back");
        if (previous) {
            EXPECT_EQ(read_text(root / "version.txt"), "1.0.0.0");
        } else
            EXPECT_FALSE(std::filesystem::exists(root));
    }
}

TEST_F(WindowsUpdateRoad, AnUnhealthyMsixIsClosedBothWaysThenSuperseded) {
    // The new package is unhealthy, and both ways of closing it fail too: by its folder and by its
    // package. The portable copy is wanted in spite of that, so these failures may be reported but
    // must not stop the road.
    engine->healthy = false;
    engine->close_error = "window did not close";
    engine->msix_close_error = "package query failed";
    auto [ok, report] = perform(begin("install"), plan());
    ASSERT_TRUE(ok) << report.dump();
    EXPECT_EQ(report["action"], "portable-fallback-after-msix-unhealthy");
    const std::string msix_path = "C:\\Program Files\\WindowsApps\\OpenAI.Codex_2.0.0.0_x64";
    // The three calls right after the health check are compared as a slice, which pins their
    // order. The first close failed and the second still happens; the copy comes only after both.
    const auto at = std::find(engine->calls.begin(), engine->calls.end(), "check_msix_health");
    ASSERT_NE(at, engine->calls.end());
    // Both closes are made although the first fails, then the portable copy goes in.
    EXPECT_EQ(
        std::vector<std::string>(at + 1, at + 4),
        (std::vector<std::string>{"close_managed_install_processes 20 " + msix_path, "close_msix_codex_processes 20",
                                  "install_portable_codex_from_msix " + root.string()}));
    EXPECT_EQ(report["msixHealth"]["healthy"], false);
    EXPECT_EQ(report["notes"].back(),
              "Superseded MSIX package was removed after portable fallback passed its health check.");
    // The failed close by package ends up as the second note, after the one that explains the
    // switch. The failed close by folder is not what this text reports. Cleaning up succeeded
    // nevertheless, so the step is "ok" and the package is no longer registered.
    EXPECT_EQ(report["notes"][1],
              "Portable fallback succeeded, but closing the superseded MSIX before cleanup reported: package query "
              "failed");
    EXPECT_FALSE(engine->registered_msix.has_value());
    EXPECT_EQ(report["outcome"]["cleanup"]["state"], "ok");
}

TEST_F(WindowsUpdateRoad, AnInstallThatCannotBeFoundAfterwardsAsksForItsRecord) {
    // The install is reported as done, but looking for it afterwards finds nothing to record. The
    // rows differ in how sure the manager can be about the application itself: `app_state` is
    // "unknown" after a sideload, "absent" after a portable copy, and "unknown" again if Codex was
    // started from that copy.
    struct Case {
        const char* name;
        std::function<void(manager::FakeWindowsEngine&)> script;
        const char* action;
        const char* app_state;
        const char* detail;
        const char* warning; // the first warning
    };
    const Case cases[] = {
        {"sideloaded", [](auto& e) { e.sideload_registers = false; }, "msix-sideload", "unknown",
         "安装完成但未检测到可记录的安装，托管状态未知",
         "MSIX sideload reported success but no install was detected afterward."},
        {"portable",
         [](auto& e) {
             e.recommendation = manager::win_engine::InstallRecommendation::PortableFallback;
             e.unrecognisable_install = true;
         },
         "portable-fallback", "absent", "便携安装完成但未检测到可记录的安装，托管状态未知",
         "Portable install finished but no install was detected for provenance."},
        {"portable, started again",
         [this](auto& e) {
             e.recommendation = manager::win_engine::InstallRecommendation::PortableFallback;
             e.unrecognisable_install = true;
             e.relaunch_after_portable = true;
             e.running_under = {root};
         },
         "portable-fallback", "unknown", "便携安装完成但未检测到可记录的安装，托管状态未知",
         "Portable install finished but no install was detected for provenance."},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root);
        std::filesystem::remove(provenance_file());
        *engine = manager::FakeWindowsEngine{};
        engine->portable_payload = home.path() / "payload";
        // Only the last row starts from an existing tree, since Codex can't have been running from
        // a folder that isn't there.
        if (std::string(c.name).ends_with("again")) make_tree(root, "1.0.0.0");
        c.script(*engine);
        auto [ok, report] = perform(begin("install"), plan());
        ASSERT_TRUE(ok) << c.name << " " << report.dump();
        EXPECT_EQ(report["action"], c.action) << c.name;
        const auto& outcome = report["outcome"];
        EXPECT_EQ(outcome["appState"], c.app_state) << c.name;
        EXPECT_EQ(outcome["provenance"]["state"], "failed") << c.name;
        EXPECT_EQ(outcome["provenance"]["detail"], c.detail) << c.name;
        EXPECT_EQ(outcome["warnings"].front(), c.warning) << c.name;
        // The retry offered is to write the record, not to install again, and the message ends
        // with the same advice. The last check accepts a missing record file or a status other
        // than managed.
        EXPECT_EQ(outcome["recoveryActions"], Json::array({"record_provenance"})) << c.name;
        EXPECT_TRUE(report["message"].get<std::string>().ends_with(
            "（已安装，但托管记录未写入 — 请「开始管理」重试，勿重复安装）"))
            << c.name;
        EXPECT_FALSE(std::filesystem::exists(provenance_file()) && call("win_status").second["status"] == "managed")
            << c.name;
    }
}

// After a failed sideload what Windows registered settles the policy change: the staged
// package keeps the requested policy, another one or none puts the previous one back, and a
// query that fails keeps the requested one.
TEST_F(WindowsUpdateRoad, APolicyChangeIsKeptWhenTheRegisteredPackageCannotBeRead) {
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
    auto settings = manager::read_manager_settings();
    settings.disable_codex_self_updates = true;
    ASSERT_TRUE(manager::save_manager_settings(settings));
    manager::set_powershell_runner([](std::string_view) { return manager::PowerShellRun{}; });
    struct Case {
        // Two kinds of nothing are kept apart here: an empty string makes the query fail, while no
        // value is a query that worked and found no package. They lead to opposite results below.
        std::optional<std::string> registered; // what the query answers ("": it fails; none: nothing registered)
        const char* policy;                    // the environment afterwards
    };
    // The second row matches the staged package in all but letter case and counts as the same one.
    // The third names an older version, which proves that the new package didn't get in, so the
    // previous policy returns and the variable is empty again.
    const Case cases[] = {
        {"", "false"}, {"openai.codex_2.0.0.0_X64", "false"}, {"OpenAI.Codex_1.0.0.0_x64", ""}, {std::nullopt, ""}};
    for (const auto& c : cases) {
        // Each row begins with the variable unset, so the value read afterwards belongs to this
        // row alone. The sideload answers with a failure every time, and what decides is the query
        // made after it.
        platform::unset_env_var("CODEX_SPARKLE_ENABLED");
        std::filesystem::remove_all(root);
        *engine = manager::FakeWindowsEngine{};
        engine->portable_payload = home.path() / "payload";
        engine->sideload_answer =
            manager::MsixSideloadReport{false, "0x80073CF3", std::nullopt, true, "HRESULT 0x80073CF3 at line 1"};
        engine->registered_full_name = c.registered;
        auto [ok, report] = perform(begin("install"), plan());
        ASSERT_TRUE(ok) << report.dump();
        EXPECT_EQ(report["action"], "portable-fallback-after-msix-failure");
        EXPECT_EQ(platform::env_var_lossy("CODEX_SPARKLE_ENABLED").value_or(""), c.policy)
            << c.registered.value_or("(none)");
    }
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
}

// A policy change that cannot be settled after the sideload failed is told in the completion
// of the portable copy that replaced it.
TEST_F(WindowsUpdateRoad, APolicyWarningOfAFailedSideloadReachesThePortableCompletion) {
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
    auto settings = manager::read_manager_settings();
    settings.disable_codex_self_updates = true;
    ASSERT_TRUE(manager::save_manager_settings(settings));
    // The environment can't be written, so settling the policy fails after the sideload has failed
    // too. The road then goes on to the portable copy under a different part of the code, and the
    // warning must survive that change.
    manager::set_powershell_runner([](std::string_view) { return manager::PowerShellRun{{}, 1, "denied"}; });
    engine->sideload_answer =
        manager::MsixSideloadReport{false, "0x80073CF3", std::nullopt, true, "HRESULT 0x80073CF3 at line 1"};
    auto [ok, report] = perform(begin("install"), plan());
    manager::set_powershell_runner([](std::string_view) { return manager::PowerShellRun{}; });
    ASSERT_TRUE(ok) << report.dump();
    EXPECT_EQ(report["action"], "portable-fallback-after-msix-failure");
    // The warning comes first in the list. The portable copy is recorded as managed all the same:
    // an unsettled policy is no reason to fail an install that works.
    const auto& warnings = report["outcome"]["warnings"];
    ASSERT_FALSE(warnings.empty()) << report.dump();
    EXPECT_TRUE(warnings[0].get<std::string>().starts_with("MSIX 已处理，但自动更新策略暂未完成（")) << report.dump();
    EXPECT_EQ(report["outcome"]["installClass"], "managed");
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
}

// A deployment cut off by an engine error has no outcome yet: the operation fails with that
// error, the policy is left as it was and the transaction waits for the next start, which
// reads what Windows registered by then.
TEST_F(WindowsUpdateRoad, ADeploymentEndingInAnEngineErrorLeavesItsPolicyChangeToTheNextStart) {
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
    auto settings = manager::read_manager_settings();
    settings.disable_codex_self_updates = true;
    ASSERT_TRUE(manager::save_manager_settings(settings));
    std::vector<std::string> scripts;
    manager::set_powershell_runner([&](std::string_view script) {
        scripts.emplace_back(script);
        return manager::PowerShellRun{};
    });
    const auto fresh = plan();
    // `sideload_error` makes the engine call itself fail, unlike `sideload_answer`, which is a
    // completed attempt with a bad result. With a result the road could choose a fallback; without
    // one it doesn't know what Windows did. The registered name is set to the new package to show
    // that nobody asks for it yet.
    engine->sideload_error = "install error: run Add-AppxPackage: powershell: process exceeded total deadline";
    engine->registered_full_name = fresh["packageMoniker"].get<std::string>();
    std::vector<std::string> lines;
    {
        test::TargetLogCapture log("codex_manager_core::app::msix_policy_tx");
        auto [ok, report] = perform(begin("install"), fresh);
        ASSERT_FALSE(ok) << report.dump();
        EXPECT_NE(report.dump().find("process exceeded total deadline"), std::string::npos) << report.dump();
        lines = log.lines();
    }
    // Neither a script nor the process variable was touched. Settling now could set the policy for
    // a package that Windows may still be installing or may have given up.
    EXPECT_TRUE(scripts.empty()) << "the policy was settled before the deployment had an outcome";
    EXPECT_FALSE(platform::env_var_lossy("CODEX_SPARKLE_ENABLED"));
    std::vector<std::filesystem::path> pending;
    for (const auto& e : std::filesystem::directory_iterator(data / "msix-policy-transactions"))
        if (e.path().extension() == ".json") pending.push_back(e.path());
    ASSERT_EQ(pending.size(), 1u);
    // Two lines were logged in the scope above, and the second names the transaction by the stem
    // of the file found on disk, together with its target package. That is what links the log to
    // the pending file.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], fmt::format("warning MSIX policy transaction left pending for startup recovery id={} target={}",
                                    pending[0].stem().string(), fresh["packageMoniker"].get<std::string>()));

    // The next start finds the package registered: the requested policy is kept.
    auto summary = manager::recover_msix_policy_transactions(engine);
    // The same facts the road ignored are now used: the target is registered, so the change counts
    // as committed, the variable is set and the pending file goes away.
    EXPECT_EQ(summary.committed, 1u);
    EXPECT_EQ(platform::env_var_lossy("CODEX_SPARKLE_ENABLED"), "false");
    EXPECT_FALSE(std::filesystem::exists(pending[0]));
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
}

TEST_F(WindowsUpdateRoad, AStaleExpectationChangesNothing) {
    const auto fresh = plan();
    // The second row sends the word "none" where nothing is installed. That is a text and not
    // null, so it must not pass as "no install". The other rows change one field each, which shows
    // that all four are compared.
    const std::pair<const char*, Json> changes[] = {{"currentVersion", "1.0.0.0"},
                                                    {"currentVersion", "none"},
                                                    {"latestVersion", "1.9.0.0"},
                                                    {"packageMoniker", "Other"},
                                                    {"route", "portable-fallback"}};
    for (const auto& [key, value] : changes) {
        auto expected = fresh;
        expected[key] = value;
        auto token = begin("update");
        auto [ok, error] = perform(token, expected);
        EXPECT_FALSE(ok) << key;
        EXPECT_EQ(error["code"], "stale_expectation") << key;
        // The failure is recorded as having happened before any change, which the checks after the
        // loop confirm: no folder, no record, no install.
        EXPECT_EQ(call("get_operation_completion", {{"token", token}}).second["state"], "failed-before-commit") << key;
    }
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_FALSE(std::filesystem::exists(provenance_file()));
    EXPECT_EQ(call("win_status").second["status"], "none");
    // Seen with nothing installed, confirmed once an install appeared: stale too.
    make_tree(root, "1.0.0.0");
    auto [ok, error] = perform(begin("update"), fresh);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, (Json{{"code", "stale_expectation"},
                           {"message",
                            "Windows Codex changed before install (expected current None, found Some(\"1.0.0.0\")); "
                            "please re-check and confirm again."}}));
    EXPECT_EQ(read_text(root / "version.txt"), "1.0.0.0");
}

// What the user confirmed is compared with the machine as it is once the package is down: an
// install that appears while the download runs is not overwritten.
TEST_F(WindowsUpdateRoad, AnInstallAppearingDuringTheDownloadIsStale) {
    const auto seen = plan();
    ASSERT_TRUE(seen["currentVersion"].is_null());
    // Creates the install at the first piece and leaves it alone for the others. The plan that was
    // confirmed saw an empty machine, and a check made only before the download would still see
    // one.
    engine->on_download_piece = [&](std::uint64_t) {
        if (!std::filesystem::exists(root)) make_tree(root, "1.0.0.0");
    };
    const auto token = begin("update");
    auto [ok, error] = perform(token, seen);
    ASSERT_FALSE(ok) << error.dump();
    EXPECT_EQ(error, (Json{{"code", "stale_expectation"},
                           {"message",
                            "Windows Codex changed before install (expected current None, found Some(\"1.0.0.0\")); "
                            "please re-check and confirm again."}}));
    EXPECT_EQ(call("get_operation_completion", {{"token", token}}).second["state"], "failed-before-commit");
    EXPECT_EQ(read_text(root / "version.txt"), "1.0.0.0");
    // The download did happen; nothing was installed over what appeared.
    for (const auto& c : engine->calls)
        EXPECT_FALSE(c.starts_with("sideload_msix_package") || c.starts_with("install_portable_codex_from_msix")) << c;
    EXPECT_NE(std::find_if(engine->calls.begin(), engine->calls.end(),
                           [](const std::string& c) { return c.starts_with("download_windows_package"); }),
              engine->calls.end());
    EXPECT_FALSE(std::filesystem::exists(provenance_file()));
}

TEST_F(WindowsUpdateRoad, APackageWithoutATrustedSignerOrIdentityIsNeverInstalled) {
    // The engine's own text is the error, classified as such.
    const std::tuple<std::optional<std::string>, std::optional<std::string>, const char*> cases[] = {
        {"MSIX Authenticode verification failed: status=NotSigned, subject=", std::nullopt, "signature"},
        {"failed to parse MSIX manifest: unexpected package version 1.0.0.0; expected 2.0.0.0", std::nullopt,
         "artifact"},
        {std::nullopt, "Authenticode verification error: Get-AuthenticodeSignature: process exceeded total deadline",
         "signature"},
    };
    // `refusal` is a judgement about the package and `failure` a check that could not be carried
    // out; exactly one is set in a row. A failed check has to stop the install just like a bad
    // package, and both end with the code shown in the row.
    for (const auto& [refusal, failure, code] : cases) {
        *engine = manager::FakeWindowsEngine{};
        engine->portable_payload = home.path() / "payload";
        // An unsigned package is scripted through its signature status, so the message is put
        // together by the manager. Other refusals are handed to the fake as finished text.
        if (refusal && refusal->starts_with("MSIX Authenticode"))
            engine->signature_status = "NotSigned";
        else
            engine->staged_refusal = refusal;
        engine->verify_error = failure;
        auto token = begin("install");
        auto [ok, error] = perform(token, plan());
        ASSERT_FALSE(ok) << error.dump();
        EXPECT_EQ(error["code"], code) << error.dump();
        EXPECT_EQ(error["message"], "update engine error: " + (refusal ? *refusal : *failure));
        EXPECT_FALSE(std::filesystem::exists(root));
        EXPECT_EQ(
            std::count_if(engine->calls.begin(), engine->calls.end(),
                          [](const std::string& c) { return c.starts_with("sideload") || c.starts_with("install"); }),
            0);
        EXPECT_EQ(call("get_operation_completion", {{"token", token}}).second["state"], "failed-before-commit");
    }
    // A trusted package reports its checks in the stage.
    *engine = manager::FakeWindowsEngine{};
    // The counterpart with an unchanged fake: the stage passes and its report shows the result of
    // both checks, the signer and the package identity.
    auto [ok, staged] = call("win_stage_update");
    ASSERT_TRUE(ok) << staged.dump();
    EXPECT_EQ(staged["identityVerified"], true);
    EXPECT_EQ(staged["authenticode"]["trusted"], true);
    EXPECT_EQ(staged["identity"]["name"], "OpenAI.Codex");
}

TEST_F(WindowsUpdateRoad, TransfersUseTheProxyOfTheSettings) {
    using Kind = manager::CurlProxy::Kind;
    // Lays changes over the current settings like the helper of the other fixture, which isn't
    // available in this one.
    auto settings_with = [&](Json changes) {
        Json settings = call("get_client_settings").second;
        for (auto& [key, value] : changes.items()) settings[key] = value;
        return settings;
    };
    ASSERT_TRUE(call("set_client_settings", {{"settings", settings_with({{"proxyMode", "direct"}})}}).first);
    ASSERT_TRUE(call("win_plan_update").first);
    EXPECT_EQ(engine->transfer_proxies.back(), (manager::CurlProxy{Kind::Direct, {}}));

    ASSERT_TRUE(
        call("set_client_settings",
             {{"settings", settings_with({{"proxyMode", "custom"}, {"customProxyUrl", "http://127.0.0.1:3128"}})}})
            .first);
    ASSERT_TRUE(call("win_stage_update").first);
    // The plan's two fetches, the stage's two fetches and its download.
    ASSERT_EQ(engine->transfer_proxies.size(), 5u);
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(engine->transfer_proxies[i].kind, Kind::Url);
        EXPECT_TRUE(engine->transfer_proxies[i].url.starts_with("http://127.0.0.1:3128"));
    }

    // A proxy with credentials written into the file by hand is refused before any transfer.
    auto stored = *parse_json(read_text(settings_file()));
    stored["customProxyUrl"] = "http://me:pw@127.0.0.1:3128";
    write_text(settings_file(), stored.dump());
    engine->transfer_proxies.clear();
    auto [ok, refused] = call("win_plan_update");
    EXPECT_FALSE(ok);
    EXPECT_EQ(refused["message"], "update engine error: 代理地址不能包含用户名/密码");
    EXPECT_TRUE(engine->transfer_proxies.empty());
}

TEST_F(WindowsUpdateRoad, WithoutConfirmNothingIsStaged) {
    // The command stops before anything is staged, so there is no download folder, and before the
    // token is looked at, so the page can end the operation with it.
    auto token = begin("update");
    auto [ok, error] = perform(token, plan(), false);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error["message"], "拒绝执行：Windows 更新必须带显式 confirm");
    EXPECT_FALSE(std::filesystem::exists(manager::manager_download_cache_dir()));
    // The token was not touched: the page can still end its operation.
    EXPECT_TRUE(call("end_operation", {{"token", token}}).first);
}

// A refusal without confirmation looks at no token; each argument is read in its order; a
// chosen install folder passes the install-location rules after the source is settled and
// becomes the saved one only after a successful perform.
TEST_F(WindowsUpdateRoad, AChosenInstallRootIsCheckedAfterTheSourceAndSavedOnlyOnSuccess) {
    const auto expected = plan();
    // Builds the full argument record with a chosen folder. Tests take keys out or change them to
    // reach one check at a time.
    auto args = [&](const std::string& token, Json root) {
        return Json{{"confirm", true},
                    {"token", token},
                    {"installRoot", std::move(root)},
                    {"expected", expected},
                    {"resumeKind", "perform"}};
    };
    // The token is nonsense, yet the answer is the missing confirmation and not a stale token,
    // which shows which of the two is judged first.
    auto refused = call("win_perform_update", {{"confirm", false},
                                               {"token", "not-a-token"},
                                               {"installRoot", nullptr},
                                               {"expected", expected},
                                               {"resumeKind", "perform"}});
    EXPECT_EQ(refused.second["code"], "internal_error");
    for (const char* key : {"expected", "resumeKind"}) {
        auto missing = args("t", nullptr);
        missing.erase(key);
        EXPECT_EQ(call("win_perform_update", missing).second,
                  Json(fmt::format("invalid args `{0}` for command `win_perform_update`: command win_perform_update "
                                   "missing required key {0}",
                                   key)));
    }
    const auto before = read_text(settings_file());
    // A blank folder is a fault and doesn't mean "use the saved one"; that meaning belongs to null
    // or to a missing key. Each try begins its own operation, and the next begin works because the
    // failed perform ended the one before.
    for (const char* blank : {"", "   "}) {
        auto [ok, error] = call("win_perform_update", args(begin("update"), blank));
        EXPECT_FALSE(ok);
        EXPECT_EQ(error["code"], "internal_error");
        EXPECT_EQ(error["message"], "安装位置不能为空");
    }
    // An unusable source is said before the folder is judged.
    auto stored = *parse_json(read_text(settings_file()));
    stored["source"] = "custom";
    stored["customUrl"] = "http://my-mirror.example.org/codex";
    write_text(settings_file(), stored.dump());
    EXPECT_EQ(call("win_perform_update", args(begin("update"), "")).second["message"],
              "update engine error: 自定义源必须是 https:// 链接");
    write_text(settings_file(), before);

    const auto chosen = home.path() / "chosen" / "Codex";
    // The folder itself is acceptable, but the expectation is stale, so the perform fails after
    // checking it. The unchanged file shows that a chosen folder isn't saved on the way, only at
    // the end of a success.
    auto stale = args(begin("update"), chosen.string());
    stale["expected"]["latestVersion"] = "9.9.9.9";
    EXPECT_EQ(call("win_perform_update", stale).second["code"], "stale_expectation");
    EXPECT_EQ(read_text(settings_file()), before);

    // Without the key the saved folder stays; with it, a success saves the chosen one and
    // clears the download cache.
    auto without_key = args(begin("update"), nullptr);
    without_key.erase("installRoot");
    without_key["expected"]["packageMoniker"] = "Other";
    EXPECT_EQ(call("win_perform_update", without_key).second["code"], "stale_expectation");
    // The first perform that succeeds with a chosen folder. From here the settings carry it, so
    // later updates go to the same place without the page sending it again.
    auto [ok, report] = call("win_perform_update", args(begin("install"), chosen.string()));
    ASSERT_TRUE(ok) << report.dump();
    EXPECT_EQ(report["success"], true);
    EXPECT_EQ(manager::read_manager_settings().install_root, chosen.string());
    EXPECT_FALSE(std::filesystem::exists(manager::manager_download_cache_dir()));
}

// A perform whose job ends by throwing still gives its hold back with an outcome recorded.
TEST_F(WindowsUpdateRoad, AThrowingJobIsAnsweredAsNotJoinedAndEndsTheOperation) {
    const auto expected = plan();
    // Throws out of the download step, in the middle of the job. The command answers like any
    // failed one, the completion says that nothing had been changed, and the token is no longer
    // current, so no operation stays behind to block the next.
    engine->on_download_piece = [](std::uint64_t) { throw std::runtime_error("task panicked"); };
    auto token = begin("update");
    auto [ok, error] = perform(token, expected);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, (Json{{"code", "internal_error"}, {"message", "join: task panicked"}}));
    EXPECT_EQ(call("get_operation_completion", {{"token", token}}).second["state"], "failed-before-commit");
    EXPECT_EQ(call("end_operation", {{"token", token}}).second["message"], "操作令牌无效或已过期，请重新发起操作");
}

TEST_F(WindowsUpdateRoad, ADownloadPausedHalfWayResumesWithTheSameExpectation) {
    const auto expected = plan();
    auto token = begin("update");
    // Called after every piece with the number of bytes so far. At 2048, half of the file, it
    // looks at the snapshot from inside the running download and then asks for the pause, so the
    // commands are shown to work while the operation is busy.
    engine->on_download_piece = [&](std::uint64_t have) {
        if (have == 2048) {
            auto snapshot = call("get_operation_snapshot").second;
            EXPECT_EQ(snapshot["progress"]["downloaded"], 2048);
            EXPECT_EQ(snapshot["phase"], "downloading");
            EXPECT_EQ(call("win_pause_download", {{"operationId", token}}).second, true);
        }
    };
    // For the perform a pause looks like a cancel: the call fails with the code "cancelled". What
    // tells them apart is the paused snapshot, which holds the bytes reached and all that is
    // needed to start again.
    auto [ok, error] = perform(token, expected);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error["code"], "cancelled");
    auto paused = call("get_paused_operation_snapshot").second;
    ASSERT_TRUE(paused.is_object()) << paused.dump();
    EXPECT_EQ(paused["progress"]["downloaded"], 2048);
    std::vector<std::string> resume_keys;
    for (const auto& [key, value] : paused["resume"].items()) resume_keys.push_back(key);
    EXPECT_EQ(resume_keys, (std::vector<std::string>{"kind", "installRoot", "expectation"}));
    EXPECT_EQ(paused["resume"]["kind"], "perform");
    EXPECT_EQ(paused["resume"]["installRoot"], Json(nullptr));
    // The stored expectation isn't the record that was sent: it has a `platform` key and calls the
    // latest version `targetVersion`. The page has to translate it back when it resumes.
    EXPECT_EQ(paused["resume"]["expectation"], (Json{{"platform", "windows"},
                                                     {"currentVersion", expected["currentVersion"]},
                                                     {"targetVersion", expected["latestVersion"]},
                                                     {"packageMoniker", expected["packageMoniker"]},
                                                     {"route", expected["route"]}}));
    auto progress = events.payloads_of("win://download-progress");
    // Pieces of 1024 bytes give two reports up to the pause, and nothing is reported after it.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0]["downloaded"], 1024);
    EXPECT_EQ(progress[1]["downloaded"], 2048);
    EXPECT_FALSE(std::filesystem::exists(root));

    // The same expectation continues from the partial file (a changed one is refused, after
    // the stage, as every perform compares against a fresh look).
    engine->on_download_piece = nullptr;
    events.clear();
    auto [resumed, report] = perform(begin("update"), expected);
    ASSERT_TRUE(resumed) << report.dump();
    progress = events.payloads_of("win://download-progress");
    ASSERT_FALSE(progress.empty());
    // The first report of the resumed run is 3072, one piece beyond the 2048 already on disk; a
    // download from the start would report 1024. After the success the paused snapshot is gone.
    EXPECT_EQ(progress.front()["downloaded"], 3072); // not from the start
    EXPECT_EQ(call("get_paused_operation_snapshot").second, Json(nullptr));
    auto changed = expected;
    changed["latestVersion"] = "9.9.9.9";
    EXPECT_EQ(perform(begin("update"), changed).second["code"], "stale_expectation");
}

// A paused download resumed under the same expectation while the machine changed: the
// refusal drops the paused operation too, so the page is not offered that resume again.
TEST_F(WindowsUpdateRoad, AStaleResumeForgetsThePausedOperation) {
    const auto expected = plan();
    auto token = begin("update");
    engine->on_download_piece = [&](std::uint64_t have) {
        if (have == 2048) {
            EXPECT_EQ(call("win_pause_download", {{"operationId", token}}).second, true);
        }
    };
    EXPECT_EQ(perform(token, expected).second["code"], "cancelled");
    ASSERT_TRUE(call("get_paused_operation_snapshot").second.is_object());
    engine->on_download_piece = nullptr;
    // The install appears between the pause and the resume, while the page still holds the
    // expectation made without one. The resume fails as stale under its new token, and the paused
    // operation is dropped along with it.
    make_tree(root, "1.0.0.0");
    auto stale = begin("update");
    EXPECT_EQ(perform(stale, expected).second["code"], "stale_expectation");
    EXPECT_EQ(call("get_operation_completion", {{"token", stale}}).second["state"], "failed-before-commit");
    EXPECT_EQ(call("get_paused_operation_snapshot").second, Json(nullptr));
}

// An operation ended under the running install (the page handed its token back): the
// progress still goes out under that token, and the marks the lock refuses are logged.
TEST_F(WindowsUpdateRoad, ProgressOfAnOperationEndedMidwayStillCarriesItsToken) {
    const auto expected = plan();
    const auto token = begin("update");
    // Ends the operation with its own token while the download is still running. The job keeps
    // going to its end, so its later reports meet a lock that no longer knows the token.
    engine->on_download_piece = [&](std::uint64_t have) {
        if (have == 1024) {
            EXPECT_TRUE(call("end_operation", {{"token", token}}).first);
        }
    };
    test::TargetLogCapture log("codex_manager_core::commands");
    auto [ok, report] = perform(token, expected);
    ASSERT_TRUE(ok) << report.dump();
    const auto progress = events.payloads_of("win://download-progress");
    // All five reports arrive, before and after the operation was ended, with the same id. The
    // refused marks are logged as errors but don't stop the install, and no operation is left
    // afterwards.
    ASSERT_EQ(progress.size(), 5u);
    for (const auto& event : progress) EXPECT_EQ(event["operationId"], token) << event.dump();
    EXPECT_TRUE(log.has("error failed to record Windows operation evidence: 操作令牌无效或已过期，请重新发起操作"))
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(call("get_operation_snapshot").second, Json(nullptr));
}

// Discarding after a pause forgets the resume and the partial file alike.
TEST_F(WindowsUpdateRoad, DiscardingAPausedDownloadForgetsItsResumeAndItsPart) {
    auto token = begin("update");
    engine->on_download_piece = [&](std::uint64_t have) {
        if (have == 2048) {
            EXPECT_EQ(call("win_pause_download", {{"operationId", token}}).second, true);
        }
    };
    EXPECT_EQ(perform(token, plan()).second["code"], "cancelled");
    ASSERT_TRUE(call("get_paused_operation_snapshot").second.is_object());
    // Makes sure that a partial file is really there before the discard; otherwise its absence
    // afterwards would prove nothing. The discard answers null and removes the folder itself as
    // well.
    ASSERT_FALSE(std::filesystem::is_empty(manager::manager_download_cache_dir()));
    auto [ok, answer] = call("win_discard_download");
    ASSERT_TRUE(ok) << answer.dump();
    EXPECT_EQ(answer, Json(nullptr));
    EXPECT_EQ(call("get_paused_operation_snapshot").second, Json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(manager::manager_download_cache_dir()));
}

TEST_F(WindowsUpdateRoad, ACancelledDownloadLosesItsPartAndDiscardClearsTheCache) {
    auto token = begin("update");
    engine->on_download_piece = [&](std::uint64_t have) {
        if (have == 1024) {
            EXPECT_EQ(call("win_cancel_download", {{"operationId", token}}).second, true);
        }
    };
    auto [ok, error] = perform(token, plan());
    EXPECT_EQ(error["message"], "update engine error: download cancelled");
    // Counts what is left in the download folder. The error code variant treats a missing folder
    // as empty, so the check holds whether the folder was removed or just emptied. After a pause
    // the part would still be there; a cancel deletes it.
    std::size_t files = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(manager::manager_download_cache_dir(), ec)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 0u);
    // Cancelled: no paused snapshot; a new operation starts without the cancel standing.
    EXPECT_EQ(call("get_paused_operation_snapshot").second, Json(nullptr));
    // Discarding twice must work: the second call finds nothing to remove and still succeeds.
    EXPECT_TRUE(call("win_discard_download").first);
    EXPECT_TRUE(call("win_discard_download").first);
}

// A cancel placed once the package is down, while the flow still looks at the machine, is
// caught right before the change begins: nothing was changed, and the completion says so.
TEST_F(WindowsUpdateRoad, ACancelCaughtBeforeTheChangeEndsTheOperationBeforeCommit) {
    make_tree(root, "1.0.0.0");
    const auto expected = plan();
    const auto token = begin("update");
    // This hook runs while the road asks whether Codex is running, after the download and before
    // the commit. The phase is still "downloading" at that point, and the cancel is accepted.
    engine->on_running_check = [&] {
        EXPECT_EQ(call("get_operation_snapshot").second["phase"], "downloading");
        EXPECT_EQ(call("win_cancel_download", {{"operationId", token}}).second, true);
    };
    auto [ok, error] = perform(token, expected);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, (Json{{"code", "cancelled"}, {"message", "update engine error: download cancelled"}}));
    EXPECT_EQ(call("get_operation_completion", {{"token", token}}).second["state"], "failed-before-commit");
    // The download was complete, so there is no piece left at which the cancel could be noticed.
    // It must be caught by a last look before the change, and neither a sideload nor a portable
    // copy may have been started.
    for (const auto& step : engine->calls)
        EXPECT_FALSE(step.starts_with("sideload") || step.starts_with("install_portable")) << step;
    EXPECT_EQ(read_text(root / "version.txt"), "1.0.0.0");
}

TEST_F(WindowsUpdateRoad, TheBackgroundPreDownloadSkipsMeteredAndBusyAndNeverInstalls) {
    // Counts the downloads so far. The test compares numbers before and after, because the call
    // list is not emptied between its parts.
    auto downloads = [&] {
        return std::count_if(engine->calls.begin(), engine->calls.end(),
                             [](const std::string& c) { return c.starts_with("download_windows_package"); });
    };
    auto disabled = call("win_auto_stage_update", {{"enabled", false}, {"allowMetered", false}}).second;
    EXPECT_EQ(disabled["reason"], "disabled");
    EXPECT_EQ(disabled["notes"], Json::array({"Automatic Windows pre-download is disabled."}));
    EXPECT_EQ(disabled["capabilities"], Json(nullptr));
    EXPECT_TRUE(engine->calls.empty()); // no plan is made
    using manager::win_engine::InstallCheckState;
    // A connection known to be metered and one whose state can't be determined are both skipped,
    // with different reasons. Doubt counts against the download, since it runs in the background
    // and could cost the user money.
    const std::tuple<InstallCheckState, const char*, const char*> metered[] = {
        {InstallCheckState::Unavailable, "unavailable", "metered-network"},
        {InstallCheckState::Unknown, "unknown", "metered-unknown"}};
    for (const auto& [grade, state, reason] : metered) {
        engine->metered_network = grade;
        auto report = call("win_auto_stage_update", {{"enabled", true}, {"allowMetered", false}}).second;
        EXPECT_EQ(report["reason"], reason) << report.dump();
        EXPECT_EQ(report["attempted"], false);
        EXPECT_EQ(report["capabilities"]["meteredNetwork"]["state"], state);
    }
    EXPECT_EQ(downloads(), 0);
    // Metered downloads allowed: a metered connection stages.
    engine->metered_network = manager::win_engine::InstallCheckState::Unavailable;
    EXPECT_EQ(call("win_auto_stage_update", {{"enabled", true}, {"allowMetered", true}}).second["reason"], "staged");
    EXPECT_TRUE(call("win_discard_download").first);
    engine->metered_network = manager::win_engine::InstallCheckState::Available;
    auto token = begin("update");
    // With an operation held, the pre-download gives a normal report with "operation-busy" and no
    // command error, since skipping is fine for a background task. No capabilities are listed,
    // because the machine was not examined.
    const auto downloads_before = downloads();
    auto busy = call("win_auto_stage_update", {{"enabled", true}, {"allowMetered", false}}).second;
    EXPECT_EQ(busy, (Json{{"enabled", true},
                          {"allowMetered", false},
                          {"attempted", false},
                          {"skipped", true},
                          {"reason", "operation-busy"},
                          {"stage", nullptr},
                          {"capabilities", nullptr},
                          {"notes",
                           {"Automatic Windows pre-download was skipped because another operation is "
                            "running."}}}));
    EXPECT_EQ(downloads(), downloads_before);
    // Switched off, it takes no lock: the held operation is no obstacle, and a cancel the user
    // asked of it still stands for that operation's next download step.
    EXPECT_EQ(call("win_cancel_download", {{"operationId", token}}).second, true);
    EXPECT_EQ(call("win_auto_stage_update", {{"enabled", false}, {"allowMetered", false}}).second["reason"],
              "disabled");
    // The check fails while the cancel stands. It still does after the disabled call, which
    // therefore did not reset it. Once the operation has ended, the check passes again and the
    // next pre-download isn't stopped by an old cancel.
    EXPECT_FALSE(manager::check_download_cancelled());
    ASSERT_TRUE(call("end_operation", {{"token", token}}).first);
    EXPECT_TRUE(manager::check_download_cancelled());
    auto [ok, report] = call("win_auto_stage_update", {{"enabled", true}, {"allowMetered", false}});
    ASSERT_TRUE(ok) << report.dump();
    EXPECT_EQ(report["skipped"], false);
    EXPECT_EQ(report["attempted"], true);
    EXPECT_EQ(report["reason"], "staged");
    EXPECT_EQ(report["notes"], Json::array({"Windows package is staged and ready for user-confirmed installation."}));
    EXPECT_EQ(report["stage"]["hashVerified"], true);
    EXPECT_EQ(report["capabilities"]["recommendation"], "msix-preferred");
    EXPECT_FALSE(std::filesystem::exists(root));
    // Staging in the background may download and verify but must not install: no folder at the
    // root and no sideload among all the calls so far.
    EXPECT_TRUE(std::none_of(engine->calls.begin(), engine->calls.end(),
                             [](const std::string& c) { return c == "sideload_msix_package"; }));
    // A stage that fails is the command's error, not a report.
    EXPECT_TRUE(call("win_discard_download").first);
    // The package now has a wrong digest. Unlike being busy or metered this is no reason to skip,
    // so it comes back as an error. The staged file was discarded before, which forces a new
    // download.
    engine->corrupt_package = true;
    auto [staged, failed] = call("win_auto_stage_update", {{"enabled", true}, {"allowMetered", false}});
    EXPECT_FALSE(staged);
    EXPECT_EQ(failed["message"], "update engine error: MSIX sha256 mismatch: ffff != " + engine->release.sha256);
    EXPECT_EQ(failed["code"], "engine_error") << failed.dump();
}

TEST_F(WindowsUpdateRoad, TheBackgroundPreDownloadFetchesNothingWhenCodexIsCurrent) {
    make_tree(root, "2.0.0.0");
    ASSERT_TRUE(call("win_adopt").first);
    engine->calls.clear();
    // Metered downloads are allowed and no operation is held, so being up to date is the only
    // reason left to skip. The capabilities are present, because the plan was made before the
    // decision.
    auto [ok, report] = call("win_auto_stage_update", {{"enabled", true}, {"allowMetered", true}});
    ASSERT_TRUE(ok) << report.dump();
    EXPECT_EQ(report["reason"], "up-to-date");
    EXPECT_EQ(report["attempted"], false);
    EXPECT_EQ(report["skipped"], true);
    EXPECT_EQ(report["stage"], Json(nullptr));
    EXPECT_EQ(report["notes"], Json::array({"Windows Codex is already current; no background download needed."}));
    EXPECT_TRUE(report["capabilities"].is_object());
    // A user's stage of a current install downloads nothing either.
    auto [staged, stage] = call("win_stage_update");
    ASSERT_TRUE(staged) << stage.dump();
    EXPECT_EQ(stage["upToDate"], true);
    EXPECT_EQ(stage["stagedPath"], Json(nullptr));
    EXPECT_EQ(stage["authenticode"], Json(nullptr));
    EXPECT_EQ(stage["identity"], Json(nullptr));
    // The digest stays a text even with nothing staged: the one the checksums published.
    EXPECT_EQ(stage["sha256"], engine->release.sha256);
    EXPECT_EQ(stage["installReady"], false);
    EXPECT_EQ(stage["notes"], Json::array({"Installed Windows Codex is already current."}));
    EXPECT_TRUE(std::none_of(engine->calls.begin(), engine->calls.end(),
                             [](const std::string& c) { return c.starts_with("download_windows_package"); }));
    EXPECT_FALSE(std::filesystem::exists(manager::download_cache_dir()));
    // A size the manifest left out, with nothing downloaded to measure, is still a number.
    engine->release.content_length.reset();
    auto [unsized, current] = call("win_stage_update");
    ASSERT_TRUE(unsized) << current.dump();
    EXPECT_EQ(current["downloadSize"], 0);
}

TEST(WindowsAutoStageDecision, CurrentFirstThenTheMeteredGrade) {
    // The inputs of the decision by themselves, without an engine. `reason` null stands for going
    // ahead.
    struct Case {
        bool up_to_date, allow_metered;
        const char* metered;
        const char* reason; // nullptr: staging runs
    };
    // Being up to date wins over the connection. A state the manager doesn't know, "garbled", is
    // treated like "unknown". If metered downloads are allowed, the state is not looked at any
    // more, as the last two rows show.
    const Case cases[] = {
        {true, true, "available", "up-to-date"},
        {true, false, "unavailable", "up-to-date"},
        {false, false, "unavailable", "metered-network"},
        {false, false, "unknown", "metered-unknown"},
        {false, false, "garbled", "metered-unknown"},
        {false, false, "available", nullptr},
        {false, true, "unavailable", nullptr},
        {false, true, "unknown", nullptr},
    };
    for (const auto& c : cases) {
        auto skip = manager::auto_stage_skip(c.up_to_date, c.allow_metered, c.metered);
        if (!c.reason) {
            EXPECT_FALSE(skip) << c.metered << " " << c.allow_metered;
            continue;
        }
        ASSERT_TRUE(skip) << c.reason;
        EXPECT_EQ(skip->reason, c.reason);
    }
    EXPECT_EQ(manager::auto_stage_skip(false, false, "unknown")->note,
              "Automatic Windows pre-download was skipped because metered-network status could not be determined.");
    EXPECT_EQ(manager::auto_stage_skip(false, false, "unavailable")->note,
              "Automatic Windows pre-download was skipped because the current network is metered.");
}

TEST_F(WindowsUpdateRoad, EachSavedSourceNamesItsOwnAddresses) {
    // Saves through the command, so every address in the table has also passed the rules of the
    // save. The changes pile up from row to row; the rows that need a custom address set it
    // themselves.
    auto save = [&](Json changes) {
        Json settings = call("get_client_settings").second;
        for (auto& [key, value] : changes.items()) settings[key] = value;
        auto [ok, saved] = call("set_client_settings", {{"settings", settings}});
        ASSERT_TRUE(ok) << saved.dump();
    };
    const std::string mirror = std::string(manager::kDefaultMirrorBase);
    // In the last row the port 443, the path of the manifest and the final slash are all removed
    // from the saved address, since the manager adds its own paths. Both custom rows must
    // therefore lead to the same base.
    const std::pair<Json, std::string> cases[] = {
        {{{"source", "auto"}}, mirror},
        {{{"source", "mirror"}}, mirror},
        {{{"source", "official"}}, mirror}, // serves no Windows packages
        {{{"source", "custom"}, {"customUrl", "https://my-mirror.example.org/codex"}},
         "https://my-mirror.example.org/codex"},
        {{{"source", "custom"}, {"customUrl", "https://my-mirror.example.org:443/codex/latest/manifest/"}},
         "https://my-mirror.example.org/codex"},
    };
    for (const auto& [changes, base] : cases) {
        save(changes);
        auto [ok, plan] = call("win_plan_update");
        ASSERT_TRUE(ok) << plan.dump();
        EXPECT_EQ(plan["manifestUrl"], base + "/latest/manifest") << changes.dump();
        EXPECT_EQ(plan["checksumsUrl"], base + "/latest/checksums") << changes.dump();
        EXPECT_EQ(plan["packageUrl"], base + "/latest/win-x64") << changes.dump();
        // The plan makes two fetches, the manifest and then the checksums, so the checksums are
        // the last call.
        EXPECT_EQ(engine->calls.back(), "fetch_windows_text " + base + "/latest/checksums");
    }
    // Staging fetches and downloads from the custom source too; on request it announces no progress.
    engine->calls.clear();
    const auto announced = events.payloads_of("win://download-progress").size();
    auto [staged, stage] = call("win_stage_update");
    ASSERT_TRUE(staged) << stage.dump();
    // The source of the last row is still saved. The order is manifest, checksums, package, and
    // all three go to the custom address; a download that went back to the default mirror would be
    // seen in the third call.
    EXPECT_EQ(engine->calls[0], "fetch_windows_text https://my-mirror.example.org/codex/latest/manifest");
    EXPECT_EQ(engine->calls[1], "fetch_windows_text https://my-mirror.example.org/codex/latest/checksums");
    EXPECT_EQ(engine->calls[2], "download_windows_package https://my-mirror.example.org/codex/latest/win-x64");
    EXPECT_EQ(events.payloads_of("win://download-progress").size(), announced);
}

// Staging on request holds the "update" guard for its whole run and keeps its progress to
// itself: no event, nothing recorded on the operation, no phase moved.
TEST_F(WindowsUpdateRoad, StagingOnRequestHoldsTheLockAndReportsNoProgress) {
    std::vector<Json> seen;
    // Looks from inside the download: another begin is refused because of "update", although the
    // page did not start an operation. The snapshots are collected and judged afterwards.
    engine->on_download_piece = [&](std::uint64_t) {
        seen.push_back(call("get_operation_snapshot").second);
        EXPECT_EQ(call("begin_operation", {{"kind", "install"}}).second["message"],
                  "已有操作正在进行（update），请等待完成后再试");
    };
    auto [ok, stage] = call("win_stage_update");
    ASSERT_TRUE(ok) << stage.dump();
    EXPECT_EQ(stage["installReady"], true);
    ASSERT_FALSE(seen.empty());
    // The operation shows neither progress nor a new phase, so the page doesn't mistake it for an
    // install under way. An empty list would pass the loop without a check, which is why it is
    // ruled out before.
    for (const auto& snapshot : seen) {
        EXPECT_EQ(snapshot["kind"], "update");
        EXPECT_EQ(snapshot["phase"], "preparing");
        EXPECT_EQ(snapshot["progress"], Json(nullptr));
    }
    EXPECT_TRUE(events.payloads_of("win://download-progress").empty());
    EXPECT_EQ(call("get_operation_snapshot").second, Json(nullptr));
    // Another operation held: refused at once, never a busy report.
    engine->on_download_piece = nullptr;
    // Where the background pre-download answers with a skipped report, the stage asked for by the
    // user fails with "operation_busy", so the user learns that nothing happened.
    auto token = begin("uninstall");
    EXPECT_EQ(call("win_stage_update").second,
              (Json{{"code", "operation_busy"}, {"message", "已有操作正在进行（uninstall），请等待完成后再试"}}));
    ASSERT_TRUE(call("end_operation", {{"token", token}}).first);
}

TEST_F(WindowsUpdateRoad, AnUnusableCustomSourceIsNeverContacted) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://my-mirror.example.org/codex", "自定义源必须是 https:// 链接"},
        {"https://me:pw@my-mirror.example.org/codex", "自定义源不能包含用户名/密码"},
        {"https://192.168.1.20/codex", "自定义源不能使用本机 / 内网地址"},
        {"https://nas.local/codex", "自定义源不能使用本机 / 内网地址"},
        {"https://93.184.216.34/codex", "自定义源不能直接使用 IP 地址，请用域名"},
    };
    for (const auto& [url, message] : cases) {
        // Written by hand: the settings command refuses these before they are stored.
        auto stored = *parse_json(read_text(settings_file()));
        // The same address is tried with plan, stage, pre-download and perform. Each of them has
        // to resolve the source itself, since a file changed by hand didn't go through the save
        // command.
        stored["source"] = "custom";
        stored["customUrl"] = url;
        write_text(settings_file(), stored.dump());
        const std::string expected = std::string("update engine error: ") + message;
        EXPECT_EQ(call("win_plan_update").second["message"], expected) << url;
        EXPECT_EQ(call("win_stage_update").second["message"], expected) << url;
        // Resolved even though nothing would be downloaded.
        EXPECT_EQ(call("win_auto_stage_update", {{"enabled", false}, {"allowMetered", false}}).second["message"],
                  expected)
            << url;
        // The expectation is written out, because no plan can be made with this source. The
        // perform gives the same message as the others, so the source is judged before the
        // expectation is compared.
        auto token = begin("update");
        EXPECT_EQ(perform(token, Json{{"currentVersion", nullptr},
                                      {"latestVersion", "2.0.0.0"},
                                      {"packageMoniker", "OpenAI.Codex_2.0.0.0_x64"},
                                      {"route", "msix-sideload"}})
                      .second["message"],
                  expected)
            << url;
    }
    // Over all addresses and commands the engine was not asked for anything and no transfer was
    // set up.
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_TRUE(engine->transfer_proxies.empty());
}

TEST_F(WindowsUpdateRoad, ThePortableModeIsWarnedAndTheStageChecksSizeAndSigner) {
    auto settings = manager::read_manager_settings();
    settings.windows_install_mode = "portable";
    ASSERT_TRUE(manager::save_manager_settings(settings));
    auto [planned, plan] = call("win_plan_update");
    ASSERT_TRUE(planned) << plan.dump();
    EXPECT_EQ(plan["plan"]["route"], "portable-fallback");
    // The user's choice is told as the last warning. In the package mode the list holds just the
    // general remark about the certificate, so the two modes can be told apart in the plan.
    EXPECT_EQ(plan["plan"]["warnings"].back(),
              "User selected the portable Windows install mode; MSIX sideload will be skipped.");
    settings.windows_install_mode = "msix";
    ASSERT_TRUE(manager::save_manager_settings(settings));
    EXPECT_EQ(call("win_plan_update").second["plan"]["warnings"],
              Json::array({"Certificate trust is verified after the MSIX is staged."}));

    // `downloads` says whether the fault is found before or after the package is fetched, which
    // decides both the number of downloads and what is left in the cache.
    struct Case {
        const char* message;
        std::function<void(manager::FakeWindowsEngine&)> script;
        bool downloads;
    };
    // The size is checked twice: the declared one against the limit before the download, and the
    // real one against the declared one after it. 2147483649 is one byte over and stops the stage
    // at once, while 2147483648 is accepted and fails only at the comparison with the 4096 bytes
    // that came.
    const Case cases[] = {
        {"update engine error: MSIX content length 2147483649 exceeds 2147483648 byte limit",
         [](auto& e) { e.release.content_length = 2147483649ULL; }, false},
        // The limit itself passes the declared check; the file then differs from the declaration.
        {"update engine error: MSIX size mismatch: 4096 != 2147483648",
         [](auto& e) {
             e.release.content_length = 2147483648ULL;
             e.served_bytes = 4096;
         },
         true},
        {"update engine error: MSIX size mismatch: 4000 != 4096", [](auto& e) { e.served_bytes = 4000; }, true},
        // A declared size of 0 is compared like any other: only an absent one is not.
        {"update engine error: MSIX size mismatch: 4096 != 0",
         [](auto& e) {
             e.release.content_length = 0;
             e.served_bytes = 4096;
         },
         true},
        // What the download left is no file to measure: the cause carries its OS code.
        {"update engine error: read staged MSIX metadata: Is a directory (os error 21)",
         [](auto& e) {
             e.on_download_piece = [](std::uint64_t have) {
                 if (have < 4096) return;
                 std::error_code ec;
                 for (const auto& entry : std::filesystem::directory_iterator(manager::download_cache_dir(), ec))
                     if (entry.path().extension() == ".part") {
                         std::filesystem::remove(entry.path(), ec);
                         std::filesystem::create_directory(entry.path(), ec);
                     }
             };
         },
         true},
        {"update engine error: MSIX Authenticode verification failed: status=NotSigned, subject=",
         [](auto& e) { e.signature_status = "NotSigned"; }, true},
        {"update engine error: MSIX sha256 mismatch: ffff != "
         "ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34",
         [](auto& e) { e.corrupt_package = true; }, true},
        // Another package than Codex is refused by the plan, before anything is downloaded.
        {"update engine error: Windows manifest package identity OpenAI.CodexBeta does not match OpenAI.Codex",
         [](auto& e) { e.release.package_identity = "OpenAI.CodexBeta"; }, false},
        {"update engine error: MSIX identity OpenAI.Codex.Preview does not match manifest package identity "
         "OpenAI.Codex",
         [](auto& e) {
             e.release.package_identity = "OpenAI.Codex";
             e.identity_name = "OpenAI.Codex.Preview";
         },
         true},
        {"update engine error: curl failed for host=mirror exit=6: stderr=''",
         [](auto& e) { e.text_error = "curl failed for host=mirror exit=6: stderr=''"; }, false},
    };
    for (const auto& c : cases) {
        *engine = manager::FakeWindowsEngine{};
        c.script(*engine);
        // The package identity is checked twice as well: the name in the manifest already in the
        // plan, the name inside the package after the download. The row's message tells which of
        // the two applied.
        auto [ok, error] = call("win_stage_update");
        ASSERT_FALSE(ok) << c.message;
        EXPECT_EQ(error["message"], c.message);
        EXPECT_EQ(std::count_if(engine->calls.begin(), engine->calls.end(),
                                [](const std::string& call) { return call.starts_with("download_windows_package"); }),
                  c.downloads ? 1 : 0)
            << c.message;
        // A refused download stays in the cache: the next stage's digest check keeps it only while
        // it hashes to the published digest, and a discard removes it.
        std::error_code ec;
        // Without a download the folder may not exist at all, and asking whether it is empty then
        // sets the error code. The `|| ec` counts that as empty.
        const bool empty = std::filesystem::is_empty(manager::download_cache_dir(), ec) || ec;
        EXPECT_EQ(empty, !c.downloads) << c.message;
        if (!c.downloads) continue;
        *engine = manager::FakeWindowsEngine{};
        // A stage with an unchanged fake follows each failed one, with the earlier file still in
        // the cache. It must succeed, whether it reuses the file or has to fetch it again.
        ASSERT_TRUE(call("win_stage_update").first) << c.message;
        const auto downloads = std::count_if(engine->calls.begin(), engine->calls.end(), [](const std::string& call) {
            return call.starts_with("download_windows_package");
        });
        // Only the short file and the folder no longer hash right (the fake's digest follows the
        // size).
        const std::string_view message(c.message);
        // The two rows are recognised by their message. For the others the file on disk is good
        // and only what was said about it was scripted, so the second stage uses it without a
        // download.
        const bool replaced = message.find("4000 != 4096") != std::string_view::npos ||
                              message.find("read staged MSIX metadata") != std::string_view::npos;
        EXPECT_EQ(downloads, replaced ? 1 : 0) << c.message;
        ASSERT_TRUE(call("win_discard_download").first);
        EXPECT_TRUE(std::filesystem::is_empty(manager::download_cache_dir(), ec) || ec) << c.message;
    }
    // The classification looks at the text itself: an engine error with these words gets the code
    // "signature" and not the general "engine_error".
    EXPECT_EQ(manager::to_manager_command_error(
                  manager::ManagerError::engine("MSIX Authenticode verification failed: status=NotSigned, subject="))
                  .code,
              "signature");
}

// A manifest may leave the package's size out: the plan says it is unknown instead of empty,
// and the stage takes whatever size the download has.
TEST_F(WindowsUpdateRoad, AnUndeclaredPackageSizeIsUnknownNotZero) {
    *engine = manager::FakeWindowsEngine{};
    engine->release.content_length.reset();
    engine->served_bytes = 4096;
    auto [planned, plan] = call("win_plan_update");
    ASSERT_TRUE(planned) << plan.dump();
    std::vector<std::string> keys;
    for (const auto& [key, value] : plan.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"manifestUrl", "checksumsUrl", "packageUrl", "release", "capabilities",
                                              "plan"}));
    // The size is null in the release and in the plan, so the page can show it as unknown. In the
    // stage's report it is 4096, measured on the file, since by then there is one.
    EXPECT_EQ(plan["release"]["contentLength"], Json(nullptr));
    EXPECT_EQ(plan["plan"]["downloadSize"], Json(nullptr));
    auto [staged, stage] = call("win_stage_update");
    ASSERT_TRUE(staged) << stage.dump();
    keys.clear();
    for (const auto& [key, value] : stage.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"upToDate", "route", "latestVersion", "packageMoniker", "downloadSize",
                                              "stagedPath", "sha256", "hashVerified", "authenticode", "identity",
                                              "identityVerified", "installReady", "portableFallbackReady", "notes"}));
    EXPECT_EQ(stage["downloadSize"], 4096);
    EXPECT_EQ(stage["hashVerified"], true);
}

TEST_F(WindowsUpdateRoad, AStagedPackageIsReusedAndStillReportsItsFullSize) {
    *engine = manager::FakeWindowsEngine{};
    auto [ok, first] = call("win_stage_update");
    ASSERT_TRUE(ok) << first.dump();
    // The plan's warnings, then the stage's own note.
    EXPECT_EQ(first["notes"],
              Json::array({"Certificate trust is verified after the MSIX is staged.",
                           "MSIX is staged and verified; install execution will sideload first and fall back "
                           "transparently to the portable path if sideloading fails."}));
    const auto package_url = std::string(manager::kDefaultMirrorBase) + "/latest/win-x64";
    // The file name is derived from the address and the package, and the expected path is built
    // with the same function. A package from another source, or another version, therefore can't
    // be taken for this one.
    EXPECT_EQ(first["stagedPath"], (manager::download_cache_dir() /
                                    manager::download_cache_file_name(package_url, "OpenAI.Codex_2.0.0.0_x64.msix"))
                                       .string());
    // Staging on request downloads without a word to the page.
    EXPECT_TRUE(events.payloads_of("win://download-progress").empty());
    engine->calls.clear();
    auto [again, second] = call("win_stage_update");
    ASSERT_TRUE(again) << second.dump();
    EXPECT_EQ(second["stagedPath"], first["stagedPath"]);
    EXPECT_TRUE(std::none_of(engine->calls.begin(), engine->calls.end(),
                             [](const std::string& c) { return c.starts_with("download_windows_package"); }));
    // The perform stages again, reuses the file and still reports its full size, once, under the
    // page's operation.
    engine->calls.clear();
    const auto token = begin("update");
    auto [performed, report] = perform(token, plan());
    ASSERT_TRUE(performed) << report.dump();
    // The perform found the staged file and downloaded nothing. The page still needs a finished
    // progress bar, so one report with 4096 of 4096 is sent, under the token of the perform and
    // not of the earlier stage.
    EXPECT_TRUE(std::none_of(engine->calls.begin(), engine->calls.end(),
                             [](const std::string& c) { return c.starts_with("download_windows_package"); }));
    auto progress = events.payloads_of("win://download-progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]["downloaded"], 4096);
    EXPECT_EQ(progress[0]["total"], 4096);
    EXPECT_EQ(progress[0]["operationId"], token);
}

// Support reads a failed or surprising update from the log alone: the mode asked for, the route
// and what the probe recommended, whether a package was verified, and why a stage failed.
TEST_F(WindowsUpdateRoad, PlanAndStageTellTheirCourseInTheLog) {
    // Keeps just the lines about the plan, the stage and the chosen mode. Other messages of the
    // same log target may come and go without breaking the comparison.
    const auto course = [](const test::TargetLogCapture& log) {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.find(" Windows plan ") != std::string::npos || line.find(" Windows stage ") != std::string::npos ||
                line.find(" Windows user selected") != std::string::npos)
                out.push_back(line);
        return out;
    };
    // The stage announces itself first and then the plan it makes, so these three lines open the
    // successful rows. They are put together here because the order is the point of the test.
    const std::string start = "info Windows stage start install_mode=msix";
    const std::string planning = "info Windows plan start install_mode=msix";
    const std::string planned = "info Windows plan complete route=msix-sideload capabilities=msix-preferred";
    struct Case {
        const char* name;
        std::function<void(manager::FakeWindowsEngine&)> script;
        bool staged;
        std::vector<std::string> lines;
    };
    // A current install ends with `verified=false`, as no package was checked, though the stage
    // succeeded. In the refused row the failure is logged with the full error. In the last row the
    // plan has already failed, so its completion is missing too.
    const Case cases[] = {
        {"verified",
         [](auto&) {},
         true,
         {start, planning, planned,
          "info Windows stage complete route=msix-sideload verified=true portable_fallback_ready=true"}},
        {"current",
         [&](auto& e) {
             e.registered_msix = manager::InstalledWindowsCodex{
                 (home.path() / "msix").string(), "2.0.0.0", "x64", "msix", std::nullopt, std::nullopt};
         },
         true,
         {start, planning, planned,
          "info Windows stage complete route=msix-sideload verified=false portable_fallback_ready=true"}},
        {"refused",
         [](auto& e) { e.corrupt_package = true; },
         false,
         {start, planning, planned,
          "error Windows stage failed error=update engine error: MSIX sha256 mismatch: ffff != "
          "ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34"}},
        // A failed plan is the stage's failure and is not told a second time as a stage failure.
        {"no source",
         [](auto& e) { e.text_error = "curl failed for host=mirror exit=6: stderr=''"; },
         false,
         {start, planning}},
    };
    for (const auto& c : cases) {
        *engine = manager::FakeWindowsEngine{};
        c.script(*engine);
        // A new capture per row, so that `lines` starts empty each time. Discarding at the end
        // forces the next row to stage from nothing.
        test::TargetLogCapture log("codex_manager_core::app::win_update");
        auto [ok, answer] = call("win_stage_update");
        EXPECT_EQ(ok, c.staged) << c.name << ": " << answer.dump();
        EXPECT_EQ(course(log), c.lines) << c.name;
        ASSERT_TRUE(call("win_discard_download").first);
    }
    // The portable mode is said before the plan's route, which it decides.
    auto settings = manager::read_manager_settings();
    settings.windows_install_mode = "portable";
    ASSERT_TRUE(manager::save_manager_settings(settings));
    *engine = manager::FakeWindowsEngine{};
    test::TargetLogCapture log("codex_manager_core::app::win_update");
    ASSERT_TRUE(call("win_plan_update").first);
    EXPECT_EQ(course(log), (std::vector<std::string>{
                               "info Windows plan start install_mode=portable",
                               "info Windows user selected portable; skipping MSIX sideload",
                               "info Windows plan complete route=portable-fallback capabilities=msix-preferred"}));
}

} // namespace
} // namespace quvix

namespace quvix {
namespace {

TEST_F(WindowsUpdateRoad, APolicyTransactionCutOffByAKillIsPutBackAtTheNextStart) {
    // A child process opens the transaction and is killed in the middle of it, which can't be
    // staged inside the test process without ending the test as well. It is given the same data
    // folder, so what it leaves behind is found here.
    test::ChildProcess child(
        {test::desktop_manager_child_path().string(), "msix-policy", data.string(), "OpenAI.Codex_2.0.0.0_x64"});
    ASSERT_TRUE(child.started());
    child.close_stdin();
    const int status = child.wait();
    // The child must have died from SIGKILL. If it had ended normally or failed to start its work,
    // there would be no transaction cut off and the checks below would test nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // While it is pending no deployment may open another one.
    EXPECT_EQ(manager::begin_msix_policy_transaction("OpenAI.Codex_3", false, true).error().display(),
              "仍有上一次 MSIX 安装策略等待恢复，请重启管理器后再试");
    std::vector<std::string> scripts;
    manager::set_powershell_runner([&](std::string_view script) {
        scripts.emplace_back(script);
        return manager::PowerShellRun{};
    });
    // Nothing registered: the deployment is not proven, so the previous policy comes back.
    auto summary = manager::recover_msix_policy_transactions(engine);
    // The script puts `$null` into the user's environment, which removes the variable, as it was
    // before the transaction. The pending file has gone with it, so a new transaction can be
    // opened where the begin above was refused.
    EXPECT_EQ(summary.rolled_back, 1u);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], "[Environment]::SetEnvironmentVariable('CODEX_SPARKLE_ENABLED',$null,'User')");
    EXPECT_TRUE(manager::begin_msix_policy_transaction("OpenAI.Codex_3", false, true));
}

// A record that holds no transaction can never be settled; left under its name it would refuse
// every later begin, restart or not. It is kept beside it under a name no begin counts, never
// over one already there, while a record that cannot be read now waits for the next start.
TEST(MsixPolicyTransactions, ARecordHoldingNoTransactionIsSetAsideAtStart) {
    test::TempHome home;
    manager::testing::reset_manager_setup();
    manager::set_manager_data_dir(home.path() / "desktop-clients");
    const auto dir = home.path() / "desktop-clients" / "msix-policy-transactions";
    // The rows are three ways of holding no transaction: cut-off text, valid JSON without the
    // transition, and a complete record whose id doesn't belong to its file name. All bytes are
    // kept for comparison after the records have been set aside.
    const std::vector<std::pair<std::string, std::string>> invalid = {
        {"torn.json", "{\"schemaVersion\": 1, \"id\""},
        {"partial.json", "{\"id\": \"x\", \"targetPackageFullName\": \"OpenAI.Codex_1\"}"},
        // Settling it would remove "../settings.json", outside the folder, and leave this one.
        {"copied.json", "{\"id\": \"../settings\", \"targetPackageFullName\": \"OpenAI.Codex_1\", "
                        "\"transition\": {\"previousDisabled\": false, \"requestedDisabled\": true}}"},
    };
    for (const auto& [name, bytes] : invalid) write_text(dir / name, bytes);
    // The name that "partial.json" would be moved to is already taken, so the move has to choose
    // another. The older file must keep its word "earlier" and the new one gets the ending "-2".
    write_text(dir / "partial.json.invalid", "earlier");
    // The file the third record's id points to. It lies outside the folder of the transactions and
    // has to be unchanged at the end.
    write_text(dir.parent_path() / "settings.json", "{}");
    std::vector<std::string> scripts;
    manager::set_powershell_runner([&](std::string_view script) {
        scripts.emplace_back(script);
        return manager::PowerShellRun{};
    });
    test::TargetLogCapture log("codex_manager_core::app::msix_policy_tx");
    // No engine is passed, as nothing needs to be asked about records that can't be read. All
    // three are counted as scanned and as failed, and no script runs.
    auto summary = manager::recover_msix_policy_transactions(nullptr);
    EXPECT_EQ(summary.scanned, 3u);
    EXPECT_EQ(summary.failed, 3u);
    EXPECT_TRUE(scripts.empty()) << "no policy is applied from a record that holds none";
    EXPECT_EQ(read_text(dir / "torn.json.invalid"), invalid[0].second);
    EXPECT_EQ(read_text(dir / "partial.json.invalid"), "earlier");
    EXPECT_EQ(read_text(dir / "partial.json.invalid-2"), invalid[1].second);
    EXPECT_EQ(read_text(dir / "copied.json.invalid"), invalid[2].second);
    EXPECT_EQ(read_text(dir.parent_path() / "settings.json"), "{}");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_TRUE(line.starts_with("error MSIX policy transaction recovery failed path=")) << line;
        EXPECT_NE(line.find("error=invalid record ("), std::string::npos) << line;
        EXPECT_NE(line.find("); moved aside to "), std::string::npos) << line;
    }
    // A begin is refused while a transaction is pending, so its success shows that the files set
    // aside are no longer counted. The new transaction is rolled back right away, and the empty
    // answer means that nothing is left to warn about.
    auto guard = manager::begin_msix_policy_transaction("OpenAI.Codex_1", false, true);
    ASSERT_TRUE(guard) << guard.error().display();
    EXPECT_TRUE(manager::roll_back_msix_policy_transaction(*guard).empty());

    // Bytes that cannot be read now are no proof of a broken record: they stay for the next start.
    std::filesystem::create_directories(dir / "held.json");
    // A folder with the name of a record can't be read as a file on any attempt, which stands for
    // a record that is unreadable at the moment. It counts as failed but isn't moved, unlike the
    // records that were read and found broken.
    summary = manager::recover_msix_policy_transactions(nullptr);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "held.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "held.json.invalid"));
    manager::set_powershell_runner(nullptr);
    manager::testing::reset_manager_setup();
}

// A newer manager may keep keys of its own in the record: whatever they hold, the record is
// still this manager's to settle, not one set aside as broken.
TEST(MsixPolicyTransactions, KeysThisManagerDoesNotKnowDoNotBreakARecord) {
    test::TempHome home;
    manager::testing::reset_manager_setup();
    manager::set_manager_data_dir(home.path() / "desktop-clients");
    const auto dir = home.path() / "desktop-clients" / "msix-policy-transactions";
    // The unknown keys hold values that are awkward to read: a number too large for a double and
    // half of a surrogate pair. A reader that converted the whole text strictly would fail on
    // them, although the keys it needs are all in order.
    write_text(dir / "later.json", "{\"id\": \"later\", \"targetPackageFullName\": \"OpenAI.Codex_1\", "
                                   "\"transition\": {\"previousDisabled\": false, \"requestedDisabled\": true}, "
                                   "\"newerCount\": 1e999, \"newerNote\": \"\\udc00\"}");
    manager::set_powershell_runner([](std::string_view) { return manager::PowerShellRun{}; });
    auto summary = manager::recover_msix_policy_transactions(nullptr);
    EXPECT_EQ(summary.scanned, 1u);
    // Scanned and not failed: the transaction was settled. It is not set aside either, so an older
    // manager started after a newer one doesn't lose a policy change.
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "later.json.invalid"));
    manager::set_powershell_runner(nullptr);
    manager::testing::reset_manager_setup();
}

TEST_F(WindowsUpdateRoad, ASideloadCarryingAPolicyChangeSettlesItsTransaction) {
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
    auto settings = manager::read_manager_settings();
    settings.disable_codex_self_updates = true;
    ASSERT_TRUE(manager::save_manager_settings(settings));
    manager::set_powershell_runner([](std::string_view) { return manager::PowerShellRun{}; });
    auto [ok, report] = perform(begin("install"), plan());
    ASSERT_TRUE(ok) << report.dump();
    // The success of the sideload commits the change: the variable has the requested value, and
    // the folder of the transactions holds nothing more. The unset at the start and end keeps this
    // process-wide variable from reaching other tests.
    EXPECT_EQ(platform::env_var_lossy("CODEX_SPARKLE_ENABLED"), "false");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(data / "msix-policy-transactions", ec));
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
}

TEST(MsixPolicyTransactions, TargetsMustBeCodexPackages) {
    test::TempHome home;
    manager::testing::reset_manager_setup();
    manager::set_manager_data_dir(home.path() / "desktop-clients");
    // Refused are an empty name, the bare package name without the "_" part, one that is too long,
    // and another application's package. The lower-case spelling is not the fault in the second
    // and third, as letter case is ignored when names are compared elsewhere.
    for (const std::string& bad :
         std::vector<std::string>{"", "openai.codex", "openai.codex_" + std::string(500, 'a'), "Other.App_1"})
        EXPECT_EQ(manager::begin_msix_policy_transaction(bad, false, true).error().display(),
                  "MSIX 策略事务的目标包身份无效")
            << bad;
    // The extension is in capital letters, so this file doesn't count as a pending transaction,
    // and the begin after it succeeds. That name also has blanks around it, which are accepted.
    write_text(home.path() / "desktop-clients" / "msix-policy-transactions" / "x.JSON", "{}");
    auto guard = manager::begin_msix_policy_transaction("  OpenAI.Codex_1.0  ", true, false);
    ASSERT_TRUE(guard);
    manager::set_powershell_runner([](std::string_view) { return manager::PowerShellRun{}; });
    // Committing the same transaction twice gives no warning either time, so a caller that isn't
    // sure whether it was settled may do it again.
    EXPECT_TRUE(manager::commit_msix_policy_transaction(*guard).empty());
    EXPECT_TRUE(manager::commit_msix_policy_transaction(*guard).empty());
    manager::set_powershell_runner(nullptr);
    manager::testing::reset_manager_setup();
}

} // namespace
} // namespace quvix
