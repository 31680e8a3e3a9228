#pragma once
// Copying the Claude Code providers over to Claude Desktop as direct-mode providers, for the
// ones Claude Desktop can use as they are (native Anthropic endpoint, bearer token, Claude
// model names).

#include <cstddef>
#include <string_view>

#include "app/app_state.h"
#include "clients/claude_desktop/provider_checks.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::claude_desktop {

// The checks live with Claude Desktop's configuration module; the provider service uses
// them under these names.
using claude_desktop::classify_claude_model_family;
using claude_desktop::is_claude_model_name;
using claude_desktop::validate_claude_desktop_direct_provider;

// The body of `import_claude_desktop_providers_from_claude`: the number of copies saved. Copies
// saved before a failed save stay saved.
Result<std::size_t> import_claude_desktop_providers_command(const app::AppState& state);

} // namespace quvix::clients::claude_desktop
