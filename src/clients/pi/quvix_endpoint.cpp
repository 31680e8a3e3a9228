#include "clients/pi/quvix_endpoint.h"

#include "clients/pi/paths.h"
#include "clients/shared/quvix_endpoint_file.h"

namespace quvix::clients::pi {

const QuvixEndpointTarget& pi_quvix_endpoint_target() {
    static const shared::RowQuvixEndpoint target(shared::QuvixEndpointRow{
        .file = []() -> Result<std::optional<std::filesystem::path>> { return TRY(pi_models_json_path()); },
        .shape = shared::QuvixFileShape::Json5ProviderMap,
        .container = "/providers"});
    return target;
}

} // namespace quvix::clients::pi
