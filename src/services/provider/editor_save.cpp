/*
 * Hands the provider to the app's live module, which adjusts its models in place.
 */
#include "services/provider/editor_save.h"

#include "clients/registry.h"

namespace quvix::services::provider {

void normalize_claude_provider_models(AppType app, Provider& provider) {
    clients::provider_live_of(app).normalize_models(provider);
}

} // namespace quvix::services::provider
