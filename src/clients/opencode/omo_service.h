#pragma once
// Keeps each OMO flavour's configuration file in line with the provider current in the
// flavour's category (providers of the OpenCode app in the categories "omo" and "omo-slim").
//
// A write puts the provider's configuration into the file and registers the flavour's plug-in
// in OpenCode's own configuration as one unit: when the registration fails, the file is put
// back, but only while it still holds exactly what was written (a file somebody else changed
// meanwhile is left alone). A clear removes the flavour's own files, its section of the shared
// home file (the other sections stay) and its plug-in entries, undone as a whole on failure.
//
// The database is always changed first by the caller; the files follow it.

#include <filesystem>
#include <optional>
#include <string>

#include "clients/opencode/omo_config.h"
#include "core/result.h"
#include "database/database.h"
#include "records/provider.h"

namespace quvix::clients::opencode {

// The configuration of the category's current provider; no current provider writes the empty
// object.
Result<void> write_omo_config_for_provider(database::DatabaseHandle& db, const OmoVariant& variant);
// The configuration of `provider`, whatever the database says.
Result<void> write_omo_config_from_provider(const Provider& provider, const OmoVariant& variant);
// Writes the content of `parts` (none: the empty object) into the flavour's file, or into
// `default_file_name` in OpenCode's directory when there is none yet, then registers the
// plug-in; a failed registration undoes the file write and is returned.
Result<void> write_omo_config(const OmoVariant& variant, const std::optional<OmoConfigParts>& parts);

// Undoes one change only while the file still holds exactly `written` (none: absent):
// `previous` is written back, or the file removed when it had none.
Result<void> roll_back_omo_file(const std::filesystem::path& path, const std::optional<std::string>& written,
                                const std::optional<std::string>& previous);

// Removes what the flavour has in OpenCode's files: its own files, OMO's "[opencode]" section
// of the shared home file and its plug-in entries.
Result<void> clear_omo_config_files(const OmoVariant& variant);

// The flavour's existing file becomes a new provider, current in its category, and the file is
// written again in this service's form. No file: `OmoConfigNotFound`.
Result<Provider> import_omo_config_from_local(database::DatabaseHandle& db, const OmoVariant& variant);

// The id of the category's current provider; empty when there is none.
Result<std::string> current_omo_provider_id(database::DatabaseHandle& db, const OmoVariant& variant);
// Every provider of the category loses its current mark, then the flavour is cleared.
Result<void> disable_current_omo(database::DatabaseHandle& db, const OmoVariant& variant);

} // namespace quvix::clients::opencode
