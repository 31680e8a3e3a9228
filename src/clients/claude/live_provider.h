#pragma once
// Claude Code's own answers for its providers, which the module's records name: its live files
// and how they read, its check of a card, the editor's save, the write of a card into its
// files and the cards the tray cannot switch to.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "clients/provider_live.h"
#include "clients/provider_workflow.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "format/toml/toml_edit.h"
#include "records/provider.h"

namespace quvix::clients::claude {

// `settings.json`, or the older `claude.json` where only that one exists; the user file goes
// in a reset.
std::vector<std::filesystem::path> claude_live_file_paths();
// `settings.json` as one value; a missing file is an error of its own.
Result<Json> read_claude_live_settings();
// `settings.json` as the default card's import reads it: the default models filled in from
// the older variables.
Result<std::optional<Json>> read_claude_live_for_import();
std::optional<ResetFiles> claude_reset_files();
bool claude_reads_environment_variable(std::string_view name);
// The members of a card's settings that hold a sign-in of the device it was made on: the
// subscription's OAuth tokens Claude Code takes from its environment. `ANTHROPIC_API_KEY` and
// `ANTHROPIC_AUTH_TOKEN` are a provider's keys and travel with the card.
inline constexpr const char* kClaudeCardSignIns[] = {"/env/CLAUDE_CODE_OAUTH_TOKEN",
                                                     "/env/CLAUDE_CODE_OAUTH_REFRESH_TOKEN"};

Result<void> validate_claude_provider(const Provider& provider);
// The tray cannot switch Claude Code to a routed card or one speaking another protocol.
bool claude_tray_refuses(const Provider& provider);

Result<bool> save_claude_provider_from_editor(const app::AppState& state, Provider provider,
                                              const format::toml::EditorSave& payload, EditorSaveMode mode);
// A switch makes the card current; an apply rewrites its owned keys from `previous`.
Result<void> write_claude_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                               LiveWriteMode mode);

} // namespace quvix::clients::claude
