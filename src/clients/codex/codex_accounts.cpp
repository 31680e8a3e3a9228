#include "clients/codex/codex_accounts.h"

#include <filesystem>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/managed_auth.h"
#include "config/atomic_write.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex {

namespace cc = codex;

namespace {

constexpr const char* kAccountsTokenPrefix = "OAuth Token 获取失败: ";

std::string accounts_missing_text(const std::string& account_id) { return fmt::format("账号不存在: {}", account_id); }

std::string accounts_ambiguous_text(const std::string& account_id) {
    return kAccountsTokenPrefix +
           fmt::format(
               "Codex CLI 账号 {} 的磁盘凭据已变化，但无法安全判断 refresh token 新旧；为避免覆盖或删除有效登录，"
               "本次操作已取消。请先在认证中心重新登录该账号；若仍失败，请移除后重新登录",
               account_id);
}

AppError accounts_no_manager(const std::string& account_id) {
    return AppError::message(fmt::format(
        "Codex OAuth 账号 {} 认证失败，请重新登录 ChatGPT 账号: 此版本未提供 Codex 账号登录管理", account_id));
}

// Runs one blocking sign-in call on a thread of its own and waits for it; an exception
// escaping the call is the thread ending abnormally and does not reach the caller.
template <class T, class F> Result<T> accounts_run_on_own_thread(F&& body, const char* abnormal_end) {
    std::optional<CodexOAuthResult<T>> outcome;
    bool crashed = false;
    try {
        std::thread worker([&] {
            try {
                outcome.emplace(body());
            } catch (...) {
                crashed = true;
            }
        });
        worker.join();
    } catch (...) {
        crashed = true; // the thread could not be started
    }
    if (crashed || !outcome) return AppError::message(abnormal_end);
    return std::move(*outcome);
}

std::optional<std::string> accounts_live_refresh_token(const Json& auth) {
    auto tokens = auth.find("tokens");
    if (tokens == auth.end() || !tokens->is_object()) return std::nullopt;
    auto refresh = tokens->find("refresh_token");
    if (refresh == tokens->end() || !refresh->is_string()) return std::nullopt;
    return std::string(core::text::trim_white_space(refresh->get_ref<const std::string&>()));
}

} // namespace

CodexOAuthResult<std::optional<CodexMatchedLiveTokens>>
match_live_codex_auth_to_account(CodexAccountAccess& manager, const std::string& account_id) {
    auto account = manager.find_codex_account(account_id);
    if (!account) return AppError::message(accounts_missing_text(account_id));
    if (!account->chatgpt_account_id)
        return AppError::message(fmt::format("解析错误: 账号 {} 缺少 workspace 身份，请重新认证", account_id));
    auto live = cc::read_codex_live_auth_for_account(account_id, account->id_token);
    if (!live) return AppError::message(kAccountsTokenPrefix + live.error().display());
    if (!*live) return std::optional<CodexMatchedLiveTokens>();
    if ((*live)->chatgpt_account_id != *account->chatgpt_account_id)
        return AppError::message(
            kAccountsTokenPrefix +
            fmt::format("Codex OAuth 账号 {} 的 workspace 与磁盘凭据不一致，本次操作已取消", account_id));
    return std::optional<CodexMatchedLiveTokens>(
        CodexMatchedLiveTokens{(*live)->refresh_token, (*live)->id_token, (*live)->last_refresh_ms});
}

