#pragma once
// Grok Build's own answers for its providers, which the module's records name: its live file
// and how the default card's import reads it, its check of a card, the import of the default
// card and the write of a card into its `config.toml`.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "clients/provider_live.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::grokbuild {

std::vector<std::filesystem::path> grokbuild_live_file_paths();
// The live settings, checked as Grok Build reads them and without their MCP sections.
Result<std::optional<Json>> read_grokbuild_live_for_import();
std::optional<ResetFiles> grokbuild_reset_files();
bool grokbuild_reads_environment_variable(std::string_view name);

// A `config` of Grok Build's form; the official card only needs to be TOML, its models come
// from the vendor's sign-in.
Result<void> validate_grokbuild_provider(const Provider& provider);
// A configuration without models stands for the vendor's own: the official card becomes
// current instead of an imported one. Otherwise the common import follows once the official
// card is seeded.
Result<std::optional<bool>> import_grokbuild_default(const app::AppState& state);
Result<void> write_grokbuild_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                                  LiveWriteMode mode);

} // namespace quvix::clients::grokbuild
