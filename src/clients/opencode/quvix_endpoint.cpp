#include "clients/opencode/quvix_endpoint.h"

#include "clients/opencode/paths.h"
#include "clients/shared/quvix_endpoint_file.h"

namespace quvix::clients::opencode {

const QuvixEndpointTarget& opencode_quvix_endpoint_target() {
    static const shared::RowQuvixEndpoint target(shared::QuvixEndpointRow{
        .record_pointer = "/options/baseURL",
        .file = []() -> Result<std::optional<std::filesystem::path>> { return TRY(get_opencode_config_path()); },
        .shape = shared::QuvixFileShape::Json5MapEntries,
        .container = "provider",
        .file_pointer = "/options/baseURL"});
    return target;
}

} // namespace quvix::clients::opencode
