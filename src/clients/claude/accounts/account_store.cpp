#include "clients/claude/accounts/account_store.h"

#include <vector>

#include <spdlog/spdlog.h>

#include "config/atomic_write.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude::accounts {
namespace {

std::shared_ptr<spdlog::logger> account_log() { return core::log::log_target("quvix_lib::services::claude_account"); }

const core::codec::RecordCodec<AccountData>& account_codec() {
    static const core::codec::RecordCodec<AccountData> c = [] {
        core::codec::RecordCodec<AccountData> rc("AccountData");
        rc.required("localId", &AccountData::local_id)
            .optional_defaulted("email", &AccountData::email, core::codec::Omit::IfNone)
            .optional_defaulted("orgName", &AccountData::org_name, core::codec::Omit::IfNone)
            .optional_defaulted("plan", &AccountData::plan, core::codec::Omit::IfNone)
            .optional_defaulted("rateLimitTier", &AccountData::rate_limit_tier, core::codec::Omit::IfNone)
            .required("addedAt", &AccountData::added_at);
        return rc;
    }();
    return c;
}

// The accounts by key. A key given twice is refused as a record's field would be: which of
// the two sign-ins is meant cannot be told, and keeping either would drop the other unseen.
core::codec::ReadResult<std::map<std::string, AccountData>> read_accounts_map(const Json& v) {
    using core::codec::Anchor;
    if (!v.is_object()) return std::unexpected(core::codec::invalid_type(v, "a map"));
    std::map<std::string, AccountData> out;
    core::codec::ObjectEntries entries(v);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto entry = entries[i];
        if (out.contains(std::string(entry.key)))
            return std::unexpected(
                core::codec::at_node(core::codec::duplicate_field(entry.key), v, Anchor::KeyEndWs, i));
        auto account = account_codec().read(*entry.value);
        if (!account) return std::unexpected(core::codec::within(std::move(account).error(), v, i));
        out.emplace(std::string(entry.key), std::move(*account));
    }
    return out;
}

const core::codec::RecordCodec<StoreFile>& store_codec() {
    static const core::codec::RecordCodec<StoreFile> c = [] {
        core::codec::RecordCodec<StoreFile> rc("StoreFile");
        rc.defaulted("version", &StoreFile::version)
            .custom(
                "accounts", core::codec::Presence::Defaulted,
                [](StoreFile& store, const Json& v) -> std::optional<core::codec::ReadError> {
                    auto accounts = read_accounts_map(v);
                    if (!accounts) return std::move(accounts).error();
                    store.accounts = std::move(*accounts);
                    return std::nullopt;
                },
                [](const StoreFile& store) -> std::optional<Json> {
                    return core::codec::Codec<std::map<std::string, AccountData>>::write(store.accounts);
                },
                [](StoreFile& store) { store.accounts.clear(); });
        return rc;
    }();
    return c;
}

} // namespace

std::filesystem::path claude_accounts_path(const std::filesystem::path& data_dir) {
    return data_dir / "claude_accounts.json";
}

bool is_valid_claude_local_id(std::string_view local_id) {
    if (local_id.size() != 32) return false;
    for (char c : local_id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::filesystem::path claude_account_dir(const std::filesystem::path& data_dir, std::string_view local_id) {
    return data_dir / "claude-accounts" / core::text::path_from_text(std::string(local_id));
}

std::filesystem::path claude_account_config_dir(const std::filesystem::path& data_dir, std::string_view local_id) {
    return claude_account_dir(data_dir, local_id) / "config";
}

StoreFile load_claude_accounts(const std::filesystem::path& data_dir) {
    auto text = config::read_file_if_exists_bounded(claude_accounts_path(data_dir));
    if (!text) {
        account_log()->warn("[ClaudeAccount] 账号文件读取失败，按空表处理: {}", text.error().display());
        return {};
    }
    if (!*text) return {};
    auto store = parse_claude_accounts_text(**text);
    if (!store) {
        account_log()->warn("[ClaudeAccount] 账号文件解析失败，按空表处理: {}", store.error());
        return {};
    }
    return std::move(*store);
}

std::expected<StoreFile, std::string> parse_claude_accounts_text(std::string_view text) {
    auto store = core::codec::read_record_from_text(text, store_codec());
    if (!store) return std::unexpected(store.error().text());
    return std::move(*store);
}

std::string claude_accounts_text(const StoreFile& store) {
    return to_json_pretty(core::codec::Codec<StoreFile>::write(store));
}

} // namespace quvix::clients::claude::accounts

namespace quvix::core::codec {
using clients::claude::accounts::AccountData;
using clients::claude::accounts::StoreFile;
ReadResult<AccountData> Codec<AccountData>::read(const Json& v) {
    return clients::claude::accounts::account_codec().read(v);
}
Json Codec<AccountData>::write(const AccountData& a) { return clients::claude::accounts::account_codec().write(a); }
ReadResult<StoreFile> Codec<StoreFile>::read(const Json& v) { return clients::claude::accounts::store_codec().read(v); }
Json Codec<StoreFile>::write(const StoreFile& s) { return clients::claude::accounts::store_codec().write(s); }
} // namespace quvix::core::codec
