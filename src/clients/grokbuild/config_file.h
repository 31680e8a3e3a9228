#pragma once
// Grok Build's `config.toml` as the rest of the system relies on it: the check applied to a
// provider's text, the reader of the live file, and the two operations used when the live
// file becomes a provider (does it define models at all; MCP servers are managed elsewhere
// and leave the text).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::grokbuild {

// The full check of a provider's text; stops at the first failure with its localized error.
Result<void> validate_grok_build_config(std::string_view text);

// A blank text passes; anything else must parse as TOML.
Result<void> check_grok_build_toml_syntax(std::string_view text);

// { "config": text of the live `config.toml` }. A missing file is `grokbuild.config.missing`,
// a file that is not TOML `provider.grokbuild.config.invalid_toml`.
Result<Json> read_grok_build_live_config();

// True when the text parses as a table with neither `models` nor `model`.
bool grok_build_config_has_no_models(std::string_view text);

// Removes the MCP server tables (`mcp_servers`, `mcp.servers`) from the `config` text of Grok
// Build settings, keeping the rest of the text as written. Settings without such tables are
// left untouched.
Result<void> strip_grok_build_mcp_servers(Json& settings);

// The endpoint of the default model (trailing "/" removed), when the text has one.
std::optional<std::string> get_grok_build_default_base_url(std::string_view text);

// "{message} at line L, column C" of a TOML syntax error, or none when the text parses.
std::optional<std::string> grok_toml_syntax_message(std::string_view text);

// The localized `provider.grokbuild.config.invalid_toml` error with the parser's message.
AppError grok_build_invalid_toml_error(std::string_view parser_message);

} // namespace quvix::clients::grokbuild
