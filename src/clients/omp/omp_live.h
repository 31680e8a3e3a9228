#pragma once
// Oh My Pi's models file as the live facet sees it: the files, the check, where a provider's
// address and key are read, and the generic writes its own provider service replaces.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::omp {

std::vector<std::filesystem::path> omp_live_files();
Result<bool> omp_live_holds(const std::string& id);
Result<void> validate_omp_provider(const Provider& provider);
// Its providers are read and written by its own provider service: the generic read and
// apply refuse.
Result<Json> refuse_omp_live_read();
Result<void> refuse_omp_live_apply(const app::AppState& state, const Provider& provider);

// The key may name where it is kept; a rule that fails gives "".
std::pair<std::string, std::string> omp_endpoint_and_key(const Json& settings);
Result<std::string> omp_reachability_target(const Json& settings, const Json& meta);

} // namespace quvix::clients::omp
