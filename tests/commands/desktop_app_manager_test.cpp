// The manager's commands through the dispatcher on a throwaway home: settings, health and
// restore, the operation tokens, the platform rule (this Linux host answers every win_* and
// mac_* command with unsupported_platform) and the argument faults.

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "services/desktop_app_manager/manager_fixture.h"
#include "support/command_call.h"

namespace quvix {
namespace {

namespace manager = services::desktop_app_manager;
using test::read_text;
using test::write_text;

class ManagerCommands : public test::ManagerDataDir {
  protected:
    NullEventSink events;
    Application app{events, 1, 1};
    CommandTable table = build_command_table();
    std::shared_ptr<manager::ManagerState> state;

    void SetUp() override {
        ManagerDataDir::SetUp();
        state = manager::build_manager_state();
        app.manage(state);
    }
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(table, app, name, std::move(args));
    }
    // The {code, message} of a failed call.
    std::pair<std::string, std::string> failure(const std::string& name, Json args = Json::object()) {
        auto [ok, value] = call(name, std::move(args));
        EXPECT_FALSE(ok) << name << " " << value.dump();
        if (!value.is_object()) return {"<not a record>", value.dump()};
        return {value.value("code", ""), value.value("message", "")};
    }
    Json settings_with(Json changes) {
        auto [ok, settings] = call("get_client_settings");
        EXPECT_TRUE(ok);
        for (auto& [key, value] : changes.items()) settings[key] = value;
        return settings;
    }
};

TEST_F(ManagerCommands, SettingsAreSavedValidatedAndRefusedWhileAnOperationRuns) {
    auto [ok, saved] =
        call("set_client_settings",
             {{"settings",
               settings_with({{"periodicCheckIntervalSeconds", 5}, {"proxyMode", "custom"}, {"customProxyUrl", ""}})}});
    ASSERT_TRUE(ok) << saved.dump();
    EXPECT_EQ(saved["periodicCheckIntervalSeconds"], 60);
    EXPECT_EQ(saved["proxyMode"], "system");
    EXPECT_EQ(parse_json(read_text(settings_file()))->at("periodicCheckIntervalSeconds"), 60);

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
    const auto before = read_text(settings_file());
    for (const auto& b : bad) {
        auto [code, message] = failure("set_client_settings", {{"settings", settings_with(b.changes)}});
        EXPECT_EQ(code, b.code) << b.changes.dump();
        EXPECT_EQ(message, b.message) << b.changes.dump();
    }
    // Wrong types and unknown names are argument faults: the shell's text, nothing written.
    for (Json changes : {Json{{"askBefore", "yes"}}, Json{{"source", "beta"}}, Json{{"skinGroups", "x"}}}) {
        auto [ok2, value] = call("set_client_settings", {{"settings", settings_with(changes)}});
        EXPECT_FALSE(ok2);
        ASSERT_TRUE(value.is_string()) << value.dump();
        EXPECT_TRUE(value.get<std::string>().starts_with("invalid args `settings` for command `set_client_settings`: "))
            << value.dump();
    }
    EXPECT_EQ(read_text(settings_file()), before);

    auto [began, token] = call("begin_operation", {{"kind", "update"}});
    ASSERT_TRUE(began);
    auto [code, message] = failure("set_client_settings", {{"settings", settings_with({{"askBefore", false}})}});
    EXPECT_EQ(code, "operation_busy");
    EXPECT_EQ(message, "已有操作正在进行（update），请等待完成后再试");
    EXPECT_EQ(read_text(settings_file()), before);
    EXPECT_TRUE(call("end_operation", {{"token", token}}).first);
}

TEST_F(ManagerCommands, HealthReportsARecoveryAndRestoreBringsTheBackupBack) {
    ASSERT_TRUE(
        call("set_client_settings", {{"settings", settings_with({{"periodicCheckIntervalSeconds", 120}})}}).first);
    ASSERT_TRUE(
        call("set_client_settings", {{"settings", settings_with({{"periodicCheckIntervalSeconds", 300}})}}).first);
    write_text(settings_file(), "{ broken");
    auto [ok, health] = call("get_config_health");
    ASSERT_TRUE(ok);
    EXPECT_EQ(health["settingsStatus"], "recovered");
    EXPECT_EQ(health["detail"], "settings.json 已从 .bak 备份恢复");
    EXPECT_EQ(health["settingsBackupAvailable"], true);
    EXPECT_EQ(call("get_client_settings").second["periodicCheckIntervalSeconds"], 120);
    EXPECT_EQ(failure("get_settings_strict"),
              std::make_pair(std::string("internal_error"),
                             std::string("无法可靠读取自动更新设置：settings.json 已从 .bak 备份恢复")));

    auto [restored, after] = call("restore_config_backup", {{"which", "settings"}});
    ASSERT_TRUE(restored) << after.dump();
    EXPECT_EQ(after["settingsStatus"], "ok");
    EXPECT_EQ(after["settingsBackupAvailable"], false);
    EXPECT_EQ(call("get_settings_strict").second["periodicCheckIntervalSeconds"], 120);

    EXPECT_EQ(failure("restore_config_backup", {{"which", "Settings"}}).second,
              "配置类型必须是 settings 或 provenance");
    EXPECT_EQ(failure("restore_config_backup", {{"which", "provenance"}}).second, "找不到 provenance 的 .bak 备份");
    // Both unusable: defaults, and the health says so.
    write_text(settings_file(), "[");
    write_text(data / "settings.json.bak", "[");
    EXPECT_EQ(call("get_config_health").second["settingsStatus"], "corrupt");
    EXPECT_EQ(failure("restore_config_backup", {{"which", "settings"}}).second,
              "已从 .bak 还原 settings，但重新读取仍判定为损坏");
}

TEST_F(ManagerCommands, OperationTokensBeginEndAndAreCheckedOnEveryUse) {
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
    EXPECT_EQ(call("get_operation_completion", {{"token", token}}).second, Json(nullptr));
    EXPECT_EQ(call("get_paused_operation_snapshot").second, Json(nullptr));

    // A destructive retry: confirm first, then the token, then the token must be current.
    Json purge = {{"actions", {"purge_user_data"}}, {"path", nullptr}, {"purgeUserData", true}};
    EXPECT_EQ(failure("retry_ancillary", {{"request", purge}, {"confirm", false}}).second,
              "清除用户数据需要二次确认（confirm=true）");
    EXPECT_EQ(failure("retry_ancillary", {{"request", purge}, {"confirm", true}}).second,
              "清除用户数据需要破坏性令牌（先 arm_destructive uninstall）");
    EXPECT_EQ(
        failure("retry_ancillary", {{"request", purge}, {"confirm", true}, {"token", "foreign"}}),
        std::make_pair(std::string("stale_expectation"), std::string("操作令牌无效或已过期，请重新检查后再确认")));
    // Not destructive: the adopt guard, then the platform.
    Json cleanup = {{"actions", {"cleanup_metadata"}}, {"path", nullptr}, {"purgeUserData", true}};
    EXPECT_EQ(failure("retry_ancillary", {{"request", cleanup}, {"confirm", false}}).first, "unsupported_platform");
    EXPECT_EQ(call("get_operation_snapshot").second, Json(nullptr));

    // Argument faults keep the shell's texts.
    for (auto [args, text] : std::vector<std::pair<Json, std::string>>{
             {Json::object(),
              "invalid args `kind` for command `begin_operation`: command begin_operation missing required key kind"},
             {{{"kind", "reinstall"}},
              "invalid args `kind` for command `begin_operation`: unknown variant `reinstall`, expected one of "
              "`install`, `update`, `uninstall`, `set-install-root`, `adopt`"}}) {
        auto [fine, value] = call("begin_operation", args);
        EXPECT_FALSE(fine);
        EXPECT_EQ(value, Json(text));
    }
    auto [fine, value] = call("end_operation", {{"token", 5}});
    EXPECT_FALSE(fine);
    EXPECT_TRUE(value.get<std::string>().starts_with("invalid args `token` for command `end_operation`: ")) << value;
}

TEST_F(ManagerCommands, EveryWindowsAndMacCommandAnswersUnsupportedPlatformOnThisHost) {
    const Json expected = {
        {"currentVersion", nullptr}, {"latestVersion", "2"}, {"packageMoniker", "m"}, {"route", "msix"}};
    const std::vector<std::pair<std::string, Json>> calls = {
        {"win_status", {}},
        {"win_plan_update", {}},
        {"win_stage_update", {}},
        {"win_auto_stage_update", {{"enabled", true}, {"allowMetered", false}}},
        {"win_perform_update", {{"confirm", true}, {"token", "t"}, {"installRoot", nullptr}, {"expected", expected}}},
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
    for (const auto& [name, args] : calls) {
        auto [code, message] = failure(name, args.is_null() ? Json::object() : args);
        EXPECT_EQ(code, "unsupported_platform") << name;
        EXPECT_EQ(message, "the current platform is not supported yet") << name;
    }
    EXPECT_EQ(call("get_operation_snapshot").second, Json(nullptr));
    // Expectations with missing or mistyped fields are argument faults before anything else.
    for (Json bad : {Json{{"latestVersion", "2"}}, Json::array({nullptr, "2", "m"}),
                     Json{{"currentVersion", 1}, {"latestVersion", "2"}, {"packageMoniker", "m"}, {"route", "msix"}}}) {
        auto [ok, value] = call("win_perform_update",
                                {{"confirm", true}, {"token", "t"}, {"installRoot", nullptr}, {"expected", bad}});
        EXPECT_FALSE(ok);
        ASSERT_TRUE(value.is_string()) << value.dump();
        EXPECT_TRUE(value.get<std::string>().starts_with("invalid args `expected` for command `win_perform_update`: "))
            << value;
    }
}

TEST(ManagerCommandsWithoutState, AnswerTheShellsMissingStateText) {
    NullEventSink events;
    Application app{events, 1, 1};
    auto table = build_command_table();
    auto [ok, value] = test::call_command(table, app, "get_client_settings", Json::object());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(
        value.get<std::string>().starts_with("state not managed for field `state` on command `get_client_settings`"));
}

} // namespace
} // namespace quvix
