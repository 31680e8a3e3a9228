#include "clients/claude/accounts/account_usage.h"

#include "clients/claude/accounts/account_store.h"
#include "clients/claude/claude_state_file.h"
#include "config/atomic_write.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude::accounts {

std::optional<std::filesystem::path> claude_account_config_dir_for_key(const std::filesystem::path& data_dir,
                                                                       std::string_view key) {
    const StoreFile store = load_claude_accounts(data_dir);
    auto it = store.accounts.find(std::string(key));
    if (it == store.accounts.end() || !is_valid_claude_local_id(it->second.local_id)) return std::nullopt;
    return claude_account_config_dir(data_dir, it->second.local_id);
}

Result<std::optional<std::string>> read_claude_account_credentials_text(const std::filesystem::path& data_dir,
                                                                        std::string_view key) {
    auto dir = claude_account_config_dir_for_key(data_dir, key);
    if (!dir) return std::optional<std::string>();
    const claude::ClaudeCodeLocation location{claude::ClaudeCodeLocation::Kind::ExplicitDir, *dir};
    auto text = TRY(config::read_file_if_exists_bounded(claude::get_claude_credentials_path(location)));
    if (!text || core::text::is_blank(*text)) return std::optional<std::string>();
    return text;
}

ClaudeAccountUsageProbe probe_and_read_claude_account_usage(const std::filesystem::path& data_dir,
                                                            std::string_view key) {
    auto dir = claude_account_config_dir_for_key(data_dir, key);
    if (!dir) return {};
    ClaudeAccountUsageProbe out;
    if (claude::probe_claude_usage_via_cli(key, *dir)) out.probed_dir = *dir;
    const claude::ClaudeCodeLocation location{claude::ClaudeCodeLocation::Kind::ExplicitDir, *dir};
    out.usage = claude::read_claude_cached_usage(claude::get_claude_json_path(location),
                                                 claude::split_account_key_before_colon(key));
    return out;
}

} // namespace quvix::clients::claude::accounts
