/*
 * Builds the errors, log target, folder lookup and path check that client modules share, and
 * scrubs settings values out of an error text before it is logged. The functions keep no state and
 * do not depend on one another, so they can be called in any order.
 */
#include "clients/shared/module_support.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "clients/switch_result.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "network/redact.h"
#include "platform/known_folders.h"

namespace quvix::clients::shared {

AppError settings_not_object_error(std::string_view app_key, std::string_view label) {
    return AppError::localized(fmt::format("provider.{}.settings.not_object", app_key),
                               fmt::format("{} 配置必须是 JSON 对象", label),
                               fmt::format("{} configuration must be a JSON object", label));
}

AppError prompts_unsupported_error() {
    return app_error_localized("app.prompts_unsupported", "当前应用暂不支持 Prompts",
                               "This app does not support Prompts.");
}

Result<std::filesystem::path> parent_dir_or_home_fallback(const std::filesystem::path& file,
                                                          std::string_view fallback_name) {
    // A bare file name such as "config.toml" has no parent path and goes on to the profile folder.
    if (file.has_parent_path()) return file.parent_path();
    if (auto profile = platform::profile_dir())
        return *profile / core::text::path_from_text(std::string(fallback_name));
    return app_error_localized("home_dir_not_found",
                               fmt::format("无法确定 {} 配置目录：用户主目录不存在", fallback_name),
                               fmt::format("Cannot determine {} config directory: user home not found", fallback_name));
}

std::shared_ptr<spdlog::logger> provider_live_log() {
    return core::log::live_logger(std::string(kProviderLiveLogTarget));
}

std::string reader_error_for_log(std::string_view error, const Json& settings) {
    std::vector<std::string> strings;
    // An explicit stack replaces recursion, so deeply nested settings cannot exhaust the call
    // stack. It holds pointers into `settings`, which must stay unchanged during the walk.
    std::vector<const Json*> pending{&settings};
    while (!pending.empty()) {
        const Json* value = pending.back();
        pending.pop_back();
        if (value->is_string())
            strings.push_back(value->get<std::string>());
        else if (value->is_structured())
            for (const auto& child : *value) pending.push_back(&child);
    }
    // Longest first, so a secret that contains a shorter one is scrubbed whole.
    std::sort(strings.begin(), strings.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return network::redact_secrets(error, strings, 4);
}

// Follows symbolic links, so a link whose target is gone counts as absent. A plain file counts as
// present as well as a folder, and the error-code overload reports trouble without throwing.
bool live_path_present(const std::filesystem::path& dir) {
    std::error_code ec;
    auto status = std::filesystem::status(dir, ec);
    return !ec && std::filesystem::exists(status);
}

} // namespace quvix::clients::shared
