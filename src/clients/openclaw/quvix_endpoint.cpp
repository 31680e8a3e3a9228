/*
 * Builds one endpoint target on first use and returns that same object afterwards; its lambda asks
 * for the config path when run, not when the target is built.
 */
#include "clients/openclaw/quvix_endpoint.h"

#include "clients/openclaw/paths.h"
#include "clients/shared/quvix_endpoint_file.h"

namespace quvix::clients::openclaw {

const QuvixEndpointTarget& openclaw_quvix_endpoint_target() {
    static const shared::RowQuvixEndpoint target(shared::QuvixEndpointRow{
        .file = []() -> Result<std::optional<std::filesystem::path>> { return get_openclaw_config_path(); },
        .shape = shared::QuvixFileShape::Json5ProviderMap,
        .container = "/models/providers"});
    return target;
}

} // namespace quvix::clients::openclaw
