/*
 * Describes to the shared endpoint switch where a Copilot base URL sits, in the stored card and in
 * providers.json.
 */
#include "clients/copilot/quvix_endpoint.h"

#include "clients/copilot/copilot_files.h"
#include "clients/shared/quvix_endpoint_file.h"

namespace quvix::clients::copilot {

const QuvixEndpointTarget& copilot_quvix_endpoint_target() {
    // The stored card nests the URL under `provider`, while each entry of the file's `providers`
    // list holds it directly, hence two pointers.
    static const shared::RowQuvixEndpoint target(shared::QuvixEndpointRow{
        .record_pointer = "/provider/baseUrl",
        .file = []() -> Result<std::optional<std::filesystem::path>> { return get_copilot_providers_path(); },
        .shape = shared::QuvixFileShape::Json5ListEntries,
        .container = "providers",
        .file_pointer = "/baseUrl"});
    return target;
}

} // namespace quvix::clients::copilot
