#pragma once
// Claude Desktop's gateway configuration as the application writes it. Claude Desktop runs
// against Anthropic's own service (1p mode) or against an inference gateway described by an
// entry of the configuration library in its 3p directory (3p mode). The application keeps
// exactly one library entry of its own, under a fixed id: a provider is written as that entry
// and both `claude_desktop_config.json` files are switched to "3p"; the official provider
// switches them back to "1p" and withdraws the entry. Every write is one live operation on
// the target "claude-desktop", so an interrupted write is finished or undone by the live
// engine's recovery.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "clients/claude_desktop/paths.h"
#include "core/result.h"
#include "format/live_document.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "live/live_state.h"
#include "records/provider.h"

namespace quvix::clients::claude_desktop {

inline constexpr std::string_view kClaudeDesktopLiveTarget = "claude-desktop";
inline constexpr std::string_view kClaudeDesktopEntryName = "QuvixHub";

// Where one write happens: Claude Desktop's files and the live engine's directory.
struct ClaudeDesktopWriteSite {
    claude_desktop::ClaudeDesktopConfigPaths paths;
    std::filesystem::path engine_dir;
    live::LiveCommitServices services;
};

// The four files a write touches: the 1p and 3p configurations, the entry file, `_meta.json`.
std::vector<std::filesystem::path> list_claude_desktop_config_paths();

// Sets the top-level `deploymentMode`.
format::JsonPatch build_deployment_mode_patch(std::string_view mode);
// `_meta.json` with the application's entry registered (and applied) or withdrawn.
format::LiveTransform render_claude_desktop_meta(bool registering);

// The 1p rewrite of the 3p `claude_desktop_config.json`: `deploymentMode` "1p", the gateway
// keys out of an `enterpriseConfig` object, and that object itself when nothing is left in it.
format::LiveTransform render_claude_desktop_enterprise_config();
// The files of a write in order, each with its renderer; the provider checks run first and
// nothing is planned when one fails. No provider, or the official one, means 1p mode.
Result<std::vector<live::LiveFileSpec>>
plan_claude_desktop_targets(const claude_desktop::ClaudeDesktopConfigPaths& paths,
                            const std::optional<Provider>& provider);

// Runs the planned targets as one live operation under the target's lock; the commit makes
// the provider named in `target` current and does nothing without one.
Result<void> run_claude_desktop_live_operation(const ClaudeDesktopWriteSite& site, const std::string& operation,
                                               const std::vector<live::LiveFileSpec>& targets,
                                               const live::PendingTarget& target);

Result<void> write_claude_desktop_provider_config_at(const ClaudeDesktopWriteSite& site, const std::string& operation,
                                                     const std::optional<Provider>& provider,
                                                     const live::PendingTarget& target);
// On this system's own Claude Desktop files; refused where Claude Desktop does not exist.
Result<void> write_claude_desktop_provider_config(const app::AppState& state, const std::string& operation,
                                                  const std::optional<Provider>& provider,
                                                  const live::PendingTarget& target);
// Writes the provider without changing which one is current.
Result<void> apply_claude_desktop_provider(const app::AppState& state, const Provider& provider);

// The files' status completed with what the current provider expects.
claude_desktop::ClaudeDesktopStatus read_claude_desktop_status_at(const claude_desktop::ClaudeDesktopConfigPaths& paths,
                                                                  const std::optional<Provider>& current);
// Where Claude Desktop does not exist, the empty status (`supported` false).
Result<claude_desktop::ClaudeDesktopStatus> read_claude_desktop_status(const app::AppState& state);

} // namespace quvix::clients::claude_desktop
