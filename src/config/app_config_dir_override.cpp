/*
 * Keeps the user's chosen data directory in a key-value store and publishes the usable form of it
 * to a process-wide slot. Setting it saves the text and then goes through
 * refresh_app_config_dir_override, the one place here that expands, checks and publishes the path.
 */
#include "config/app_config_dir_override.h"

#include <spdlog/spdlog.h>

#include "config/key_value_store.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"

namespace quvix::config {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> override_logger() { return core::log::log_target("quvix_lib::app_store"); }

} // namespace

// With the profile `/home/u`, `~/data` becomes `/home/u/data`; without a profile the `~` stays in
// the path as an ordinary character.
fs::path expand_store_home_marker(std::string_view text, const std::optional<fs::path>& profile) {
    return profile ? core::text::expand_home_marker(text, *profile) : core::text::path_from_text(text);
}

std::optional<fs::path> refresh_app_config_dir_override() {
    std::optional<fs::path> result;
    auto store = config::KeyValueStore::open(kAppPathsStoreName);
    if (!store) {
        override_logger()->warn("无法创建 Store: {}", store.error().display());
    } else if (auto value = (*store)->get(kAppConfigDirOverrideKey)) {
        if (!value->is_string()) {
            override_logger()->warn("Store 中的 {} 类型不正确，应为字符串", kAppConfigDirOverrideKey);
        } else {
            // A view into the string held by `value`, so it must not be used outside this branch.
            // A blank text counts as no override and is not logged.
            const std::string_view trimmed = core::text::trim_white_space(value->get_ref<const std::string&>());
            if (!trimmed.empty()) {
                // The profile folder itself, not the test home: the user wrote `~` meaning
                // their own home.
                fs::path dir = expand_store_home_marker(trimmed, platform::profile_dir());
                if (metadata_readable(dir)) {
                    override_logger()->info("使用 Store 中的 app_config_dir: {}", path_to_text(dir));
                    result = std::move(dir);
                } else {
                    override_logger()->warn("Store 中配置的 app_config_dir 不存在: {}\n将使用默认路径。",
                                            path_to_text(dir));
                }
            }
        }
    }
    // Runs on every path, so a store that cannot be opened or a folder that has vanished also
    // clears an override published earlier.
    store_app_config_dir_override_cache(result);
    return result;
}

void retire_app_config_dir_migration() {
    override_logger()->info("app_config_dir 迁移功能已移除，请在设置中重新配置");
    refresh_app_config_dir_override();
}

Result<void> set_app_config_dir_override_in_store(std::optional<std::string_view> text) {
    auto store = config::KeyValueStore::open(kAppPathsStoreName);
    if (!store) return AppError::message("创建 Store 失败: " + store.error().display());
    // No text and blank text both end as an empty view, which selects the removal below. The `~`
    // is stored unexpanded: `  ~/data ` is saved as `~/data`.
    const std::string_view trimmed = text ? core::text::trim_white_space(*text) : std::string_view{};
    if (!trimmed.empty()) {
        (*store)->set(kAppConfigDirOverrideKey, Json(std::string(trimmed)));
        override_logger()->info("已将 app_config_dir 写入 Store: {}", trimmed);
    } else {
        (*store)->remove(kAppConfigDirOverrideKey);
        override_logger()->info("已从 Store 中删除 app_config_dir 配置");
    }
    if (auto saved = (*store)->save(); !saved) return AppError::message("保存 Store 失败: " + saved.error().display());
    // The refreshed path is not looked at: success means that the text was saved, even when the
    // folder does not exist and no override is in force.
    refresh_app_config_dir_override();
    return ok();
}

} // namespace quvix::config
