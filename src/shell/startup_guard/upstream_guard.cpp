#include "shell/startup_guard/upstream_guard.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "platform/current_process.h"
#include "shell/startup_guard/message_dialog.h"

namespace quvix::shell::startup_guard {
namespace {

// The image name as a stem: the file part, ASCII lower case, without a final ".exe".
std::string reduce_image_name(std::string_view name) {
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string out(name);
    out = core::text::ascii_lower(out);
    if (out.ends_with(".exe")) out.resize(out.size() - 4);
    return out;
}

bool show_guard_error_dialog(const UpstreamGuardEnv& env, std::string_view zh_title, std::string_view en_title,
                             std::string_view failure) {
    auto dialog = localized_exit_dialog(env.chinese, zh_title, en_title, failure);
    if (env.ask)
        (void)env.ask(dialog);
    else
        platform::print_message_dialog(dialog);
    return false;
}

constexpr int kVerifyAttempts = 10;
constexpr std::chrono::milliseconds kVerifyInterval{100};

} // namespace

UpstreamGuardEnv real_upstream_guard_env() {
    UpstreamGuardEnv env;
    env.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    env.own_pid = platform::current_process_id();
    return env;
}

Result<std::vector<UpstreamProcess>> find_upstream_processes(const UpstreamGuardEnv& env) {
    std::vector<UpstreamProcess> found;
    for (const auto& stem : env.stems) {
        auto listed = env.list(stem);
        if (!listed) return std::unexpected(listed.error());
        for (auto& process : *listed) {
            if (process.pid == env.own_pid) continue;
            if (std::find(env.stems.begin(), env.stems.end(), reduce_image_name(process.name)) == env.stems.end())
                continue;
            if (std::find(found.begin(), found.end(), process) != found.end()) continue;
            found.push_back(std::move(process));
        }
    }
    return found;
}

std::string describe_upstream_processes(const std::vector<UpstreamProcess>& processes) {
    std::string out;
    for (const auto& p : processes) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} (PID {})", p.name, p.pid);
    }
    return out;
}

platform::MessageDialog upstream_confirm_dialog(bool chinese, const std::vector<UpstreamProcess>& processes) {
    const std::string list = describe_upstream_processes(processes);
    platform::MessageDialog dialog;
    dialog.kind = platform::MessageDialogKind::Warning;
    if (chinese) {
        dialog.title = "检测到 Tandro 正在运行";
        dialog.text = fmt::format("Tandro 正在运行（{}）。\n\n"
                                  "Quvix 与 Tandro 管理同一套代理配置，同时运行可能导致代理状态互相覆盖。\n\n"
                                  "是否强制终止 Tandro 并继续使用 Quvix？选择“退出”后当前应用将无法使用。",
                                  list);
        dialog.button_label = "强制终止并继续";
        dialog.cancel_label = "退出";
    } else {
        dialog.title = "Tandro is running";
        dialog.text = fmt::format("Tandro is running ({}).\n\n"
                                  "Quvix and Tandro manage the same proxy configuration, so running both may "
                                  "overwrite each other's state.\n\n"
                                  "Force-terminate Tandro and continue using Quvix? Choose 'Exit' to close this "
                                  "application.",
                                  list);
        dialog.button_label = "Force terminate and continue";
        dialog.cancel_label = "Exit";
    }
    return dialog;
}

bool ensure_upstream_not_running(const UpstreamGuardEnv& env) {
    auto log = core::log::log_target("quvix_lib::tandro_guard");
    auto processes = find_upstream_processes(env);
    if (!processes) {
        log->error("检测 Tandro 进程失败: {}", processes.error().display());
        return show_guard_error_dialog(env, "无法检测 Tandro 是否正在运行", "Unable to check whether Tandro is running",
                                       processes.error().display());
    }
    if (processes->empty()) return true;

    const auto confirm = upstream_confirm_dialog(env.chinese, *processes);
    const bool agreed = env.ask ? env.ask(confirm) : (platform::print_message_dialog(confirm), false);
    if (!agreed) {
        log->info("用户拒绝终止 Tandro，退出当前应用");
        return false;
    }
    for (const auto& process : *processes) {
        if (auto killed = env.kill(process); !killed) {
            log->error("终止 Tandro 失败: {}", killed.error().display());
            return show_guard_error_dialog(env, "无法终止 Tandro", "Unable to terminate Tandro",
                                           killed.error().display());
        }
    }
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        if (env.sleep) env.sleep(kVerifyInterval);
        auto left = find_upstream_processes(env);
        if (!left) {
            log->error("终止后再次检查 Tandro 失败: {}", left.error().display());
            return show_guard_error_dialog(env, "无法确认 Tandro 是否已终止", "Unable to verify that Tandro terminated",
                                           left.error().display());
        }
        if (left->empty()) {
            log->info("已终止 Tandro，继续启动 Quvix");
            return true;
        }
    }
    return show_guard_error_dialog(env, "无法确认 Tandro 已退出", "Unable to verify that Tandro exited",
                                   env.chinese
                                       ? "Tandro 仍在运行，Quvix 将退出以避免同时接管代理。"
                                       : "Tandro is still running. Quvix will exit to avoid competing proxy control.");
}

} // namespace quvix::shell::startup_guard
