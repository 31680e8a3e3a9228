#pragma once
// The list of Claude Code subscription accounts kept side by side, `claude_accounts.json` in
// the data directory, and where each account's own folders live. Plain readers are forgiving:
// a file that cannot be read or parsed counts as empty (with a warning), so a damaged file
// never stops the application. Changes go through the sign-in service's store
// (clients/claude/signin/account_store.h), which moves a damaged file aside before it saves.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::claude::accounts {

struct AccountData {
    std::string local_id; // the account's folder under `claude-accounts`; checked before use
    std::optional<std::string> email;
    std::optional<std::string> org_name;
    std::optional<std::string> plan;
    std::optional<std::string> rate_limit_tier;
    std::int64_t added_at = 0;
    bool operator==(const AccountData&) const = default;
};

struct StoreFile {
    std::uint32_t version = 0;
    // Keyed by "<accountUuid>:<organizationUuid>", listed in byte order of the key.
    std::map<std::string, AccountData> accounts;
    bool operator==(const StoreFile&) const = default;
};

// `claude_accounts.json` of the data directory.
std::filesystem::path claude_accounts_path(const std::filesystem::path& data_dir);
// 32 lower-case hexadecimal digits: the only local ids a path is ever built from.
bool is_valid_claude_local_id(std::string_view local_id);
// `claude-accounts/<localId>` and its `config` folder (the account's Claude configuration).
std::filesystem::path claude_account_dir(const std::filesystem::path& data_dir, std::string_view local_id);
std::filesystem::path claude_account_config_dir(const std::filesystem::path& data_dir, std::string_view local_id);

// Never fails: a missing file is the empty store; an unreadable or unparsable one is the
// empty store with a warning.
StoreFile load_claude_accounts(const std::filesystem::path& data_dir);
// The text of a store file, or the parser's error text (duplicate keys and wrong types included).
std::expected<StoreFile, std::string> parse_claude_accounts_text(std::string_view text);
// Pretty JSON, two-space indent, no final newline.
std::string claude_accounts_text(const StoreFile& store);

} // namespace quvix::clients::claude::accounts

namespace quvix::core::codec {
template <> struct Codec<clients::claude::accounts::AccountData> {
    static ReadResult<clients::claude::accounts::AccountData> read(const Json& v);
    static Json write(const clients::claude::accounts::AccountData& a);
};
template <> struct Codec<clients::claude::accounts::StoreFile> {
    static ReadResult<clients::claude::accounts::StoreFile> read(const Json& v);
    static Json write(const clients::claude::accounts::StoreFile& s);
};
} // namespace quvix::core::codec
