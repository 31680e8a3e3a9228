/*
 * Implements the account-access interface over a public map, so a test seeds accounts, runs the
 * code under test and then reads the same map back. Lookups, the refresh update and the token call
 * share that map, while the store check just reports what its switches say. Of the overrides, only
 * the token call takes the account gate itself, in shared mode.
 */
#pragma once
// An in-memory Codex sign-in manager for the live-write tests: accounts in a map, the store's
// update rules for tokens offered after a refresh, and switches to make a call fail or die.

#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "clients/codex/codex_accounts.h"
#include "support/base64url.h"

namespace quvix::live::test {

// Shaped like a JWT with sub as its single claim; the signature part is plain text, so the subject
// can be decoded but no signature check would pass.
inline std::string fake_id_token(const std::string& subject) {
    return quvix::test::base64url(R"({"alg":"RS256"})") + "." + quvix::test::base64url(Json{{"sub", subject}}.dump()) +
           ".sig";
}

class FakeCodexOAuth : public clients::codex::CodexAccountAccess {
  public:
    std::map<std::string, clients::codex::CodexLiveAccount> accounts;
    std::optional<std::string> store_problem; // what the store check reports
    std::optional<std::string> token_error;   // what the token call reports
    bool token_call_dies = false;
    bool store_check_dies = false;
    // Counts failed calls too, since it goes up before the failure switches are read.
    int token_calls = 0;

    void add(const std::string& id, const std::string& workspace, const std::string& subject,
             const std::string& refresh, std::int64_t time_ms) {
        accounts[id] = {id, workspace, refresh, fake_id_token(subject), time_ms};
    }

    clients::codex::CodexLock& account_gate() override { return m_gate; }
    std::shared_ptr<clients::codex::CodexLock> get_codex_refresh_lock(const std::string& id) override {
        // Guards the map of locks, not the refresh: the lock comes back unlocked, and one id keeps
        // getting the same object.
        std::lock_guard lock(m_locks_guard);
        auto& slot = m_refresh[id];
        if (!slot) slot = std::make_shared<clients::codex::CodexLock>();
        return slot;
    }
    std::optional<clients::codex::CodexLiveAccount> find_codex_account(const std::string& id) override {
        auto it = accounts.find(id);
        if (it == accounts.end()) return std::nullopt;
        return it->second;
    }
    clients::codex::CodexOAuthResult<void> verify_codex_store_against_disk(const std::string&) override {
        if (store_check_dies) throw std::runtime_error("worker died");
        if (store_problem) return AppError::message(*store_problem);
        return {};
    }
    clients::codex::CodexOAuthResult<clients::codex::CodexRefreshUpdate>
    update_codex_account_after_refresh(const std::string& id, const std::string& refresh,
                                       const std::optional<std::string>& id_token, std::optional<std::int64_t> time,
                                       bool authoritative) override {
        using U = clients::codex::CodexRefreshUpdate;
        auto it = accounts.find(id);
        if (it == accounts.end()) return U::AccountVanished;
        auto& a = it->second;
        // A missing id token is not a difference; the refresh token alone then decides.
        const bool same = a.refresh_token == refresh && (!id_token || id_token == a.id_token);
        const bool later = time && *time > a.token_updated_at_ms;
        if (same) {
            if (a.token_updated_at_ms < 1 || later) {
                // Stored 0 with no time offered becomes 1; stored 100 and offered 200 becomes 200;
                // stored 100 and offered 100 is Unchanged.
                a.token_updated_at_ms = time && *time > 0 ? *time : 1;
                return U::TimeAdjusted;
            }
            return U::Unchanged;
        }
        // A non-authoritative offer needs a known stored time and a later one of its own: against
        // 100, 150 replaces the token and 100 is Ambiguous.
        if (!authoritative && !(a.token_updated_at_ms >= 1 && later)) return U::Ambiguous;
        a.refresh_token = refresh;
        if (id_token) a.id_token = id_token;
        // An authoritative offer may move the time back; one without a time keeps the old one.
        if (time) a.token_updated_at_ms = *time;
        return U::Updated;
    }
    clients::codex::CodexOAuthResult<clients::codex::CodexAccountTokens>
    get_codex_account_tokens(const std::string& id) override {
        std::shared_lock gate(m_gate);
        ++token_calls;
        if (token_call_dies) throw std::runtime_error("worker died");
        if (token_error) return AppError::message(*token_error);
        auto it = accounts.find(id);
        if (it == accounts.end()) return AppError::message("账号不存在: " + id);
        const auto& a = it->second;
        // The access token shows which refresh token was current: r2 gives access-r2.
        return clients::codex::CodexAccountTokens{*a.chatgpt_account_id, "access-" + a.refresh_token, a.id_token,
                                                  a.refresh_token, "2026-01-02T03:04:05.000000000Z"};
    }

  private:
    clients::codex::CodexLock m_gate;
    std::mutex m_locks_guard;
    std::map<std::string, std::shared_ptr<clients::codex::CodexLock>> m_refresh;
};

} // namespace quvix::live::test
