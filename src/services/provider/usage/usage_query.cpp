#include "services/provider/usage/usage_query.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"

#include "clients/predicates.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "services/provider/usage/credentials.h"
#include "services/provider/usage/quota_sources.h"
#include "services/provider/usage/script_runner.h"

namespace quvix::services::provider::usage {

namespace {

// The payload of `usage-cache-updated` for a provider's query, keys in this order.
struct ScriptUsageUpdated {
    std::string kind;
    std::string app_type;
    std::string provider_id;
    Json data;
};

Json script_usage_updated_payload(const ScriptUsageUpdated& updated) {
    static const core::codec::RecordCodec<ScriptUsageUpdated> codec = [] {
        core::codec::RecordCodec<ScriptUsageUpdated> c("UsageCacheUpdated");
        c.required("kind", &ScriptUsageUpdated::kind)
            .required("appType", &ScriptUsageUpdated::app_type)
            .required("providerId", &ScriptUsageUpdated::provider_id)
            .required("data", &ScriptUsageUpdated::data);
        return c;
    }();
    return codec.write(updated);
}

// The payload of `usage-cache-updated` for a subscription's quota, keys in this order.
struct SubscriptionUsageUpdated {
    std::string kind;
    std::string app_type;
    Json data;
};

Json subscription_usage_updated_payload(const SubscriptionUsageUpdated& updated) {
    static const core::codec::RecordCodec<SubscriptionUsageUpdated> codec = [] {
        core::codec::RecordCodec<SubscriptionUsageUpdated> c("UsageCacheUpdated");
        c.required("kind", &SubscriptionUsageUpdated::kind)
            .required("appType", &SubscriptionUsageUpdated::app_type)
            .required("data", &SubscriptionUsageUpdated::data);
        return c;
    }();
    return codec.write(updated);
}

UsageQueryOutcome query_balance_source(AppType app, const Provider* provider) {
    const UsageCredentials c = default_usage_query_credentials(app, provider);
    auto answer = query_provider_balance(c.base_url, c.api_key);
    if (!answer) return std::unexpected("Failed to query balance: " + answer.error());
    return std::move(*answer);
}

UsageQueryOutcome query_coding_plan_source(AppType app, const Provider* provider, const UsageScript* script) {
    const UsageCredentials c = resolve_usage_query_credentials(app, provider, script);
    CodingPlanQuery query{c.base_url, c.api_key, {}, {}, {}, {}, {}};
    if (script) {
        query.access_key_id = script->accessKeyId;
        query.secret_access_key = script->secretAccessKey;
        query.coding_plan_provider = script->codingPlanProvider;
        query.team_organization_id = script->teamOrganizationId;
        query.team_project_id = script->teamProjectId;
    }
    auto answer = query_coding_plan_quota(query);
    if (!answer) return std::unexpected("Failed to query coding plan: " + answer.error());
    if (std::holds_alternative<NoCodingPlan>(*answer)) {
        auto balance = query_zhipu_account_balance(c.base_url, c.api_key);
        if (!balance) return std::unexpected("Failed to query balance: " + balance.error());
        return std::move(*balance);
    }
    return coding_plan_quota_to_usage_result(std::get<SubscriptionQuota>(*answer));
}

} // namespace

UsageQueryResult coding_plan_quota_to_usage_result(const SubscriptionQuota& quota) {
    if (!quota.success) return UsageQueryResult::failure(quota.error);
    if (quota.tiers.empty()) return UsageQueryResult{true, std::nullopt, std::nullopt};
    const bool dollar_extras = quota.tiers.front().usedValueUsd.has_value();
    std::optional<std::string> plan_label;
    if (quota.credentialMessage) {
        // The vendor's tier word ("pro" of "pro (active)") is shown in capitals.
        const std::string& message = *quota.credentialMessage;
        plan_label = "ZenMux\u00B7" + core::text::to_upper(message.substr(0, message.find(' ')));
    }
    return UsageQueryResult::rows(quota_tiers_to_usage_rows(quota.tiers, dollar_extras, plan_label));
}

UsageQueryResult subscription_quota_to_usage_result(const SubscriptionQuota& quota) {
    if (!quota.success) return UsageQueryResult::failure(quota.error ? quota.error : quota.credentialMessage);
    if (quota.tiers.empty()) return UsageQueryResult{true, std::nullopt, std::nullopt};
    return UsageQueryResult::rows(quota_tiers_to_usage_rows(quota.tiers, false, std::nullopt));
}

UsageQueryResult copilot_usage_to_result(const CopilotUsage& usage) {
    UsageData row;
    row.planName = usage.copilot_plan;
    row.extra = "Reset: " + usage.quota_reset_date;
    row.isValid = true;
    row.total = static_cast<double>(usage.premium_entitlement);
    row.used = static_cast<double>(usage.premium_entitlement - usage.premium_remaining);
    row.remaining = static_cast<double>(usage.premium_remaining);
    row.unit = "requests";
    return UsageQueryResult::rows({std::move(row)});
}

UsageQueryOutcome query_provider_usage(database::DatabaseHandle& db, AppType app, std::string_view provider_id) {
    // Read once, before any network wait; the connection lock is not held across one.
    auto providers = database::dao::query_providers_of_app(db, app_type_as_str(app));
    if (!providers) return std::unexpected("Failed to get providers: " + providers.error().display());
    auto it = std::find_if(providers->begin(), providers->end(),
                           [&](const auto& entry) { return entry.first == provider_id; });
    const Provider* provider = it == providers->end() ? nullptr : &it->second;
    const UsageScript* script =
        provider && provider->meta && provider->meta->usage_script ? &*provider->meta->usage_script : nullptr;
    const std::string template_type = script ? script->templateType.value_or("") : "";

    if (template_type == "balance") return query_balance_source(app, provider);
    if (template_type == "token_plan") return query_coding_plan_source(app, provider, script);
    if (template_type == "github_copilot") return query_copilot_quota(provider);
    if (template_type == "official_subscription") return query_official_subscription_quota(app, provider, script);

    auto result = run_provider_usage_script(app, provider, provider_id);
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
}

UsageQueryOutcome query_provider_usage_and_emit(app::EventSink& events, database::DatabaseHandle& db,
                                                app::UsageCache& cache, std::string_view app_text,
                                                const std::string& provider_id, const TrayRedrawRequest& redraw) {
    auto app = parse_app_type(app_text);
    if (!app) return std::unexpected(app.error().display());
    auto result = query_provider_usage(db, *app, provider_id);
    if (!result) return result;
    const Json payload =
        script_usage_updated_payload({"script", std::string(app_type_as_str(*app)), provider_id, to_json(*result)});
    // Announced first, then kept: a page that reads the cache on the event sees this answer.
    // A window that cannot be told keeps nobody else from it.
    try {
        events.emit("usage-cache-updated", payload);
    } catch (const std::exception& e) {
        core::log::log_target("quvix_lib::commands::provider")
            ->error("emit usage-cache-updated (script) 失败: {}", e.what());
    }
    app::store_provider_usage_cache(cache, *app, provider_id, *result);
    // The tray's quota lines read the cache just written.
    if (redraw) redraw();
    return result;
}

std::expected<SubscriptionQuota, std::string> get_subscription_quota_and_emit(app::EventSink& events,
                                                                              app::UsageCache& cache,
                                                                              std::string_view tool,
                                                                              const TrayRedrawRequest& redraw) {
    auto quota = account_quota_services().subscription_quota(tool);
    if (!quota) return quota;
    // Only a tool that names a client is kept and announced; the tray reads it by client.
    auto app = parse_app_type(tool);
    if (!app) return quota;
    const Json payload =
        subscription_usage_updated_payload({"subscription", std::string(app_type_as_str(*app)), to_json(*quota)});
    // A window that cannot be told keeps nobody else from the answer: it is still kept.
    try {
        events.emit("usage-cache-updated", payload);
    } catch (const std::exception& e) {
        core::log::log_target("quvix_lib::commands::subscription")
            ->error("emit usage-cache-updated (subscription) 失败: {}", e.what());
    }
    app::store_subscription_quota_cache(cache, *app, *quota);
    if (redraw) redraw();
    return quota;
}

} // namespace quvix::services::provider::usage
