#include "clients/claude/cached_usage.h"

#include <system_error>

#include "clients/claude/claude_state_file.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"

namespace quvix::clients::claude {

namespace {

// Claude Code's state file grows with its project history; a very large one is still read.
constexpr std::uint64_t kClaudeStateMaxBytes = 256u * 1024 * 1024;

std::filesystem::path default_claude_state_file() {
    const claude::ClaudeCodeLocation home{claude::ClaudeCodeLocation::Kind::Home, config::resolve_home_dir()};
    std::filesystem::path path = claude::get_claude_config_dir(home) / ".config.json";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) path = claude::get_claude_json_path(home);
    return path;
}

std::string oauth_account_text(const Json& account, const char* key) {
    auto it = account.find(key);
    if (it == account.end() || !it->is_string()) return {};
    return std::string(core::text::trim_white_space(it->get_ref<const std::string&>()));
}

} // namespace

std::optional<std::string> claude_oauth_account_key(std::string_view state_text) {
    auto state = parse_json(state_text);
    if (!state || !state->is_object()) return std::nullopt;
    auto account = state->find("oauthAccount");
    if (account == state->end() || !account->is_object()) return std::nullopt;
    const std::string uuid = oauth_account_text(*account, "accountUuid");
    if (uuid.empty()) return std::nullopt;
    return uuid + ":" + oauth_account_text(*account, "organizationUuid");
}

std::optional<CachedClaudeUsage> read_cached_claude_usage() {
    const auto path = default_claude_state_file();
    auto text = platform::read_regular_file(path, kClaudeStateMaxBytes);
    if (!text) return std::nullopt;
    auto key = claude_oauth_account_key(*text);
    if (!key) return std::nullopt;
    // Whatever the probe did, the file is read again: Claude Code may have refreshed it.
    probe_claude_usage_via_cli(*key, std::nullopt);
    return read_claude_cached_usage(path, split_account_key_before_colon(*key));
}

} // namespace quvix::clients::claude
