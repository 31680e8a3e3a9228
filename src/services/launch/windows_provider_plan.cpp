#include "services/launch/windows_provider_plan.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "clients/claude/claude_projection.h"
#include "clients/copilot/launch.h"
#include "clients/registry.h"
#include "core/text/unicode.h"
#include "platform/private_file.h"
#include "services/launch/terminal_launcher.h"

namespace quvix::services::launch {

namespace {

void remove_plan_files(const clients::shared::TerminalLaunchPlan& plan) {
    std::error_code ec;
    for (const auto& path : plan.cleanup) std::filesystem::remove_all(path, ec);
}

std::string file_safe_id(std::string_view provider_id) {
    constexpr std::size_t kMaxIdChars = 48;
    std::string out;
    std::size_t taken = 0;
    for (char32_t c : core::text::decode_utf8(provider_id)) {
        if (taken++ == kMaxIdChars) break;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        out += kept ? static_cast<char>(c) : '_';
    }
    return out;
}

} // namespace

void add_permission_flag(clients::shared::TerminalLaunchPlan& plan) {
    if (plan.program == "copilot")
        plan.command += " --allow-all";
    else if (plan.program == "claude" || plan.program == "agy")
        plan.command += " --dangerously-skip-permissions";
}

std::expected<void, std::string> apply_extra_args(clients::shared::TerminalLaunchPlan& plan,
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

std::expected<clients::shared::TerminalLaunchPlan, std::string>
build_claude_launch(const clients::shared::LaunchEnv& env, std::string_view provider_id,
                    std::string_view provider_name) {
    Json env_doc = Json::object();
    // A later entry of a name already there replaces its value where it stands.
    for (const auto& [name, value] : env)
        if (value) env_doc[name] = *value;
    Json doc = Json::object();
    doc["env"] = env_doc;
    doc["modelPicker"] = clients::claude::build_claude_model_picker(env_doc, provider_name);
    std::string text;
    try {
        text = doc.dump(2);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("序列化配置失败: {}", e.what()));
    }
    const std::filesystem::path path = unique_temp_path("claude_" + file_safe_id(provider_id), "json");
    if (auto written = platform::write_new_owner_only_file(path, text); !written)
        return std::unexpected(fmt::format("写入配置文件失败: {}", written.error().message));
    std::string name;
    for (char c : core::text::path_to_text(path.filename())) {
        name.push_back(c);
        if (c == '%') name.push_back('%');
    }
    clients::shared::TerminalLaunchPlan plan;
    // `call`: an npm installation's claude is a batch file, and without it the launcher never
    // comes back to remove this file.
    plan.command = fmt::format(R"(call claude --settings "%~dp0{}")", name);
    plan.cleanup = {path};
    plan.config_path = path;
    plan.banner = "Using provider-specific claude config:";
    plan.program = "claude";
    return plan;
}

std::expected<clients::shared::TerminalLaunchPlan, std::string>
windows_provider_plan(const clients::ToolFacts& tool, const Provider& provider,
                      const clients::shared::LaunchEnv& sign_in_env) {
    std::expected<clients::shared::TerminalLaunchPlan, std::string> plan =
        std::unexpected(std::string("This client does not support provider terminals"));
    const std::string_view id = tool.tool_id();
    if (id == "claude") {
        plan = build_claude_launch(clients::shared::provider_env_pairs(provider.settingsConfig), provider.id,
                                   provider.name);
    } else if (id == "copilot") {
        plan = clients::copilot::build_copilot_launch(provider);
    } else if (id == "agy") {
        const auto resumers = clients::clients_with(&clients::ClientModule::profile_resume);
        if (!resumers.empty()) plan = resumers.front()->profile_resume()->profile_launch_plan(provider);
    }
    if (!plan) return plan;
    for (const auto& entry : sign_in_env) {
        std::erase_if(plan->env, [&](const auto& set) { return set.first == entry.first; });
        plan->env.push_back(entry);
    }
    return plan;
}

std::expected<void, std::string> open_provider_terminal_windows(const clients::ToolFacts& tool,
                                                                const Provider& provider,
                                                                const ProviderTerminalRequest& request) {
    auto plan = windows_provider_plan(tool, provider, request.sign_in_env);
    if (!plan) return std::unexpected(plan.error());
    if (request.skip_approvals) add_permission_flag(*plan);
    if (auto applied = apply_extra_args(*plan, request.extra_args); !applied) {
        remove_plan_files(*plan);
        return std::unexpected(applied.error());
    }
    if (auto launched = launch_terminal_plan(*plan, request.cwd); !launched)
        return std::unexpected("启动终端失败: " + launched.error());
    return {};
}

} // namespace quvix::services::launch
