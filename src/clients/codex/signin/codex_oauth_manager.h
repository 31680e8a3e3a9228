#pragma once
// The Codex sign-in manager: every ChatGPT account signed in here, loaded once at start-up
// from `codex_oauth_auth.json` and saved after every change. It ties the sign-in's parts
// together: the account store (codex_account_store.h), the OAuth side with the access tokens
// and the sign-ins under way (codex_oauth_protocol.h), the calls to the ChatGPT back end
// (codex_api_client.h), and the face the Codex live write sees (CodexLiveAccounts below).
//
// Invariants:
//  1. The file always receives a complete snapshot taken under the store lock; of two saves
//     started one after the other, the later writes the later state.
//  2. An account is never removed while a token for it is being provided: provision and
//     setting the default hold the account gate shared, removal and sign-out exclusively.
//  3. A removed or signed-out account takes the protocol's cached tokens, refresh locks and
//     re-login targets with it.
//
// Lock order: client configuration lock, account gate, an account's refresh lock, store lock,
// then single map locks (re-login targets before pending sign-ins, accounts before access
// tokens). No map lock is held across a network request or a file access. Every lock grants
// in the order requests arrive (core/sync/first_come_mutex.h): a removal waiting for the gate
// holds back the token requests that come after it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "clients/codex/codex_accounts.h"
#include "clients/codex/signin/codex_account_store.h"
#include "clients/codex/signin/codex_api_client.h"
#include "clients/codex/signin/codex_oauth_protocol.h"
#include "clients/codex/signin/codex_oauth_store.h"

namespace quvix::clients::codex::signin {

class CodexOAuthManager;

// The sign-in as the Codex live write reaches it (clients/codex/codex_accounts.h): the stored
// accounts, their refresh locks and tokens, under the account gate.
class CodexLiveAccounts final : public clients::codex::CodexAccountAccess {
  public:
    CodexLiveAccounts(CodexAccountStore& store, CodexOAuthProtocol& protocol, signin::CodexOAuthManager& owner);
    // The manager this face belongs to.
    signin::CodexOAuthManager& owner() { return m_owner; }

    clients::codex::CodexLock& account_gate() override;
    std::shared_ptr<clients::codex::CodexLock> get_codex_refresh_lock(const std::string& account_id) override;
    std::optional<clients::codex::CodexLiveAccount> find_codex_account(const std::string& account_id) override;
    clients::codex::CodexOAuthResult<void> verify_codex_store_against_disk(const std::string& account_id) override;
    clients::codex::CodexOAuthResult<clients::codex::CodexRefreshUpdate>
    update_codex_account_after_refresh(const std::string& account_id, const std::string& refresh_token,
                                       const std::optional<std::string>& id_token,
                                       std::optional<std::int64_t> token_time_ms, bool authoritative) override;
    clients::codex::CodexOAuthResult<clients::codex::CodexAccountTokens>
    get_codex_account_tokens(const std::string& account_id) override;

  private:
    CodexAccountStore& m_store;
    CodexOAuthProtocol& m_protocol;
    signin::CodexOAuthManager& m_owner;
};

class CodexOAuthManager {
  public:
    // Loads the store (a missing file is no accounts; an unreadable one is moved aside and the
    // manager starts empty). Never fails.
    static std::shared_ptr<CodexOAuthManager> create(const std::filesystem::path& data_dir,
                                                     CodexClock clock = codex_system_clock_ms);

    CodexAccountStore& store() { return m_store; }
    CodexOAuthProtocol& protocol() { return m_protocol; }
    CodexApiClient& api() { return m_api; }
    // The face the Codex live write sees (the application state's `codex_oauth`).
    CodexLiveAccounts& live() { return m_live; }

    // ---- default and removal ----
    CodexResult<void> set_default_codex_account(const std::string& account_id);
    // Error texts are the command's answer.
    Result<void> remove_codex_account(const app::AppState& state, const std::string& account_id);
    Result<void> clear_codex_accounts(const app::AppState& state);

  private:
    CodexOAuthManager(const std::filesystem::path& data_dir, CodexClock clock);

    CodexAccountStore m_store;
    CodexLiveAccounts m_live;
    CodexOAuthProtocol m_protocol;
    CodexApiClient m_api;
};

} // namespace quvix::clients::codex::signin
