#include "clients/shared/provider_launch_env.h"

#include <fmt/format.h>

#include "core/codec/json_text_check.h"
#include "platform/private_file.h"

namespace quvix::clients::shared {

LaunchEnv collect_provider_env(const Json& settings, std::optional<std::string_view> key_setting,
                               std::string_view key_env) {
    LaunchEnv out;
    if (!settings.is_object()) return out;
    if (auto env = settings.find("env"); env != settings.end() && env->is_object())
        for (const auto& [name, value] : env->items())
            if (value.is_string()) out.emplace_back(name, value.get<std::string>());
    if (key_setting)
        if (auto key = settings.find(*key_setting); key != settings.end() && key->is_string())
            out.emplace_back(std::string(key_env), key->get<std::string>());
    return out;
}

bool is_env_identifier(std::string_view name) {
    if (name.empty()) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name.front())) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

std::expected<void, std::string> check_env_names(const LaunchEnv& env) {
    for (const auto& [name, value] : env)
        if (!is_env_identifier(name)) return std::unexpected(std::string("供应商配置包含非法环境变量名"));
    return {};
}

void upsert_env_var(LaunchEnv& env, std::string_view name, std::string value) {
    for (auto& entry : env)
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    env.emplace_back(std::string(name), std::move(value));
}

std::expected<std::string, std::string> terminal_config_json(const Json& value) {
    if (auto bad = core::codec::first_ill_formed_json_text(value)) return std::unexpected(std::move(*bad));
    return to_json_pretty(value);
}

std::expected<void, std::string> write_terminal_config_file(const std::filesystem::path& path,
                                                            std::string_view content) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("创建终端配置目录失败: {}", IoError::from_error_code(ec).text()));
    if (auto written = platform::write_new_owner_only_file(path, content); !written)
        return std::unexpected(fmt::format("写入终端配置失败: {}", written.error().text()));
    return {};
}

} // namespace quvix::clients::shared
