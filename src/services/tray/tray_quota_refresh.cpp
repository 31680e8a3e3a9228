/*
 * Fetches one provider's quota anew, puts it in the usage cache and has the tray redrawn from
 * there. Account quotas are asked of the client and stored here, while the subscription and script
 * kinds pass the cache and a redraw callback to the usage services. A failed query leaves the
 * switch by break and meets the single log call at the end; every other outcome returns early.
 */
#include "services/tray/tray_quota_refresh.h"

#include <expected>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/app_state.h"
#include "app/application.h"
#include "clients/registry.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "services/provider/usage/usage_query.h"
#include "services/provider/usage/usage_sources.h"
#include "services/tray/tray_model.h"
#include "services/tray/tray_texts.h"

namespace quvix::services::tray {

namespace {

using QuotaOutcome = std::expected<quvix::SubscriptionQuota, std::string>;

// The quota of the sign-in account a provider is bound to, asked of its client; none when
// the sign-in has no account at all (nothing is cached then).
std::optional<QuotaOutcome> sign_in_account_quota(AppType app_type, std::string& account) {
    // The account is passed by reference, so the client may change it, and the caller stores under
    // whatever it holds afterwards. The result has two layers: an empty optional means no account,
    // an error inside it means the query failed.
    const clients::TrayTarget* tray = clients::client_module(app_type).tray();
    if (!tray) return std::nullopt;
    return tray->sign_in_account_quota(account);
}

// An expired sign-in falls back to the usage the client itself cached for the account.
QuotaOutcome official_account_quota(AppType app_type, const std::string& key) {
    const clients::TrayTarget* tray = clients::client_module(app_type).tray();
    // A client without a tray target is reported as an error here, so the attempt ends in the log.
    if (!tray) return std::unexpected(std::string("no saved accounts"));
    return tray->official_account_quota(key);
}

} // namespace

void refresh_tray_app_quota(app::Application& app, const TrayQuotaSource& target, AppType app_type,
                            const std::string& provider_id) {
    // May be null; each kind checks for what it needs before it asks, so no query is made whose
    // answer could not be stored.
    auto* state = app.try_state<app::AppState>();
    std::string error;
    switch (target.kind) {
    case TrayQuotaSource::Kind::None:
        return;
    case TrayQuotaSource::Kind::CodexAccount: {
        if (!state || !state->usage_cache) return;
        // A working copy, because target is const and the client may rewrite the id.
        std::string account = target.account_id;
        auto answer = sign_in_account_quota(app_type, account);
        if (!answer) return; // no account: the not-found answer is not cached
        // The first dereference opens the optional, the second the expected value inside it.
        if (!*answer) {
            error = answer->error();
            break;
        }
        app::store_codex_account_quota_cache(*state->usage_cache, account, std::move(**answer));
        // Scheduled after the store, so that the redraw finds the new entry.
        schedule_tray_submenu_retitle(app);
        return;
    }
    case TrayQuotaSource::Kind::ClaudeAccount: {
        if (!state || !state->usage_cache) return;
        // The same trimmed id is used to ask and to store, so both refer to one account.
        const std::string key(core::text::trim_white_space(target.account_id));
        auto answer = official_account_quota(app_type, key);
        if (!answer) {
            error = answer.error();
            break;
        }
        app::store_claude_account_quota_cache(*state->usage_cache, key, std::move(*answer));
        schedule_tray_submenu_retitle(app);
        return;
    }
    case TrayQuotaSource::Kind::ToolSubscription: {
        if (!state || !state->usage_cache) return;
        // Published as the page's command publishes it: event, cache entry, redraw.
        auto answer = provider::usage::get_subscription_quota_and_emit(app.events(), *state->usage_cache,
                                                                       app_type_as_str(app_type),
                                                                       [&app] { schedule_tray_submenu_retitle(app); });
        if (!answer) {
            error = answer.error();
            break;
        }
        return;
    }
    case TrayQuotaSource::Kind::UsageScript: {
        // The script path also needs the database, which is handed to the query along with the
        // provider id.
        if (!state || !state->db || !state->usage_cache) return;
        // The callback holds app by reference, so app must outlive every call of it.
        auto answer = provider::usage::query_provider_usage_and_emit(app.events(), *state->db, *state->usage_cache,
                                                                     app_type_as_str(app_type), provider_id,
                                                                     [&app] { schedule_tray_submenu_retitle(app); });
        if (!answer) {
            error = answer.error();
            break;
        }
        return;
    }
    }
    // Reached only through break, with error set. The caller gets no result, so this debug entry
    // is the sole trace that this function leaves of a failure.
    core::log::log_target("quvix_lib::tray")
        ->debug("[Tray] 刷新{}供应商 {} 用量失败: {}", app_display_name(app_type), provider_id, error);
}

} // namespace quvix::services::tray
