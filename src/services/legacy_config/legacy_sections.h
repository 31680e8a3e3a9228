#pragma once
// The per-client sections of the older multi-app config file: one for each client of that
// file's time (clients::ClientOrder::LegacyConfigSections), under the client's key or an older
// spelling of it. The MCP and prompt parts of the file keep such a section per client, as
// members of their records listed in this same order.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "records/app_type.h"

namespace quvix::services::legacy_config {

struct LegacySectionKey {
    AppType app;
    std::string key;
    // The further spellings the file may hold the section under, accepted on reading: those
    // the JSON form of the client's identifier accepts.
    std::vector<std::string> older_keys;
};

// In the order of the file's clients.
const std::vector<LegacySectionKey>& legacy_section_keys();
// The place of `app` in that order; none for a client the file has no section for.
std::optional<std::size_t> legacy_section_index(AppType app);

} // namespace quvix::services::legacy_config
