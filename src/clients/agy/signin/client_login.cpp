#include "clients/agy/signin/client_login.h"

#include <chrono>
#include <mutex>

#include <spdlog/spdlog.h>

#include "clients/agy/stored_login.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/unicode.h"
#include "platform/client_keychain.h"
#include "platform/host_platform.h"
#include "platform/known_folders.h"
#include "platform/private_file.h"
#include "settings/app_settings.h"
#include "settings/store.h"

namespace quvix::clients::agy::signin {

namespace {

auto agy_client_log() { return core::log::log_target("quvix_lib::services::agy_account"); }

// A keychain call that ends by throwing (the platform binding failing) is told as an
// interrupted keychain operation instead of escaping the command.
template <class Call> auto agy_keychain_call(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& e) {
        return AppError::message(std::string("钥匙串操作中断: ") + e.what());
    }
}

Result<std::optional<std::string>> agy_keychain_read() {
    return agy_keychain_call([] {
        return platform::client_keychain().read(clients::agy::kAgyKeychainService, clients::agy::kAgyKeychainAccount);
    });
}

} // namespace

bool agy_client_login_readable() {
    return platform::host_os() == platform::HostOs::Macos ||
           platform::test_host_os_request("QUVIX_TEST_AGY_HOST") == platform::HostOs::Macos;
}

AppError agy_unsupported_platform_error() {
    return AppError::localized("agy.account.unsupported_platform", "切换 Antigravity 账号目前只支持 macOS",
                               "Switching Antigravity accounts is only supported on macOS for now");
}

std::optional<IdentityClaims> decode_agy_id_token_claims(std::string_view id_token) {
    const auto first = id_token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    auto payload = id_token.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
    auto bytes = core::text::decode_canonical_base64url(payload);
    if (!bytes) return std::nullopt;
    auto claims = read_identity_claims(*bytes);
    if (!claims || !claims->sub || claims->sub->empty()) return std::nullopt;
    return claims;
}

std::optional<IdentityClaims> match_agy_credential_to_account(const StoreFile& store, const Json& record) {
    const auto refresh = agy_credential_refresh_token(record);
    if (!refresh) return std::nullopt;
    const auto hint = agy_credential_email_hint(record);
    for (const auto& [id, account] : store.accounts)
        if (agy_credential_refresh_token(account.credential) == refresh)
            return IdentityClaims{id, hint ? hint : account.email, {}, {}};
    if (!hint) return std::nullopt;
    const auto same_email = [&](std::string_view email) { return core::text::eq_ignore_ascii_case(email, *hint); };
    for (const auto& [id, account] : store.accounts)
        if (account.email && same_email(*account.email)) return IdentityClaims{id, hint, {}, {}};
    for (const auto& [id, email] : store.dismissed_emails)
        if (same_email(email)) return IdentityClaims{id, hint, {}, {}};
    return std::nullopt;
}

Result<CurrentAgyLogin> read_agy_cli_login(const StoreFile& store) {
    auto raw = agy_keychain_read();
    if (!raw) return std::move(raw).error();
    if (!*raw) return CurrentAgyLogin{AgyLoginSignedOut{}};
    auto record = clients::agy::decode_agy_stored_login(**raw);
    if (!record) return CurrentAgyLogin{AgyLoginUnusable{**raw}};
    if (!agy_credential_refresh_token(*record)) return CurrentAgyLogin{AgyLoginUnusable{**raw}};
    if (auto id_token = record->find("id_token"); id_token != record->end() && id_token->is_string())
        if (auto claims = decode_agy_id_token_claims(id_token->get_ref<const std::string&>()))
            return CurrentAgyLogin{AgyLoginIdentified{std::move(*claims), **raw, std::move(*record)}};
    if (auto matched = match_agy_credential_to_account(store, *record))
        return CurrentAgyLogin{AgyLoginIdentified{std::move(*matched), **raw, std::move(*record)}};
    // Google is asked who the sign-in belongs to: userinfo while the access token is valid,
    // else after a refresh. The refreshed record reaches the store only through the merge.
    const auto with_hint = [&](IdentityClaims claims, const Json& rec) {
        if (!claims.email || claims.email->empty()) claims.email = agy_credential_email_hint(rec);
        return claims;
    };
    if (auto access =
            agy_credential_fresh_access_token(*record, std::chrono::seconds(0), std::chrono::system_clock::now()))
        if (auto claims = fetch_google_userinfo(*access))
            return CurrentAgyLogin{
                AgyLoginIdentified{with_hint(std::move(*claims), *record), **raw, std::move(*record)}};
    auto refreshed = refresh_google_token(*agy_credential_refresh_token(*record));
    if (!refreshed) return CurrentAgyLogin{AgyLoginUnusable{**raw}};
    apply_agy_token_refresh(*record, *refreshed);
    if (auto id_token = record->find("id_token"); id_token != record->end() && id_token->is_string())
        if (auto claims = decode_agy_id_token_claims(id_token->get_ref<const std::string&>()))
            return CurrentAgyLogin{
                AgyLoginIdentified{with_hint(std::move(*claims), *record), **raw, std::move(*record)}};
    if (auto claims = fetch_google_userinfo(refreshed->access_token))
        return CurrentAgyLogin{AgyLoginIdentified{with_hint(std::move(*claims), *record), **raw, std::move(*record)}};
    return CurrentAgyLogin{AgyLoginUnusable{**raw}};
}

