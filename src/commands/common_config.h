#pragma once
// The shared per-client configuration snippet: reading, storing and validating it.

#include <optional>
#include <string>
#include <string_view>

namespace quvix {
class CommandTable;
void register_common_config_commands(CommandTable& table);

namespace commands {
// None when the snippet is acceptable for the app text; otherwise the message in the
// interface language (`language` of the settings; two-byte en/ko/tr/ru/ja, else Chinese).
std::optional<std::string> validate_common_config_snippet(std::string_view app, std::string_view snippet,
                                                          const std::optional<std::string>& language);
// The interface language's "invalid JSON" message, with one `{}` for the parser's text.
const char* invalid_json_message(const std::optional<std::string>& language);
} // namespace commands
} // namespace quvix
