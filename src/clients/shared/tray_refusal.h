#pragma once
// The tray switches a provider without showing its editor, so it refuses providers whose
// requests the client cannot make by itself: those signed in through an OAuth proxy, those
// with a full request URL, and those speaking a protocol the client does not (each client
// module says which through `ClientModule::tray_refuses`).

#include <optional>
#include <string>

#include "records/provider.h"

namespace quvix::clients::shared {

// `providerType` is "github_copilot", "codex_oauth" or "xai_oauth".
bool tray_oauth_provider(const Provider& provider);
// An OAuth provider, or one whose metadata says `isFullUrl`.
bool tray_routed_provider(const Provider& provider);
// The `wire_api` the provider's Codex-style `config` text selects: the one of the table that
// `model_provider` names inside `model_providers`, else the top-level one. Text that is not
// TOML is scanned by lines, and counts only when exactly one line sets `wire_api`.
std::optional<std::string> tray_wire_api(const Provider& provider);
// Codex and Grok Build: routed, an `apiFormat` of "anthropic" or "openai_chat", or a wire
// protocol of the chat or Anthropic family.
bool tray_refuses_codex_style(const Provider& provider);

} // namespace quvix::clients::shared