namespace {

// The last client sign-in a switch replaced without knowing whose it was.
struct AgyLoginStash {
    std::string raw;
    std::int64_t saved_at = 0;
};

const core::codec::RecordCodec<AgyLoginStash>& agy_login_stash_codec() {
    static const core::codec::RecordCodec<AgyLoginStash> codec = [] {
        core::codec::RecordCodec<AgyLoginStash> c("AgyLoginStash");
        c.required("raw", &AgyLoginStash::raw).required("saved_at", &AgyLoginStash::saved_at);
        return c;
    }();
    return codec;
}

} // namespace

Result<void> write_agy_login_stash(const std::filesystem::path& data_dir, std::string_view raw) {
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const Json stash = agy_login_stash_codec().write(AgyLoginStash{std::string(raw), now_ms});
    // The stash holds a sign-in: owner-only from creation, like the store.
    const auto path = data_dir / "agy-login-stash.json";
    if (auto written = platform::replace_owner_only_file(path, to_json_pretty(stash)); !written)
        return app_error_io(path, written.error());
    return {};
}

Result<AgyAccountStatus> agy_account_status(AgyAccountManager& manager) {
    AgyAccountStatus status;
    if (agy_client_login_readable()) {
        auto done = manager.with_store_locked([&](StoreFile& store, const auto& save) -> Result<void> {
            auto login = read_agy_cli_login(store);
            if (!login) {
                agy_client_log()->warn("[AgyAccount] 读取 agy 当前登录失败: {}", login.error().display());
                return {};
            }
            auto merged = merge_current_agy_login(store, *login, false);
            status.current = merged.account_id;
            if (merged.changed) return save();
            return {};
        });
        if (!done) return std::move(done).error();
    }
    status.accounts = manager.list_agy_accounts_sorted();
    return status;
}

Result<void> switch_agy_account(AgyAccountManager& manager, const std::string& id) {
    if (!agy_client_login_readable()) return agy_unsupported_platform_error();
    const auto data_dir = manager.path().parent_path();
    return manager.with_store_locked([&](StoreFile& store, const auto& save) -> Result<void> {
        auto it = store.accounts.find(id);
        if (it == store.accounts.end()) return AppError::message("找不到这个 Antigravity 账号: " + id);
        if (it->second.requires_reauth)
            return AppError::localized("agy.account.requires_reauth", "这个账号的登录已失效，请重新添加",
                                       "This account's sign-in has expired. Add it again.");
        auto login = read_agy_cli_login(store);
        if (!login) return std::move(login).error();
        if (const auto* unusable = std::get_if<AgyLoginUnusable>(&*login))
            if (auto stashed = write_agy_login_stash(data_dir, unusable->raw); !stashed) return stashed;
        auto merged = merge_current_agy_login(store, *login, true);
        if (merged.changed)
            if (auto saved = save(); !saved) return saved;
        if (merged.account_id == id) return {};

        // The merge may have re-added accounts; look the target up again.
        const AgyAccountData& target = store.accounts.at(id);
        const auto expected_refresh = agy_credential_refresh_token(target.credential);
        auto text = clients::agy::encode_agy_stored_login(target.credential);
        if (!text) return std::move(text).error();
        if (auto written = agy_keychain_call([&] {
                return platform::client_keychain().write(clients::agy::kAgyKeychainService,
                                                         clients::agy::kAgyKeychainAccount, *text);
            });
            !written)
            return written;

        auto again = read_agy_cli_login(store);
        const auto* now_identified = again ? std::get_if<AgyLoginIdentified>(&*again) : nullptr;
        if (!now_identified || agy_credential_refresh_token(now_identified->credential) != expected_refresh)
            return AppError::localized("agy.account.write_verify_failed",
                                       "写入后核对不一致，agy 的登录可能没有切换成功",
                                       "The written sign-in did not verify; agy may not have switched accounts.");
        agy_client_log()->info("[AgyAccount] 已切换 agy 登录");
        return {};
    });
}

} // namespace quvix::clients::agy::signin
