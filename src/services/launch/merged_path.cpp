#include "services/launch/merged_path.h"

#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"
#include "platform/registry.h"

namespace quvix::services::launch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUserEnvironmentKey = "Environment";
constexpr std::string_view kSystemEnvironmentKey = R"(SYSTEM\CurrentControlSet\Control\Session Manager\Environment)";
constexpr std::size_t kMaxExpansionDepth = 32;

struct EnvironmentKeys {
    std::unique_ptr<platform::RegistryKey> user;
    std::unique_ptr<platform::RegistryKey> system;
};

EnvironmentKeys merged_path_open_environment_keys() {
    EnvironmentKeys keys;
    auto& registry = platform::system_registry();
    if (auto user = registry.open(platform::RegistryHive::CurrentUser, kUserEnvironmentKey,
                                  platform::RegistryAccess::Read, false))
        keys.user = std::move(*user);
    if (auto system = registry.open(platform::RegistryHive::LocalMachine, kSystemEnvironmentKey,
                                    platform::RegistryAccess::Read, false))
        keys.system = std::move(*system);
    return keys;
}

std::optional<std::string> merged_path_string_value(platform::RegistryKey* key, std::string_view name) {
    if (!key) return std::nullopt;
    auto value = key->get_value(name);
    if (!value || !platform::is_string_type(value->type)) return std::nullopt;
    return value->data;
}

bool merged_path_is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string merged_path_expand(std::string_view value, EnvironmentKeys& keys, std::vector<std::string>& expanding) {
    std::string out;
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t open = value.find('%', pos);
        if (open == std::string_view::npos) {
            out += value.substr(pos);
            break;
        }
        out += value.substr(pos, open - pos);
        const std::size_t close = value.find('%', open + 1);
        if (close == std::string_view::npos) {
            out += value.substr(open);
            break;
        }
        const std::string_view name = value.substr(open + 1, close - open - 1);
        const std::string_view reference = value.substr(open, close - open + 1);
        pos = close + 1;
        bool plain_name = !name.empty();
        for (char c : name) plain_name = plain_name && merged_path_is_name_char(c);
        if (!plain_name) {
            out += reference;
            continue;
        }
        if (auto own = platform::env_var_strict(name)) {
            out += *own;
            continue;
        }
        const std::string folded = core::text::ascii_lower(name);
        bool cycle = expanding.size() >= kMaxExpansionDepth;
        for (const auto& outer : expanding) cycle = cycle || outer == folded;
        if (cycle) {
            out += reference;
            continue;
        }
        auto stored = merged_path_string_value(keys.user.get(), name);
        if (!stored) stored = merged_path_string_value(keys.system.get(), name);
        if (!stored) {
            out += reference;
            continue;
        }
        expanding.push_back(folded);
        out += merged_path_expand(*stored, keys, expanding);
        expanding.pop_back();
    }
    return out;
}

std::string merged_path_expand_with(std::string_view value, EnvironmentKeys& keys) {
    std::vector<std::string> expanding;
    return merged_path_expand(value, keys, expanding);
}

// The `aliases/default` folders of fnm's possible homes that exist, joined with ";".
std::string merged_path_fnm_default_aliases() {
    std::vector<fs::path> homes;
    auto add = [&](const fs::path& dir) {
        for (const auto& known : homes)
            if (known == dir) return;
        homes.push_back(dir);
    };
    if (auto dir = platform::env_var_os("FNM_DIR"); dir && !dir->empty()) add(*dir);
    if (auto home = platform::profile_dir()) add(*home / ".fnm");
    if (auto roaming = platform::user_config_dir()) add(*roaming / "fnm");
    std::string out;
    for (const auto& dir : homes) {
        const fs::path aliases = dir / "aliases" / "default";
        std::error_code ec;
        if (!fs::is_directory(aliases, ec)) continue;
        if (!out.empty()) out += ';';
        out += core::text::path_to_text(aliases);
    }
    return out;
}

} // namespace

std::string expand_env_references(std::string_view value) {
    EnvironmentKeys keys = merged_path_open_environment_keys();
    return merged_path_expand_with(value, keys);
}

std::string merged_windows_path() {
    std::vector<std::string> sources;
    sources.push_back(platform::env_var_lossy("PATH").value_or(""));
    {
        EnvironmentKeys keys = merged_path_open_environment_keys();
        auto user = merged_path_string_value(keys.user.get(), "Path");
        sources.push_back(user ? merged_path_expand_with(*user, keys) : std::string());
    }
    {
        // Each registry value is expanded with the keys opened afresh for it.
        EnvironmentKeys keys = merged_path_open_environment_keys();
        auto system = merged_path_string_value(keys.system.get(), "Path");
        sources.push_back(system ? merged_path_expand_with(*system, keys) : std::string());
    }
    sources.push_back(merged_path_fnm_default_aliases());

    std::vector<std::string> seen;
    std::string out;
    for (const auto& source : sources) {
        std::size_t start = 0;
        while (start <= source.size()) {
            std::size_t end = source.find(';', start);
            if (end == std::string::npos) end = source.size();
            const std::string_view piece =
                core::text::trim_white_space(std::string_view(source).substr(start, end - start));
            start = end + 1;
            if (piece.empty()) continue;
            std::string folded = core::text::ascii_lower(piece);
            bool duplicate = false;
            for (const auto& s : seen) duplicate = duplicate || s == folded;
            if (duplicate) continue;
            seen.push_back(std::move(folded));
            if (!out.empty()) out += ';';
            out += piece;
        }
    }
    return out;
}

} // namespace quvix::services::launch