CodexOAuthResult<CodexLiveAdoption> adopt_codex_live_credentials(CodexAccountAccess& manager,
                                                                 const std::string& account_id) {
    std::shared_lock gate(manager.account_gate());
    // No refresh of the same account may run between reading the live file and storing it.
    auto refresh_lock = manager.get_codex_refresh_lock(account_id);
    std::lock_guard refreshing(*refresh_lock);

    if (!manager.find_codex_account(account_id)) {
        TRY_VOID(manager.verify_codex_store_against_disk(account_id));
        return CodexLiveAdoption{CodexLiveAdoption::Kind::AccountMissing, {}};
    }
    const auto live = TRY(match_live_codex_auth_to_account(manager, account_id));
    if (!live) return CodexLiveAdoption{CodexLiveAdoption::Kind::NotOwned, {}};

    const CodexMatchedLiveTokens& tokens = *live;
    const auto update = TRY(manager.update_codex_account_after_refresh(account_id, tokens.refresh_token,
                                                                       tokens.id_token, tokens.last_refresh_ms, false));
    switch (update) {
    case CodexRefreshUpdate::Unchanged:
    case CodexRefreshUpdate::TimeAdjusted:
    case CodexRefreshUpdate::Updated:
        return CodexLiveAdoption{CodexLiveAdoption::Kind::Adopted, tokens.refresh_token};
    case CodexRefreshUpdate::Ambiguous:
        return AppError::message(accounts_ambiguous_text(account_id));
    case CodexRefreshUpdate::AccountVanished:
        break;
    }
    return AppError::message(accounts_missing_text(account_id));
}

CodexOAuthResult<Json> fetch_codex_account_live_auth(CodexAccountAccess& manager, const std::string& account_id) {
    {
        std::shared_lock gate(manager.account_gate());
        if (!manager.find_codex_account(account_id)) {
            TRY_VOID(manager.verify_codex_store_against_disk(account_id));
            return AppError::message(
                fmt::format("绑定的 ChatGPT 账号不可用，请在供应商卡片中点击“选择账号”并重新绑定: {}", account_id));
        }
    } // the token call takes the gate itself, and the gate is not taken twice
    auto tokens = manager.get_codex_account_tokens(account_id);
    if (!tokens)
        return AppError::message(fmt::format("Codex OAuth 账号 {} 认证失败，请重新登录 ChatGPT 账号: {}", account_id,
                                             tokens.error().display()));
    if (!tokens->id_token || core::text::is_blank(*tokens->id_token))
        return AppError::message(
            fmt::format("Codex OAuth 账号 {} 缺少 id_token，请在认证中心重新登录后再保存", account_id));
    return cc::build_codex_chatgpt_auth_json(tokens->chatgpt_account_id, tokens->access_token, tokens->id_token,
                                             tokens->refresh_token, tokens->last_refresh);
}

Result<Json> run_codex_account_fetch_thread(const std::string& account_id,
                                            const std::shared_ptr<CodexAccountAccess>& manager) {
    if (!manager) return accounts_no_manager(account_id);
    return accounts_run_on_own_thread<Json>([&] { return fetch_codex_account_live_auth(*manager, account_id); },
                                            "Codex OAuth token 获取线程异常退出");
}

Result<CodexLiveAdoption> run_codex_live_adoption_thread(const std::string& account_id,
                                                         const std::shared_ptr<CodexAccountAccess>& manager) {
    if (!manager) return accounts_no_manager(account_id);
    return accounts_run_on_own_thread<CodexLiveAdoption>(
        [&] { return adopt_codex_live_credentials(*manager, account_id); }, "Codex OAuth live 凭据采纳线程异常退出");
}

Result<void> verify_codex_outgoing_live_auth(const std::string& account_id, const CodexLiveAdoption& adoption) {
    if (adoption.kind != CodexLiveAdoption::Kind::Adopted) return {};
    const std::filesystem::path path = cc::get_codex_auth_json_path();
    // Metadata that cannot be read (the file gone, a dangling or looping link, a folder that
    // cannot be searched) is a login that is no longer there to be checked.
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec)
        return AppError::message(fmt::format("Codex CLI 账号 {} 的 live auth 已在切换期间被移除，请重试", account_id));
    auto live = TRY(config::load_json_value_file(path));
    if (!cc::is_codex_live_auth_owned_by_account(live, account_id) ||
        accounts_live_refresh_token(live) != core::text::trim_white_space(adoption.refresh_token))
        return AppError::message(fmt::format(
            "Codex CLI 账号 {} 的 live 凭据在切换期间已刷新；为避免覆盖新 refresh token，本次操作已取消，请重试",
            account_id));
    return {};
}

} // namespace quvix::clients::codex
