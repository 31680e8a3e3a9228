#include "services/quvix_groups/group_settings.h"

#include <algorithm>

#include "clients/client_orders.h"
#include "clients/predicates.h"
#include "clients/registry.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::services::quvix_groups {

namespace {

bool same_model_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && core::text::ascii_lower(a) == core::text::ascii_lower(b);
}

// Hidden clients that once took group entries: a provider still stored for one of them lists
// its models under `models`, so the model sync can still replace them.
bool keeps_models_member(AppType app) {
    const auto apps = clients::client_order(clients::ClientOrder::QuvixGroupModelsMember);
    return std::find(apps.begin(), apps.end(), app) != apps.end();
}

} // namespace

Result<void> merge_quvix_group_settings(AppType app, Json& stored, const Json& fresh) {
    const clients::QuvixGroupTarget* target = clients::client_module(app).quvix_group_target();
    if (!target || target->takes_quvix_group_records())
        return std::unexpected(AppError::message(clients::kQuvixGroupUnsupportedText));
    // The merge works on a copy, so a failure half way leaves the stored settings as they were.
    Json merged = stored;
    TRY_VOID(target->merge_quvix_group_settings(merged, fresh));
    stored = std::move(merged);
    return {};
}

Result<void> sync_quvix_group_models(AppType app, Json& target_settings, const Json& fresh) {
    const clients::QuvixGroupTarget* target = clients::client_module(app).quvix_group_target();
    if (!target) {
        if (!keeps_models_member(app)) return std::unexpected(AppError::message("当前应用不支持同步模型"));
        clients::replace_quvix_group_models(target_settings, fresh);
        return {};
    }
    Json synced = target_settings;
    TRY_VOID(target->sync_quvix_group_models(synced, fresh));
    target_settings = std::move(synced);
    return {};
}

bool is_live_model_in_quvix_group(AppType app, const Json* live, const quvix_console::QuvixGroup& group) {
    if (!live) return true;
    const clients::QuvixGroupTarget* target = clients::client_module(app).quvix_group_target();
    if (!target) return true;
    const auto model = target->live_quvix_model(*live);
    if (!model) return true;
    const std::string_view m = core::text::trim_white_space(*model);
    if (m.empty() || group.supported_models.empty()) return true;
    for (const auto& supported : group.supported_models)
        if (same_model_name(supported, m)) return true;
    return false;
}

bool is_claude_openai_model_mapped(AppType app, const Json* live, const quvix_console::QuvixGroup& group) {
    if (!same_model_name(group.platform, "openai")) return true;
    const clients::QuvixGroupTarget* target = clients::client_module(app).quvix_group_target();
    return !target || target->fits_openai_quvix_group(live);
}

bool live_settings_use_key(AppType app, Json live, std::string_view key) {
    Provider probe;
    probe.id = "quvix-live-probe";
    probe.name = "Quvix live probe";
    probe.settingsConfig = std::move(live);
    return clients::extract_provider_endpoint_and_key(probe, app).second == key;
}

} // namespace quvix::services::quvix_groups
