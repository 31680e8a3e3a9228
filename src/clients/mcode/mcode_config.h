#pragma once
// mcode's `config.yaml`: its providers are the members of the top-level `custom_provider`
// mapping. The application inserts, replaces and removes single members there and never
// touches mcode's own default models; a change that would leave `defaultModel` or
// `defaultLightModel` pointing at a missing or disabled model is refused, and so is a change
// to an entry mcode owns itself (a `kind` other than "custom").
//
// Writers meet at a lock directory beside the file (`config.yaml.lock`), which mcode uses
// too: whoever creates it owns the write; one older than 10 seconds is taken for the leftover
// of a crashed writer. Only the `custom_provider` section is rewritten; every byte of the
// file's other top-level sections stays as it was.

#include <filesystem>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::mcode {

// How long a lock directory may stand before the next writer takes it for abandoned.
inline constexpr int kMcodeLockStaleSeconds = 10;

// The file's value (a mapping; a missing or empty file is an empty mapping).
Result<Json> read_mcode_config_file(const std::filesystem::path& path);
// The `custom_provider` members, id to entry, in file order.
Result<Json> read_mcode_live_config();
Result<bool> mcode_config_has_provider(const std::string& id);
// The service's name for the presence check.
inline Result<bool> mcode_provider_exists(const std::string& id) { return mcode_config_has_provider(id); }

Result<void> validate_mcode_provider_settings(const std::string& id, const Json& settings);

// The one editor behind the writers: `settings` none removes the entry.
Result<void> edit_mcode_provider_entry(const std::filesystem::path& path, const std::string& id,
                                       const std::optional<Json>& settings, bool add_only);

Result<void> upsert_mcode_provider(const std::string& id, const Json& settings);
// Refuses an id the file already holds.
Result<void> add_mcode_provider(const std::string& id, const Json& settings);
// Succeeds without writing when the file does not exist.
Result<void> remove_mcode_provider(const std::string& id);

} // namespace quvix::clients::mcode
