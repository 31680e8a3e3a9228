#pragma once
// The settings of the model-price synchronisation with the public catalogue, and the
// outcome of the last run as the web interface reported it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

namespace quvix::database {

struct ModelsDevSyncConfig {
    bool autoSyncEnabled = true;
    bool includeCommonModels = true;
    std::vector<std::string> selectedModelKeys;
    std::vector<std::string> excludedCommonModelKeys;
    // Milliseconds since the Unix epoch.
    std::optional<std::int64_t> lastSyncAt;
    std::optional<std::string> lastSyncError;
    bool operator==(const ModelsDevSyncConfig&) const = default;
};

} // namespace quvix::database

namespace quvix::core::codec {
template <> struct Codec<quvix::database::ModelsDevSyncConfig> {
    // An object by key or the positional array form; absent keys take their defaults (both
    // switches on), and the last two are always written, as null when empty.
    static ReadResult<quvix::database::ModelsDevSyncConfig> read(const Json& v);
    static Json write(const quvix::database::ModelsDevSyncConfig& c);
};
} // namespace quvix::core::codec
