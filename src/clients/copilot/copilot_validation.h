#pragma once
// The two shapes of a Copilot provider's settings, the entries they become in the CLI's
// providers.json, and every rule that must hold before anything is stored or written. Pure:
// nothing here reads or writes a file.
//
// Settings with a `provider` key (whatever its value) are the bring-your-own-model form:
// `provider` is the providers.json entry without its name (the name is always the provider
// id) and `models` its models without their `provider`. Without it they are the environment
// form: `env` maps COPILOT_* variables to strings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::copilot {

inline constexpr std::size_t kCopilotProviderIdMaxChars = 64;

Result<void> validate_copilot_settings(std::string_view id, const Json& settings);
Result<void> validate_copilot_byo_provider(std::string_view id, const Json& settings);

// {"name": id, ...the settings' provider except name}.
Result<Json> build_copilot_provider_entry(std::string_view id, const Json& settings);
// Each model as {"id", "provider": id, ...the rest}; empty when `models` is missing.
Result<std::vector<Json>> build_copilot_model_entries(std::string_view id, const Json& settings);

// A whole providers.json document. With a target, the entries of that provider are also held
// to the closed field lists and the rules only the entries this program writes must obey.
Result<void> validate_copilot_providers_document(const Json& document, const std::optional<std::string>& target);

// The path ("providers[0].apiKey") of the first string or key holding a control character
// (U+0000-U+001F, U+007F-U+009F), depth first in document order; none when there is none.
std::optional<std::string> find_control_char_path(const Json& value, std::string_view prefix);

// True when `text` holds a control character in the sense above.
bool copilot_has_control_char(std::string_view text, bool allow_line_breaks = false);

} // namespace quvix::clients::copilot
