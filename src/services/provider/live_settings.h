#pragma once
// What each client app's own configuration files hold right now, as one JSON value: the one
// place that knows which files make up an app's live configuration and how they combine.
// Reads only: no database, no lock, no write.

#include <filesystem>
#include <optional>

#include "records/app_type.h"
#include "core/codec/json.h"
#include "clients/opencode/config_document.h"
#include "core/result.h"

namespace quvix::services::provider {

// Synchronous; callers run it on a blocking thread. Missing files are the localized
// `<client>.….missing` errors; read and parse errors come back as the client readers give them.
Result<Json> read_live_settings(AppType app);

// The program's own Codex model catalog turned back into the provider form `modelCatalog`,
// when Codex's `config.toml` points `model_catalog_json` at it inside Codex's directory and
// the file is there (at most 32 MiB); none otherwise.
Result<std::optional<Json>> read_codex_model_catalog();

// OpenCode's configuration document (JSONC) at `path` as a JSON object.
using clients::opencode::read_opencode_config_value;

} // namespace quvix::services::provider
