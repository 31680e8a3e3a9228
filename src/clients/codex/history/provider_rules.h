#pragma once
// What the history migrations ask of a stored Codex provider.

#include <optional>
#include <string>

#include "records/provider.h"

namespace quvix::clients::codex::history {

using Provider = quvix::Provider;

// Metadata `providerType` is exactly "codex_oauth".
bool is_codex_oauth_provider(const Provider& provider);

// Official providers keep their own bucket: category "official", a built-in official seed,
// or a Codex sign-in provider.
bool is_official_codex_provider(const Provider& provider);

// The `config` string of an object `settingsConfig`, as stored.
std::optional<std::string> provider_config_toml(const Provider& provider);

} // namespace quvix::clients::codex::history
