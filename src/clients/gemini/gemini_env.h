#pragma once
// Gemini CLI's provider settings as this program reads them: the `.env` variables as a map,
// the `{env, config}` settings shape and its checks.

#include <map>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "clients/shared/gemini_settings_shape.h"

namespace quvix::gemini_config {

using GeminiEnvMap = std::map<std::string, std::string>;

// The variables of a `.env` text: blank and "#" lines skipped, an "export " prefix dropped,
// key and value trimmed; quotes are kept as written; a later line of a key wins.
GeminiEnvMap parse_gemini_env_text(std::string_view text);
// `.env` of Gemini CLI's directory; a missing file reads as no variables.
Result<GeminiEnvMap> read_gemini_env_file();
// {"env": {name: value, ...}}.
Json gemini_env_to_settings_json(const GeminiEnvMap& env);

// The shape, then: when `env` holds any string value, one of the key variables must be
// among the string values.
Result<void> require_gemini_api_key(const Json& settings);

// The text parses as a URL whose host is exactly "localhost", "127.0.0.1" or "[::1]".
bool is_localhost_url(std::string_view text);

// Takes out of `.env` the lines that assign exactly these values to these keys (credentials
// this program put there); every other line stays byte for byte. True when the file was
// rewritten; a missing `.env` is false.
Result<bool> remove_gemini_env_entries(const GeminiEnvMap& entries);

} // namespace quvix::gemini_config
