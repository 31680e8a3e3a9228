#include "services/launch/agy_resume.h"

#include <fmt/format.h>

#include "clients/registry.h"
#include "core/text/unicode.h"
#include "platform/host_platform.h"
#include "services/launch/launch_cwd.h"
#include "services/launch/provider_terminal.h"
#include "services/launch/terminal_launcher.h"

namespace quvix::services::launch {

namespace {

// The key profiles belong to the client that resumes conversations in them: its module
// builds the start and names the tool.
const clients::ClientModule& profile_client() {
    return *clients::clients_with(&clients::ClientModule::profile_resume).front();
}

} // namespace

std::expected<void, std::string> resume_antigravity_conversation(const Provider& provider,
                                                                 std::string_view conversation_id,
                                                                 const std::optional<std::string>& cwd) {
    auto plan = profile_client().profile_resume()->profile_launch_plan(provider);
    if (!plan) return std::unexpected(plan.error());
    if (!plan->config_path)
        return std::unexpected(fmt::format("「{}」已不再带 API Key，无法恢复它在私有目录里的会话", provider.name));
    // The id comes from the page's resume command; carets escape cmd's operators, but a double
    // quote or a line break has no escaped form in a batch line.
    if (conversation_id.find('"') != std::string_view::npos || core::text::has_control_character(conversation_id))
        return std::unexpected(std::string("会话 ID 含有双引号或换行等控制字符，无法传给终端"));
    plan->command += " --conversation=" + escape_cmd_metacharacters(conversation_id);
    auto dir = normalize_launch_cwd(cwd);
    if (!dir) return std::unexpected(dir.error());
    if (auto launched = launch_terminal_plan(*plan, *dir); !launched)
        return std::unexpected("启动终端失败: " + launched.error());
    return {};
}

std::expected<void, std::string> resume_antigravity_conversation_posix(const Provider& provider,
                                                                       std::string_view conversation_id,
                                                                       const std::optional<std::string>& cwd) {
    auto plan = profile_client().profile_resume()->profile_launch_plan(provider);
    if (!plan) return std::unexpected(plan.error());
    if (!plan->config_path)
        return std::unexpected(fmt::format("「{}」已不再带 API Key，无法恢复它在私有目录里的会话", provider.name));
    // Every argument is quoted for sh, so only a line break or another control character
    // (which would break the script's one line) is refused.
    if (core::text::has_control_character(conversation_id))
        return std::unexpected(std::string("会话 ID 含有换行等控制字符，无法传给终端"));
    auto dir = normalize_launch_cwd(cwd);
    if (!dir) return std::unexpected(dir.error());
    const ProviderTerminalRequest request{*dir, false, {"--conversation=" + std::string(conversation_id)}};
    return open_provider_terminal_posix(*profile_client().tool(), provider, request);
}

std::expected<void, std::string> launch_isolated_provider_terminal(const Provider& provider,
                                                                   std::string_view conversation_id,
                                                                   const std::optional<std::string>& cwd) {
    if (platform::host_os() == platform::HostOs::Windows)
        return resume_antigravity_conversation(provider, conversation_id, cwd);
    return resume_antigravity_conversation_posix(provider, conversation_id, cwd);
}

} // namespace quvix::services::launch
