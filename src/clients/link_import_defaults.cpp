// The link reading a client gets unless it has its own: the fields every client shares, as
// the shared link code reads them. It stands apart from link_import.cpp because that file is
// part of the interface the shared code itself builds on.
#include "clients/link_import.h"
#include "clients/shared/link_provider.h"

namespace quvix::clients {

Result<void> LinkImport::merge_link_config(LinkProviderFields& fields, const Json& config) const {
    shared::merge_common_provider_config(fields, config);
    return {};
}

} // namespace quvix::clients
