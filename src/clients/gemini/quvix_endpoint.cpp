#include "clients/gemini/quvix_endpoint.h"

#include "clients/gemini/gemini_env_rewrite.h"
#include "clients/gemini/paths.h"
#include "clients/shared/quvix_endpoint_file.h"

namespace quvix::clients::gemini {

const QuvixEndpointTarget& gemini_quvix_endpoint_target() {
    static const shared::RowQuvixEndpoint target(shared::QuvixEndpointRow{
        .record_pointer = "/env/GOOGLE_GEMINI_BASE_URL",
        .file = []() -> Result<std::optional<std::filesystem::path>> { return get_gemini_env_path(); },
        .shape = shared::QuvixFileShape::Text,
        .rewrite_text = [](std::string_view text, settings::QuvixEndpoint endpoint) -> Result<std::string> {
            return rewrite_gemini_env_base_url(text, endpoint);
        }});
    return target;
}

} // namespace quvix::clients::gemini
