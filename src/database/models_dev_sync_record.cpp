/*
 * Maps ModelsDevSyncConfig to and from JSON through one shared table of fields, which both the
 * read and the write entry points use, so the two directions cannot drift apart.
 */
#include "database/models_dev_sync_record.h"

namespace quvix::core::codec {

namespace {
using quvix::database::ModelsDevSyncConfig;

const RecordCodec<ModelsDevSyncConfig>& sync_config_codec() {
    // Built on the first call and reused afterwards; initialisation of a function-local static
    // runs once even when threads arrive together.
    static const RecordCodec<ModelsDevSyncConfig> codec = [] {
        RecordCodec<ModelsDevSyncConfig> c("ModelsDevSyncConfig");
        // The order of this chain matters as well as the key names, because the array form
        // identifies fields by position.
        c.defaulted("autoSyncEnabled", &ModelsDevSyncConfig::autoSyncEnabled, true)
            .defaulted("includeCommonModels", &ModelsDevSyncConfig::includeCommonModels, true)
            .defaulted("selectedModelKeys", &ModelsDevSyncConfig::selectedModelKeys)
            .defaulted("excludedCommonModelKeys", &ModelsDevSyncConfig::excludedCommonModelKeys)
            // Defaulted rather than optional so that a short array form may leave them out too.
            .defaulted("lastSyncAt", &ModelsDevSyncConfig::lastSyncAt)
            .defaulted("lastSyncError", &ModelsDevSyncConfig::lastSyncError);
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<ModelsDevSyncConfig> Codec<ModelsDevSyncConfig>::read(const Json& v) { return sync_config_codec().read(v); }
Json Codec<ModelsDevSyncConfig>::write(const ModelsDevSyncConfig& c) { return sync_config_codec().write(c); }

} // namespace quvix::core::codec
