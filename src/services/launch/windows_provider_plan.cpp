#include "services/launch/windows_provider_plan.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "clients/shared/provider_launch_env.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/private_file.h"
#include "services/launch/terminal_launcher.h"

namespace quvix::services::launch {

namespace {

// Codex, Gemini CLI and Grok Build: the provider's files in a fresh owner-only folder beside
// the launcher script, whose clean-up line removes it, and the client's home variable on it.
// None for a client that has no such session.
std::optional<std::expected<clients::TerminalLaunchPlan, std::string>>
isolated_windows_plan(const clients::ToolFacts& tool, const Provider& provider) {
    if (!tool.isolated_provider_session()) return std::nullopt;
    // A name the terminal cannot set is refused before anything is created.
    if (auto names = clients::shared::check_env_names(clients::shared::collect_provider_env(provider.settingsConfig));
        !names)
        return std::unexpected(names.error());
    // The system's temporary folder as named, even when it is not there: making the home in it
    // then fails with the system's words for the missing folder.
    auto folder =
        platform::create_owner_only_dir(platform::system_temp_dir(), provider_terminal_dir_prefix(provider.id), 6);
    if (!folder) return std::unexpected(fmt::format("创建终端临时配置目录失败: {}", folder.error().text()));
    auto built = tool.build_provider_launch(provider, *folder, true);
    if (!built || !*built) {
        // What could not be removed stays in the temporary folder; the launch error is what tells.
        (void)platform::remove_tree_not_following_links(*folder);
        if (!built) return std::nullopt;
        return std::unexpected(built->error());
    }
    const clients::ProviderLaunch& launch = **built;
    clients::TerminalLaunchPlan plan;
    plan.program = launch.program;
    // The session's own arguments only: the user's approval choice and extra arguments are
    // not used here, and a client that asks for it always runs without approval prompts.
    std::vector<std::string> args = launch.args;
    if (tool.isolated_session_skips_approvals())
        if (auto flag = tool.skip_approvals_flag()) args.emplace_back(*flag);
    // `call`: an npm installation's client is a batch file, and without it the launcher never
    // comes back to remove the folder (and the key in it). The program and its arguments are
    // the facet's own texts, joined after one space.
    plan.command = "call " + launch.program + " ";
    for (std::size_t i = 0; i < args.size(); ++i) plan.command += (i ? " " : "") + args[i];
    plan.env = launch.env;
    plan.cleanup = {*folder};
    plan.config_path = *folder;
    plan.banner = launch.banner;
    return plan;
}

} // namespace

void add_permission_flag(clients::TerminalLaunchPlan& plan, std::optional<std::string_view> flag) {
    if (flag) plan.command += " " + std::string(*flag);
}

std::expected<void, std::string> apply_extra_args(clients::TerminalLaunchPlan& plan,
                                                  const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (arg.find_first_of("\"%^") != std::string::npos)
            return std::unexpected(std::string("附加参数里有 Windows 终端传不过去的字符（\" % ^）"));
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string value = args[i];
        const std::size_t kept = value.find_last_not_of('\\');
        const std::size_t trailing = kept == std::string::npos ? value.size() : value.size() - kept - 1;
        value.append(trailing, '\\');
        const std::string name = fmt::format("TANDRO_ARG{}", i);
        plan.fixed_env.emplace_back(name, std::move(value));
        plan.command += fmt::format(" \"%{}%\"", name);
    }
    return {};
}

namespace {

void add_sign_in_env(clients::TerminalLaunchPlan& plan, const clients::shared::LaunchEnv& sign_in_env) {
    for (const auto& entry : sign_in_env) {
        std::erase_if(plan.env, [&](const auto& set) { return set.first == entry.first; });
        plan.env.push_back(entry);
    }
}

} // namespace

std::expected<clients::TerminalLaunchPlan, std::string>
windows_provider_plan(const clients::ToolFacts& tool, const Provider& provider,
                      const clients::shared::LaunchEnv& sign_in_env) {
    auto built = tool.windows_provider_plan(provider, unique_temp_path);
    if (!built) built = isolated_windows_plan(tool, provider);
    if (!built) return std::unexpected(std::string("This client does not support provider terminals"));
    if (*built) add_sign_in_env(**built, sign_in_env);
    return std::move(*built);
}

std::expected<void, std::string> launch_isolated_client(const clients::ToolFacts& tool, const Provider& provider,
                                                        const clients::shared::LaunchEnv& sign_in_env,
                                                        const std::optional<std::filesystem::path>& cwd) {
    auto built = isolated_windows_plan(tool, provider);
    if (!built) return std::unexpected(std::string("This client does not support provider terminals"));
    if (!*built) return std::unexpected(built->error());
    clients::TerminalLaunchPlan& plan = **built;
    add_sign_in_env(plan, sign_in_env);
    // The home starts as it was built; its start failing removes the folder, and the
    // launcher's words come back as they are.
    if (auto launched = launch_terminal_plan(plan, cwd); !launched) {
        remove_paths_quietly(plan.cleanup);
        return std::unexpected(launched.error());
    }
    return {};
}

std::expected<void, std::string> open_provider_terminal_windows(const clients::ToolFacts& tool,
                                                                const Provider& provider,
                                                                const ProviderTerminalRequest& request) {
    auto built = tool.windows_provider_plan(provider, unique_temp_path);
    if (!built) return launch_isolated_client(tool, provider, request.sign_in_env, request.cwd);
    if (!*built) return std::unexpected(built->error());
    clients::TerminalLaunchPlan& plan = **built;
    add_sign_in_env(plan, request.sign_in_env);
    if (request.skip_approvals) add_permission_flag(plan, tool.skip_approvals_flag());
    if (auto applied = apply_extra_args(plan, request.extra_args); !applied) {
        remove_paths_quietly(plan.cleanup);
        return std::unexpected(applied.error());
    }
    if (auto launched = launch_terminal_plan(plan, request.cwd); !launched)
        return std::unexpected("启动终端失败: " + launched.error());
    return {};
}

} // namespace quvix::services::launch
