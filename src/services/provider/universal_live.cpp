#include "services/provider/universal_live.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "database/dao/providers.h"
#include "network/endpoints.h"
#include "services/provider/switch.h"
#include "settings/store.h"

namespace quvix::services::provider {

std::string current_quvix_api_base_url() {
    const auto endpoints = network::vendor_endpoints();
    return settings::read_settings_snapshot().quvix_endpoint == settings::QuvixEndpoint::ApiCf
               ? endpoints.quvix_api_base_cf
               : endpoints.quvix_api_base_cn;
}

Result<BuiltinTollgateIdentity> builtin_tollgate_identity() {
    return BuiltinTollgateIdentity{"Quvix AI", current_quvix_api_base_url(), network::vendor_endpoints().quvix_website};
}

} // namespace quvix::services::provider
