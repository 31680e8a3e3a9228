#pragma once
// The stored side of an endpoint switch: moving one provider record's managed-service URLs,
// and the commit that moves the records a switch names. The switch writes the clients' files
// as one journaled live operation under the target `kQuvixEndpointTarget` whose commit is this
// one, so a switch cut off after its files were published is finished by the next settle
// (files, records and the stored endpoint all moved), and one cut off before that leaves all
// of them as they were.
//
// The journal names the records by app and id only, never their contents: it holds no key of
// any provider. The commit derives the new records from the stored ones, which makes it safe
// to run twice.

#include <string>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"
#include "records/app_type.h"
#include "records/provider.h"
#include "settings/app_settings.h"

namespace quvix::clients::shared {

inline constexpr std::string_view kQuvixEndpointTarget = "quvix-endpoint";

// The managed-service URLs of one provider record moved to `endpoint`: its `settingsConfig` at
// the places its client keeps them, its custom endpoints and its usage script's base URL. The
// only error is a TOML parse error ("{name} 配置格式错误: {message}").
Result<bool> rewrite_provider_endpoint_urls(Provider& provider, AppType app, settings::QuvixEndpoint endpoint);

struct QuvixEndpointRows {
    settings::QuvixEndpoint endpoint = settings::QuvixEndpoint::ApiCf;
    std::vector<std::pair<AppType, std::string>> providers; // app, provider id
    std::vector<std::string> universal;                     // universal provider ids
};
// The commit's part of a journal record: {"quvixEndpoint": {...}}.
Json quvix_endpoint_rows_extras(const QuvixEndpointRows& rows);
bool is_quvix_endpoint_extras(const Json& extras);

// The commit a settle runs for a record of the switch: every named record moved to the
// endpoint (already moved ones are left as they are), then the stored endpoint. A record edited
// since into text that does not parse is left as it is (logged), and a journal entry not shaped
// as the switch writes it changes nothing (logged): neither keeps the record pending for ever.
Result<void> commit_quvix_endpoint_extras(database::DatabaseHandle& db, const Json& extras);

} // namespace quvix::clients::shared
