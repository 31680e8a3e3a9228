#pragma once
// The managed key provider "quvix-tollgate": one universal provider holding a key of the maker's
// service and its group, expanded by the provider service into one provider per client that
// takes universal providers ("universal-<key>-quvix-tollgate") and made current there. Also the
// readiness of each such client, and the repair that writes the stored definition again.
//
// A deployment or a repair changes its clients as one step: the clients' configuration locks
// are held for the whole run, and when one client cannot be written, the universal provider,
// every provider row, every current-provider pointer and every client file already changed are
// put back as they were (the files through the live engine).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider_rules/universal_provider.h"
#include "services/quvix_console/groups.h"

namespace quvix::services::quvix_deploy {

using quvix_console::QuvixGroup;

inline constexpr std::string_view kQuvixTollgateId = "quvix-tollgate";

// ---- readiness -------------------------------------------------------------------------------

enum class QuvixReadinessState : std::uint8_t {
    NotInstalled,
    NotConfigured,
    ReadyToDeploy,
    Deploying,
    Verifying,
    Ready,
    NeedsRepair,
    Conflict,
};
std::string_view quvix_readiness_state_name(QuvixReadinessState state);

struct QuvixAppReadiness {
    std::string appId;
    QuvixReadinessState state = QuvixReadinessState::NotConfigured;
    bool configured = false;
    std::string expectedProviderId;
    std::optional<std::string> currentProviderId;
    std::optional<std::string> issue;
    bool repairable = false;
};

struct QuvixDeploymentReadiness {
    bool providerConfigured = false;
    std::optional<Json> selectedGroup;
    std::vector<QuvixAppReadiness> apps;
};
Json write_quvix_deployment_readiness(const QuvixDeploymentReadiness& readiness);

// The apps of the one-click deployment, in their fixed order: the clients that take universal
// providers.
std::vector<std::string> quvix_deploy_app_keys();
// The provider's flag for one of those apps; false for any other key.
bool universal_provider_app_enabled(const UniversalProvider& provider, std::string_view app_key);
// "universal-<key>-quvix-tollgate"
std::string quvix_tollgate_copy_id(std::string_view app_key);

Result<QuvixDeploymentReadiness> compute_quvix_deployment_readiness(const app::AppState& state);

// ---- deployment ------------------------------------------------------------------------------

struct QuvixDeploymentRequest {
    std::string apiKey;
    QuvixGroup group;
    std::vector<std::string> apps;
};
// The `request` argument of deploy_quvix_provider.
core::codec::ReadResult<QuvixDeploymentRequest> read_quvix_deployment_request(const Json& value);

struct QuvixDeploymentAction {
    std::string appId;
    bool success = false;
    std::string code;
    std::optional<std::string> message;
};

struct QuvixDeploymentResult {
    bool success = false;
    std::optional<std::string> backupFilename;
    std::vector<QuvixDeploymentAction> actions;
    QuvixDeploymentReadiness readiness;
};
Json write_quvix_deployment_result(const QuvixDeploymentResult& result);

// The requested apps that the deployment takes, in the fixed order; a message for none or for
// one it does not take.
Result<std::vector<std::string>> normalize_deploy_apps(const std::vector<std::string>& requested);

// Builds or updates "quvix-tollgate" with the key and group and deploys it to the apps.
Result<QuvixDeploymentResult> build_quvix_tollgate_provider(const app::AppState& state, std::string_view api_key,
                                                            const QuvixGroup& group,
                                                            const std::vector<std::string>& requested);
// Writes the stored "quvix-tollgate" into the apps again, leaving the universal provider as it is.
Result<QuvixDeploymentResult> repair_quvix_tollgate_deployment(const app::AppState& state,
                                                               const std::vector<std::string>& requested);

// ---- a key of the signed-in account ----------------------------------------------------------

// deploy_quvix_account_key: the console key's value and group, then the deployment.
Result<QuvixDeploymentResult> deploy_quvix_account_key(const app::AppState& state, const std::string& key_id,
                                                       const std::vector<std::string>& apps);
// create_quvix_account_key: the id text of the new key, or none when the reply shows none.
Result<std::optional<std::string>> create_quvix_account_key(std::string_view name, std::int64_t group_id,
                                                            std::string_view app_id);

} // namespace quvix::services::quvix_deploy
