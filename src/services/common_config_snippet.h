#pragma once
// The shared per-client configuration snippet: checking it in the interface language, storing
// it (with the OMO variants' file written again at once), extracting it from a provider's
// settings, and reading it back.

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "core/result.h"

namespace quvix::services {

// None when the snippet is acceptable for the app text; otherwise the message in the
// interface language (`language` of the settings; two-byte en/ko/tr/ru/ja, else Chinese).
std::optional<std::string> validate_common_config_snippet(std::string_view app, std::string_view snippet,
                                                          const std::optional<std::string>& language);
// The interface language's "invalid JSON" message, with one `{}` for the parser's text.
const char* invalid_json_message(const std::optional<std::string>& language);
// The `language` of the current settings.
std::optional<std::string> interface_language();

// Stores (or, blank, clears) the app text's snippet; an OMO variant's file is then written
// again from its category's current provider.
Result<void> store_common_config_snippet(const app::AppState& state, std::string_view app, const std::string& snippet);
// The snippet of the given settings (a JSON text), or else of the app's current provider.
Result<std::string> extract_common_config_snippet(const app::AppState& state, std::string_view app,
                                                  const std::optional<std::string>& settings_config);
Result<std::optional<std::string>> read_common_config_snippet(const app::AppState& state, std::string_view app);

} // namespace quvix::services
