/*
 * Names the two places that hold the gateway's base URL: a field in the provider record and a
 * field in the library's entry file. The target is built once, on the first call, and later calls
 * get the same object.
 */
#include "clients/claude_desktop/quvix_endpoint.h"

#include "clients/claude_desktop/paths.h"
#include "clients/shared/quvix_endpoint_file.h"
#include "core/text/unicode.h"
#include "platform/desktop_clients.h"

namespace quvix::clients::claude_desktop {

const QuvixEndpointTarget& claude_desktop_quvix_endpoint_target() {
    static const shared::RowQuvixEndpoint target(
        shared::QuvixEndpointRow{.record_pointer = "/env/ANTHROPIC_BASE_URL",
                                 .file = []() -> Result<std::optional<std::filesystem::path>> {
                                     // Where Claude Desktop does not exist there is no gateway file to move.
                                     if (!platform::claude_desktop_supported()) return std::nullopt;
                                     // A library folder that cannot be resolved is passed on as an
                                     // error, distinct from the empty answer above.
                                     return TRY(get_claude_desktop_paths_result()) /
                                            core::text::path_from_text((std::string(kClaudeDesktopEntryId) + ".json"));
                                 },
                                 .file_pointer = "/inferenceGatewayBaseUrl"});
    return target;
}

} // namespace quvix::clients::claude_desktop
