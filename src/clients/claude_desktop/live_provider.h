#pragma once
// Claude Desktop's own answers for its providers, which the module's records name: its 3P
// configuration files, why they are not read as one generic value, the write of a card into
// them and the cards the tray cannot switch to.

#include <filesystem>
#include <optional>
#include <vector>

#include "app/app_state.h"
#include "clients/provider_live.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::claude_desktop {

// None where the desktop app is not supported on this platform.
std::vector<std::filesystem::path> claude_desktop_live_file_paths();
// Its 3P configuration maps onto several providers; it has an import of its own, and both
// generic reads refuse.
Result<Json> read_claude_desktop_live_settings();
Result<std::optional<Json>> read_claude_desktop_live_for_import();
Result<void> apply_claude_desktop_provider_to_live(const app::AppState& state, const Provider& provider);
// Its writer starts from its own files: no previous version is needed.
Result<void> write_claude_desktop_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                                       LiveWriteMode mode);

// The tray cannot switch Claude Desktop to a signed-in card or one it reaches through the proxy.
bool claude_desktop_tray_refuses(const Provider& provider);
// A group provider no longer routes through a local endpoint: it talks to the group directly.
bool leave_claude_desktop_local_endpoint(Provider& provider);

} // namespace quvix::clients::claude_desktop
