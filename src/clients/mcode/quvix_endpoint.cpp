/*
 * Tells the shared endpoint switch where base URLs sit, both in a stored provider record and in
 * the `custom_provider` entries of mcode's YAML file, through one static target built on first
 * use.
 */
#include "clients/mcode/quvix_endpoint.h"

#include "clients/mcode/paths.h"
#include "clients/shared/quvix_endpoint_file.h"

namespace quvix::clients::mcode {

const QuvixEndpointTarget& mcode_quvix_endpoint_target() {
    static const shared::RowQuvixEndpoint target(shared::QuvixEndpointRow{
        .record_pointer = "/options/baseURL",
        .file = []() -> Result<std::optional<std::filesystem::path>> { return get_mcode_config_yaml_path(); },
        .shape = shared::QuvixFileShape::YamlMapEntries,
        .container = "custom_provider",
        .file_pointer = "/options/baseURL"});
    return target;
}

} // namespace quvix::clients::mcode
