#include "clients/shared/client_env.h"

#include "core/text/unicode.h"
#include "platform/known_folders.h"

namespace quvix::clients::shared::detail {

std::optional<std::filesystem::path> env_path_if_not_empty(std::string_view name) {
    auto value = platform::env_var_os(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::optional<std::filesystem::path> env_path_unicode_if_not_empty(std::string_view name) {
    auto value = platform::env_var_strict(name);
    if (!value || value->empty()) return std::nullopt;
    return core::text::path_from_text(*value);
}

std::optional<std::filesystem::path> env_path_lossy_trimmed(std::string_view name) {
    auto value = platform::env_var_lossy(name);
    if (!value) return std::nullopt;
    auto trimmed = core::text::trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return core::text::path_from_text(trimmed);
}

} // namespace quvix::clients::shared::detail
