/*
 * Provides the endpoint target for Grok Build's config, built once on first use; the path is given
 * as a lambda, so the directory is looked up when the lambda runs and not fixed at construction.
 */
#include "clients/grokbuild/quvix_endpoint.h"

#include "clients/grokbuild/paths.h"
#include "clients/shared/quvix_endpoint_url.h"
#include "core/text/unicode.h"

namespace quvix::clients::grokbuild {

const QuvixEndpointTarget& grokbuild_quvix_endpoint_target() {
    static const shared::TomlConfigQuvixEndpoint target(
        "model", "grokbuild", [] { return core::text::path_to_utf8(get_grok_build_config_toml_path()); });
    return target;
}

} // namespace quvix::clients::grokbuild
