#pragma once
// Small pieces several client modules share: the errors they word alike, the log target of
// what reaches the live files, and the scrubbing of a reader's error before it is logged.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::shared {

// "<label> 配置必须是 JSON 对象", keyed "provider.<app key>.settings.not_object".
AppError settings_not_object_error(std::string_view app_key, std::string_view label);
// The client has no prompt file: `app.prompts_unsupported`.
AppError prompts_unsupported_error();
// The folder of a client's file, for its prompt file: the file's parent; a path with no parent
// falls back to `fallback_name` under the user's profile folder, and without one to the
// localized `home_dir_not_found`.
Result<std::filesystem::path> parent_dir_or_home_fallback(const std::filesystem::path& file,
                                                          std::string_view fallback_name);
// The target of the lines that tell what reached (or left) a client's live files.
std::shared_ptr<spdlog::logger> provider_live_log();
// A reader's error quotes the value it could not use, which may be a key or a token written in
// the wrong place: every string of the settings is scrubbed from it before it is logged.
std::string reader_error_for_log(std::string_view error, const Json& settings);
// A path whose metadata cannot be read counts as absent (access denied as much as a missing file).
bool live_path_present(const std::filesystem::path& dir);

} // namespace quvix::clients::shared
