#pragma once
// Copying the Claude Code providers over to Claude Desktop as direct-mode providers, for the
// ones Claude Desktop can use as they are (native Anthropic endpoint, bearer token, Claude
// model names).

#include <cstddef>
#include <string_view>

#include "records/provider.h"
#include "result.h"
#include "store/app_state.h"

namespace quvix::services::provider {

// `claude-…` or `anthropic/claude-…` followed by a family (sonnet, opus, haiku, fable) and a
// version; compared trimmed and lower-cased; a "[1m]" variant is no such name.
bool is_claude_model_name(std::string_view name);
// Sort rank of a model name: sonnet 0, opus 1, fable 2, haiku 3, anything else 4.
int classify_claude_model_family(std::string_view name);

// Whether Claude Desktop can take the provider in direct mode; the first failing check's
// localized `claude_desktop.provider.*` error otherwise.
Result<void> validate_claude_desktop_direct_provider(const Provider& provider);

// The body of `import_claude_desktop_providers_from_claude`: the number of copies saved. Copies
// saved before a failed save stay saved.
Result<std::size_t> import_claude_desktop_providers_command(const store::AppState& state);

} // namespace quvix::services::provider
