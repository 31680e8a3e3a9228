#pragma once
// The calls made to the ChatGPT back end with a stored account's access token: the account's
// Codex usage quota (account_quota.cpp) and the Codex models it may use (model_list.cpp),
// each for a named account or the default one.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/usage_cache.h"
#include "clients/codex/signin/codex_account_store.h"
#include "clients/codex/signin/codex_oauth_protocol.h"
#include "records/fetched_model.h"
#include "records/usage_result.h"

namespace quvix::clients::codex::signin {

struct CodexAccountQuotaAnswer {
    quvix::SubscriptionQuota quota;
    bool stored = false; // put into the usage cache: the caller asks for a tray refresh
};

// A usable access token of a Codex account signed in here, with its ChatGPT workspace.
struct CodexAccountToken {
    std::string access_token;
    std::string chatgpt_account_id;
};
// Why the sign-in gave no token: `transient` for a failed token request, a network or an I/O
// error (nothing is cached then); `display` is the error's display text. `after_token`: the
// token was had, but the account vanished or has no workspace; the text is the answer as it
// stands and nothing is cached either.
struct CodexSignInError {
    bool transient = false;
    std::string display;
    bool after_token = false;
};

class CodexApiClient {
  public:
    CodexApiClient(CodexAccountStore& store, CodexOAuthProtocol& protocol);

    // None of `account_id`: the default account. An error text for the failures that leave
    // the cache alone.
    std::expected<CodexAccountQuotaAnswer, std::string> quota(app::UsageCache& cache,
                                                              const std::optional<std::string>& account_id);
    std::expected<std::vector<FetchedModel>, std::string> models(const std::optional<std::string>& account_id);
    // The token and workspace a bound account's quota is read with.
    std::expected<CodexAccountToken, CodexSignInError> account_token(std::string_view account_id);

  private:
    CodexAccountStore& m_store;
    CodexOAuthProtocol& m_protocol;
};

} // namespace quvix::clients::codex::signin
