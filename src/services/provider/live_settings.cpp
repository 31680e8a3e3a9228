#include "services/provider/live_settings.h"

#include "clients/codex/model_catalog.h"
#include "clients/registry.h"

namespace quvix::services::provider {

Result<std::optional<Json>> read_codex_model_catalog() { return clients::codex::read_codex_live_model_catalog(); }

Result<Json> read_live_settings(AppType app) { return clients::provider_live_of(app).read_live_settings(); }

} // namespace quvix::services::provider
