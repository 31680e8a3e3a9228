#pragma once
// What a provider's terminal start shares between the clients: the provider's variables, the
// check of their names, and the private files written for one launch.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"

namespace quvix::clients::shared {

using LaunchEnv = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The text entries of the settings' "env" object, in its order; plus (`key_env`, text) when
// `key_setting` names a text of the settings (Gemini's "api_key", Codex's "auth").
LaunchEnv collect_provider_env(const Json& settings, std::optional<std::string_view> key_setting = std::nullopt,
                               std::string_view key_env = {});
// A letter or "_" first, then letters, digits or "_".
bool is_env_identifier(std::string_view name);
// "供应商配置包含非法环境变量名" when a name is not an identifier.
std::expected<void, std::string> check_env_names(const LaunchEnv& env);
// Replaces the first entry of that name in place, or appends it.
void upsert_env_var(LaunchEnv& env, std::string_view name, std::string value);
// `value` as the two-space JSON of a client's file, or why it cannot be written: a key or a
// string (at any depth) that is not UTF-8 would reach the file with its bytes replaced, and
// the client would read another key than the provider's. The reason reads "invalid UTF-8
// byte at index <n>".
std::expected<std::string, std::string> terminal_config_json(const Json& value);
// A new file only the owner can read (never over an existing one), parent folders made:
// "创建终端配置目录失败: <why>", "写入终端配置失败: <why>".
std::expected<void, std::string> write_terminal_config_file(const std::filesystem::path& path,
                                                            std::string_view content);

} // namespace quvix::clients::shared
