#pragma once
// Taking the providers the user keeps in Hermes' `config.yaml` into the catalogue. The file is
// only read; the current provider does not change.

#include <cstddef>

#include "app/app_state.h"
#include "core/result.h"

namespace quvix::clients::hermes {

// The number of providers added or whose settings were refreshed from the file.
Result<std::size_t> import_hermes_live_providers(const app::AppState& state);

} // namespace quvix::clients::hermes
