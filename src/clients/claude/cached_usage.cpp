#include "clients/claude/cached_usage.h"

#include <cmath>
#include <system_error>

#include "clients/claude/claude_state_file.h"
#include "config/paths.h"
#include "platform/file_read.h"

namespace quvix::clients::claude {

namespace {

// Claude Code's state file grows with its project history; a very large one is still read.
constexpr std::uint64_t kClaudeStateMaxBytes = 256u * 1024 * 1024;

const Json* claude_state_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

std::optional<ClaudeCachedUsage> parse_claude_cached_usage(std::string_view state_text) {
    auto state = parse_json(state_text);
    if (!state) return std::nullopt;
    const Json* account = claude_state_member(*state, "oauthAccount");
    const Json* uuid = account ? claude_state_member(*account, "accountUuid") : nullptr;
    if (!uuid || !uuid->is_string()) return std::nullopt;
    const Json* cached = claude_state_member(*state, "cachedUsageUtilization");
    if (!cached || !cached->is_object()) return std::nullopt;
    const Json* cached_uuid = claude_state_member(*cached, "accountUuid");
    const Json* utilization = claude_state_member(*cached, "utilization");
    const Json* fetched = claude_state_member(*cached, "fetchedAtMs");
    if (!cached_uuid || !cached_uuid->is_string() || *cached_uuid != *uuid) return std::nullopt;
    if (!utilization || !utilization->is_object() || !fetched || !fetched->is_number()) return std::nullopt;
    std::int64_t at = 0;
    if (fetched->is_number_integer()) {
        if (fetched->is_number_unsigned() && fetched->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        at = fetched->get<std::int64_t>();
    } else {
        const double value = std::trunc(fetched->get<double>());
        if (!std::isfinite(value) || value < -9.2e18 || value > 9.2e18) return std::nullopt;
        at = static_cast<std::int64_t>(value);
    }
    return ClaudeCachedUsage{*utilization, at};
}

std::optional<ClaudeCachedUsage> read_cached_claude_usage() {
    const config::ClaudeCodeLocation home{config::ClaudeCodeLocation::Kind::Home, config::resolve_home_dir()};
    std::filesystem::path path = config::get_claude_config_dir(home) / ".config.json";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) path = config::get_claude_json_path(home);
    auto text = platform::read_regular_file(path, kClaudeStateMaxBytes);
    if (!text) return std::nullopt;
    return parse_claude_cached_usage(*text);
}

} // namespace quvix::clients::claude
