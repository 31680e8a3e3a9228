#include "clients/claude/quvix_endpoint.h"

#include "clients/claude/paths.h"
#include "clients/shared/quvix_endpoint_file.h"

namespace quvix::clients::claude {

const QuvixEndpointTarget& claude_quvix_endpoint_target() {
    static const shared::RowQuvixEndpoint target(shared::QuvixEndpointRow{
        .record_pointer = "/env/ANTHROPIC_BASE_URL",
        .file = []() -> Result<std::optional<std::filesystem::path>> { return resolve_claude_settings_path(); },
        .file_pointer = "/env/ANTHROPIC_BASE_URL"});
    return target;
}

} // namespace quvix::clients::claude
