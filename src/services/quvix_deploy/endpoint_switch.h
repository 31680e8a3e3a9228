#pragma once
// The move of everything that points at the maker's service to one entry point, as one
// transaction: provider records of every client, universal providers, the clients' own files
// and last the stored setting. The whole change is planned before anything is written; when a
// write fails, what was already written is put back. The same switch runs once at start-up for
// the stored endpoint, so URLs of the service's older hosts move too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "clients/quvix_endpoint_target.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "live/mode/client_config_lock.h"
#include "records/app_type.h"
#include "records/provider.h"
#include "records/provider_rules/universal_provider.h"
#include "settings/app_settings.h"

namespace quvix::services::quvix_deploy {

inline constexpr std::string_view kQuvixEndpointMigrationFlag = "quvix_api_endpoint_migrated_v1";
inline constexpr std::string_view kQuvixEndpointLogTarget = "quvix_lib::commands::quvix_endpoint";

struct QuvixEndpointSwitchResult {
    settings::QuvixEndpoint endpoint = settings::QuvixEndpoint::ApiCf;
    std::uint64_t updatedProviderCount = 0;
    bool requiresClientRestart = false;
    bool operator==(const QuvixEndpointSwitchResult&) const = default;
};
Json write_quvix_endpoint_switch_result(const QuvixEndpointSwitchResult& result);

// The managed-service URLs of one provider record moved to `endpoint`: its `settingsConfig` at
// the places its client keeps them, its custom endpoints and its usage script's base URL. The
// only error is a TOML parse error ("{name} 配置格式错误: {message}").
Result<bool> rewrite_provider_endpoint_urls(Provider& provider, AppType app, settings::QuvixEndpoint endpoint);

struct ProviderUpdate {
    AppType app{}; // always set where the plan is made
    Provider previous;
    Provider updated;
};
// Universal providers are moved as their stored JSON, so members this build does not read
// are written back as they were.
struct UniversalProviderUpdate {
    Json previous;
    Json updated;
};
struct FilePlan {
    AppType app{}; // always set where the plan is made
    clients::EndpointRewritePlan plan;
};
struct EndpointSwitchPlan {
    std::vector<ProviderUpdate> providers;
    std::vector<UniversalProviderUpdate> universal;
    std::vector<FilePlan> files;
    bool requires_client_restart = false;
};
// How far an apply got: the steps of each kind completed, in plan order; and the texts of the
// undo steps that failed once a later step had failed.
struct EndpointSwitchCounters {
    std::size_t universal = 0;
    std::size_t providers = 0;
    std::size_t files = 0;
    std::vector<std::string> undo_failures;
    // The files the undo left as another program saved them after the switch wrote them.
    std::vector<std::string> files_kept;
};

// Every client's configuration lock, taken in AppType order after its unfinished live write has
// been settled; the first failure releases what was taken.
Result<std::vector<live::mode::ClientConfigGuard>> lock_all_client_configs(const app::AppState& state);
// Plans the switch (the locks are the caller's); nothing is written.
Result<EndpointSwitchPlan> plan_endpoint_switch(const app::AppState& state, settings::QuvixEndpoint endpoint);
// Applies the plan: the files as one journaled live operation (target "quvix-endpoint"), whose
// commit saves the universal providers, the providers and last the setting. A failure puts
// back what was written (files by the engine, records here) and returns the cause; a crash
// is settled by the next start to all-before or all-after.
Result<void> apply_endpoint_switch(const app::AppState& state, const EndpointSwitchPlan& plan,
                                   settings::QuvixEndpoint endpoint, EndpointSwitchCounters& counters);
Result<QuvixEndpointSwitchResult> switch_quvix_endpoint(const app::AppState& state, settings::QuvixEndpoint endpoint);

// The one-time start-up switch for the stored endpoint: false when it ran before.
Result<bool> migrate_quvix_api_endpoints(const app::AppState& state);

} // namespace quvix::services::quvix_deploy
