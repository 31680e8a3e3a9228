#include "clients/codex/quvix_endpoint.h"

#include "clients/codex/codex_config.h"
#include "clients/shared/quvix_endpoint_url.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex {

const QuvixEndpointTarget& codex_quvix_endpoint_target() {
    static const shared::TomlConfigQuvixEndpoint target(
        "model_providers", "codex", [] { return core::text::path_to_utf8(get_codex_config_toml_path()); });
    return target;
}

} // namespace quvix::clients::codex
