#pragma once
// Gemini CLI's provider settings as this program reads them: the `.env` variables as a map,
// the `{env, config}` settings shape and its checks.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "clients/shared/gemini_settings_shape.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::gemini {

using GeminiEnvMap = std::map<std::string, std::string>;

// The variables of a `.env` text: blank and "#" lines skipped, an "export " prefix dropped,
// key trimmed, the value read as `read_dotenv_value` does; a later line of a key wins.
GeminiEnvMap parse_gemini_env_text(std::string_view text);

// The value of one assignment as Gemini CLI's dotenv reader gives it, `raw` being the rest of
// the line after "=": blanks around it dropped; a value opened by ', " or ` runs to its
// closing quote (a comment may follow), the quotes taken off and, inside "...", the two-character
// sequences \n and \r turned into line breaks; any other value ends at its first "#".
std::string read_dotenv_value(std::string_view raw);
// The text to put after "=" so that `read_dotenv_value` gives `value` back exactly: the value
// itself when it survives bare, else the first of '...', "...", `...` that carries it. None
// when no form does: a line break, or a value that needs quoting and holds every quote kind.
std::optional<std::string> write_dotenv_value(std::string_view value);
// `.env` of Gemini CLI's directory; a missing file reads as no variables.
Result<GeminiEnvMap> read_gemini_env_file();
// `settings.json` read as Gemini CLI reads it: strict JSON once its comments are taken out. A
// missing file reads as an empty object; unreadable: the I/O error, else the JSON-parse error,
// with the path.
Result<Json> read_gemini_settings(const std::filesystem::path& path);
// {"env": {name: value, ...}}.
Json gemini_env_to_settings_json(GeminiEnvMap env);

// The shape, then: when `env` holds any string value, one of the key variables must be
// among the string values.
Result<void> check_gemini_settings_api_key(const Json& settings);

// The text parses as a URL whose host is exactly "localhost", "127.0.0.1" or "[::1]".
bool is_localhost_url(std::string_view text);

// Takes out of `.env` the lines that assign exactly these values to these keys (credentials
// this program put there: bare, or quoted as `write_dotenv_value` quotes them); every other
// line stays byte for byte. True when the file was
// rewritten; a missing `.env` is false.
Result<bool> remove_gemini_env_entries(const GeminiEnvMap& entries);

} // namespace quvix::clients::gemini
