#pragma once
// What each client app's own configuration files hold right now, as one JSON value: the one
// place that knows which files make up an app's live configuration and how they combine.
// Reads only: no database, no lock, no write.

#include <filesystem>
#include <optional>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::services::provider {

// Synchronous; callers run it on a blocking thread. Missing files are the localized
// `<client>.….missing` errors; read and parse errors come back as the client readers give them.
Result<Json> read_live_settings(AppType app);

} // namespace quvix::services::provider
