#pragma once
// What the endpoint switch asks of a client that keeps base URLs of the maker's service: where
// its provider records and its own files hold them. A module hands this out through
// ClientModule::quvix_endpoint_target(); clients without such places (Kimi, Antigravity, Oh My
// Pi) have none, and only their records' custom endpoints and usage scripts move.

#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "settings/app_settings.h"

namespace quvix::clients {

// One planned change of a client file: nothing is written while planning.
struct EndpointRewritePlan {
    std::string path;
    std::string previous_content; // the bytes read when the plan was made
    std::string new_content;      // the complete new text
    bool operator==(const EndpointRewritePlan&) const = default;
};

class QuvixEndpointTarget {
  public:
    virtual ~QuvixEndpointTarget() = default;

    // Moves the managed-service URLs in a provider record's `settingsConfig` to `endpoint`;
    // true when anything changed. `provider_name` names the provider in a parse error.
    virtual Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view provider_name,
                                                     settings::QuvixEndpoint endpoint) const = 0;
    // Whether the record is passed over whole, its custom endpoints and usage script included:
    // the TOML clients look no further when their `config` text names no host of the service.
    virtual bool skips_quvix_record(const Json& settings_config) const {
        (void)settings_config;
        return false;
    }
    // The planned new content of each of the client's own files that holds a managed URL;
    // empty when nothing would change or the files do not exist.
    virtual Result<std::vector<EndpointRewritePlan>>
    plan_quvix_live_rewrites(settings::QuvixEndpoint endpoint) const = 0;
};

// The function of a client's folder handing out its endpoint target, the module's
// `rows.quvix_endpoint_target`.
using QuvixEndpointOf = const QuvixEndpointTarget& (*)();

} // namespace quvix::clients
