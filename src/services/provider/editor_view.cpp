/*
 * Settles the category hint for the provider editor and passes view requests on to the app's
 * provider workflow. The two functions do not call each other: build_provider_editor_view forwards
 * the category as given, so a caller that wants the stored provider considered resolves the
 * category first.
 */
#include "services/provider/editor_view.h"

#include <fmt/format.h>

#include "app/application.h"
#include "clients/registry.h"
#include "database/dao/providers.h"

namespace quvix::services::provider {

Result<std::optional<std::string>> resolve_editor_category(const app::AppState& state, AppType app,
                                                           const std::optional<std::string>& provider_id,
                                                           const std::optional<std::string>& category) {
    if (!provider_id) return category;
    auto db = TRY(app::require_database(state));
    const auto& client = clients::client_module(app);
    const auto& flow = clients::provider_workflow_of(app);
    auto stored = TRY(database::dao::query_provider_by_id(*db, *provider_id, client.key()));
    // The stored provider wins over the submitted category, even when none was submitted; an id
    // without a row falls through to the submitted value.
    if (stored && flow.counts_as_official_in_editor(*stored)) return std::optional<std::string>("official");
    return category;
}

Result<Json> build_provider_editor_view(app::Application& app_handle, AppType app, const Json& settings,
                                        const std::optional<std::string>& category,
                                        const std::optional<std::string>& provider_id,
                                        const std::optional<ProviderMeta>& meta) {
    return clients::provider_workflow_of(app).editor_view(app_handle, settings, category, provider_id, meta);
}

} // namespace quvix::services::provider
