/*
 * Holds the signed-in accounts and the default id in memory and mirrors them to one file. Loading
 * opens each token and puts aside the ones that fail; saving works on a copy of the map, picks the
 * default to write, seals the tokens of that copy and hands the whole text to the store file. The
 * map in memory therefore carries opened tokens, while the sealed forms exist on the way to and
 * from disk. Loading takes no lock and has to finish before other threads reach the store; the
 * lookups return copies made under the accounts lock.
 */
#include "clients/codex/signin/codex_account_store.h"

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "platform/secret_protection.h"

namespace quvix::clients::codex::signin {

namespace fs = std::filesystem;
using Kind = CodexOAuthError::Kind;

namespace {

std::shared_ptr<spdlog::logger> codex_store_log() { return core::log::log_target(kCodexOAuthLogTarget); }

// Opens one stored token; a token that cannot be opened is kept aside and reads as absent.
std::optional<std::string> open_token(const std::string& stored, std::optional<std::string>& unreadable,
                                      std::optional<std::string>& fault) {
    auto plain = platform::unprotect_secret(stored);
    if (plain) return std::move(*plain);
    unreadable = stored;
    // The first error is kept for the log line; later failures add to the count in load, not to
    // the text.
    if (!fault) fault = plain.error().display();
    return std::nullopt;
}

// The stored form of one token. When sealing fails the token is written as it is rather than
// lost (the next write seals it); `fault` then says why, for one log line.
std::string seal_token(const std::string& plain, std::optional<std::string>& fault) {
    auto sealed = platform::protect_secret(plain);
    if (sealed) return std::move(*sealed);
    if (!fault) fault = sealed.error().display();
    return plain;
}

} // namespace

CodexAccountStore::CodexAccountStore(const fs::path& data_dir)
    : m_file(data_dir / kCodexStoreFileName, kCodexOAuthLogTarget, "[CodexOAuth]") {}

// Runs without locks, which holds because CodexOAuthManager::create calls it before handing the
// manager out.
void CodexAccountStore::load() {
    auto log = codex_store_log();
    auto loaded = m_file.read();
    if (!loaded) {
        const CodexOAuthError error = codex_io_error(loaded.error());
        log->warn("[CodexOAuth] 加载存储失败: {}", error.display());
        m_file.set_aside(error.display());
        return;
    }
    if (loaded->kind == SignInStoreFile::Loaded::Kind::Missing) return;
    auto store = parse_codex_oauth_store(loaded->text);
    if (!store) {
        const CodexOAuthError error{Kind::Parse, store.error()};
        log->warn("[CodexOAuth] 加载存储失败: {}", error.display());
        // Setting the file aside keeps its content from being overwritten by the next save, which
        // starts from the empty map left here.
        m_file.set_aside(error.display());
        return;
    }
    accounts = std::move(store->accounts);
    std::size_t unreadable = 0;
    std::optional<std::string> fault;
    for (auto& [key, account] : accounts) {
        UnreadableTokens kept;
        // An unreadable refresh token becomes an empty string, an unreadable identity token
        // becomes an absent one. The sealed originals go into `kept`.
        account.refresh_token = open_token(account.refresh_token, kept.refresh_token, fault).value_or("");
        if (account.id_token) account.id_token = open_token(*account.id_token, kept.id_token, fault);
        if (kept.refresh_token || kept.id_token) {
            // Recorded after opening, so it is empty when the refresh token itself was unreadable.
            // file_text compares against it to tell whether the account still has the sign-in it
            // was loaded with.
            kept.loaded_refresh_token = account.refresh_token;
            // Counts tokens, not accounts: one account with both tokens unreadable adds 2.
            unreadable += (kept.refresh_token ? 1 : 0) + (kept.id_token ? 1 : 0);
            m_unreadable[key] = std::move(kept);
        }
    }
    // The file stays as it is: nothing is written back because of this.
    if (fault) log->warn("[CodexOAuth] {} 个令牌无法解密，按缺失处理（需重新登录）: {}", unreadable, *fault);
    log->info("[CodexOAuth] 从磁盘加载 {} 个账号", accounts.size());
    // A stored default is taken as it is, even if no such account was loaded; render_with and
    // resolve_codex_default_account_id check membership when they use it.
    default_account = store->default_account_id ? store->default_account_id : most_recent_codex_account_id(accounts);
}

std::string CodexAccountStore::render_with(const std::map<std::string, CodexAccountData>& map) {
    std::optional<std::string> stored;
    {
        std::shared_lock lock(default_mutex);
        stored = default_account;
    }
    // With "b" stored and a map of "a" and "c", the file gets the more recent of those two; the
    // value in memory is left alone.
    std::optional<std::string> effective = stored && map.contains(*stored) ? stored : most_recent_codex_account_id(map);
    return file_text(map, effective);
}

std::string CodexAccountStore::file_text(const std::map<std::string, CodexAccountData>& map,
                                         const std::optional<std::string>& default_account_id) {
    // Sealing changes a copy, because `map` may be the caller's own and its tokens must stay
    // usable.
    std::map<std::string, CodexAccountData> sealed = map;
    std::optional<std::string> fault;
    for (auto& [key, account] : sealed) {
        auto kept = m_unreadable.find(key);
        const UnreadableTokens* unreadable = kept == m_unreadable.end() ? nullptr : &kept->second;
        // A kept identity token goes back only with the sign-in it came with: after a new
        // refresh token it would name another sign-in.
        const bool same_sign_in = unreadable && account.refresh_token == unreadable->loaded_refresh_token;
        // Example: refresh token R could not be opened, so the account holds "" and R is written
        // back unchanged. After a new sign-in the account holds its own token, which is sealed and
        // replaces R in the file.
        if (account.refresh_token.empty() && unreadable && unreadable->refresh_token)
            account.refresh_token = *unreadable->refresh_token;
        else
            account.refresh_token = seal_token(account.refresh_token, fault);
        if (account.id_token)
            account.id_token = seal_token(*account.id_token, fault);
        else if (unreadable && unreadable->id_token && same_sign_in)
            account.id_token = unreadable->id_token;
    }
    if (fault) codex_store_log()->warn("[CodexOAuth] 令牌无法加密，本次按原样写入，下次保存时再加密: {}", *fault);
    return render_codex_oauth_store(sealed, default_account_id);
}

CodexResult<void> CodexAccountStore::persist() {
    // Taken before the copy is made, not just around the write; otherwise an older copy could be
    // saved after a newer one. Callers must hold none of the store, accounts or default locks
    // here.
    std::lock_guard store_guard(m_store_lock);
    std::map<std::string, CodexAccountData> copy;
    {
        std::shared_lock lock(accounts_mutex);
        copy = accounts;
    }
    const std::string bytes = render_with(copy);
    if (auto saved = m_file.save(bytes); !saved) {
        // The change stays in memory; every later change saves the whole map again, and so
        // does shutdown, so the rotated tokens are not lost unless the disk stays refused.
        codex_store_log()->error("[CodexOAuth] 保存到磁盘失败，变更暂留内存，下次变更或退出时重试: {}",
                                 saved.error().display());
        return std::unexpected(codex_io_error(saved.error()));
    }
    codex_store_log()->info("[CodexOAuth] 保存到磁盘成功（{} 个账号）", copy.size());
    return {};
}

void CodexAccountStore::flush_unsaved_changes() {
    // The result can be dropped because persist has already logged the failure.
    if (m_file.dirty()) (void)persist();
}

// The default id is copied and its lock released before the accounts lock is taken. Holding both
// in this sequence would reverse the accounts-before-default order and could deadlock with
// remove_codex_account.
std::optional<std::string> CodexAccountStore::resolve_codex_default_account_id() {
    std::optional<std::string> stored;
    {
        std::shared_lock lock(default_mutex);
        stored = default_account;
    }
    std::shared_lock lock(accounts_mutex);
    if (stored && accounts.contains(*stored)) return stored;
    return most_recent_codex_account_id(accounts);
}

// Success means disk and memory agree that the account is gone. An account still listed on disk,
// or a file that cannot be judged, is an error, so that a caller does not treat a stale memory as
// a removal.
CodexResult<void> CodexAccountStore::verify_against_disk(const std::string& account_id) {
    std::lock_guard store_guard(m_store_lock);
    std::error_code ec;
    const auto status = platform::entry_status(m_file.path(), ec);
    // An error code that comes with not_found is treated as a missing file, handled next; other
    // errors stop here.
    if (ec && status.type() != fs::file_type::not_found) return codex_error(Kind::Io, ec.message());
    if (status.type() == fs::file_type::not_found) {
        std::shared_lock lock(accounts_mutex);
        // No file and no accounts is the normal signed-out state. No file while accounts are in
        // memory means the two have drifted apart.
        if (!accounts.empty())
            return codex_error(Kind::OAuthFailed, "Codex 账号存储缺失但内存中仍有账号，请重启应用后重试");
        return {};
    }
    auto text = m_file.read();
    if (!text) return std::unexpected(codex_io_error(text.error()));
    auto value = parse_json(text->text);
    if (!value) return codex_error(Kind::Parse, value.error().text());
    // The end iterator stands in for a value that is not an object; the next test checks is_object
    // first, so it is not dereferenced.
    auto listed = value->is_object() ? value->find("accounts") : value->end();
    if (!value->is_object() || listed == value->end() || !listed->is_object())
        return codex_error(Kind::Parse, "Codex 账号存储缺少有效 accounts 字段");
    auto store = read_codex_oauth_store(*value);
    if (!store) return codex_error(Kind::Parse, store.error());
    bool valid = store->version == 1 || store->version == 2;
    // A key must equal the account_id inside its entry, or the lookup by key below could miss an
    // account that is there.
    for (const auto& [key, account] : store->accounts)
        if (core::text::is_blank(key) || key != account.account_id) valid = false;
    if (!valid) return codex_error(Kind::Parse, "Codex 账号存储版本或账号索引无效");
    if (store->accounts.contains(account_id))
        return codex_error(Kind::OAuthFailed, "Codex 账号仍在磁盘存储中，请重启应用后重试");
    return {};
}

std::optional<CodexAccountData> CodexAccountStore::account(const std::string& account_id) {
    std::shared_lock lock(accounts_mutex);
    auto it = accounts.find(account_id);
    if (it == accounts.end()) return std::nullopt;
    return it->second;
}

std::vector<CodexAccountData> CodexAccountStore::snapshot() {
    std::shared_lock lock(accounts_mutex);
    std::vector<CodexAccountData> out;
    for (const auto& [_, account] : accounts) out.push_back(account);
    return out;
}

CodexOAuthStatus CodexAccountStore::codex_oauth_status() {
    std::map<std::string, CodexAccountData> copy;
    {
        std::shared_lock lock(accounts_mutex);
        copy = accounts;
    }
    CodexOAuthStatus status;
    // The accounts lock is released by now, since this call takes it itself. The map may have
    // changed in between, so the default is looked up in the copy again before its email is used.
    status.default_account_id = resolve_codex_default_account_id();
    status.accounts = list_codex_accounts_sorted(copy, status.default_account_id);
    if (status.default_account_id) {
        if (auto it = copy.find(*status.default_account_id); it != copy.end() && it->second.email)
            status.username = it->second.email;
    }
    // Reached when the default has no email or is not in the copy: the login of the first listed
    // account serves instead.
    if (!status.username && !status.accounts.empty()) status.username = status.accounts.front().login;
    status.authenticated = !status.accounts.empty();
    return status;
}

void CodexAccountStore::set_default_if_none(const std::string& account_id) {
    std::unique_lock lock(default_mutex);
    // Neither checks that the account exists nor saves; an existing default stays, even one whose
    // account is gone.
    if (!default_account) default_account = account_id;
}

} // namespace quvix::clients::codex::signin
