#pragma once
// Gemini CLI's own answers for its providers, which the module's records name: the form of a
// provider link, its `.env` and `settings.json` read as one value (`env` and `config`), its
// reset and the write of a card into those files.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "clients/link_import.h"
#include "clients/provider_live.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::gemini {

// A provider link for Gemini CLI: its environment keys.
Result<void> gemini_merge_link_config(LinkProviderFields& fields, const Json& config);
Result<Json> build_gemini_link_settings(const LinkSettingsInput& input);

std::vector<std::filesystem::path> gemini_live_file_paths();
// The generic read and the import of the default card name a missing `.env` in their own
// words, and the import also passes by a `settings.json` that cannot be looked at.
Result<Json> read_gemini_live_settings();
Result<std::optional<Json>> read_gemini_live_for_import();
Result<void> validate_gemini_provider(const Provider& provider);
std::optional<ResetFiles> gemini_reset_files();
bool gemini_reads_environment_variable(std::string_view name);

// Gemini's writer starts from its own files: no previous version is needed.
Result<void> write_gemini_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                               LiveWriteMode mode);

} // namespace quvix::clients::gemini
