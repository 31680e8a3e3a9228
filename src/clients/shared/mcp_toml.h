#pragma once
// The MCP server tables of the Codex-style `config.toml` (Codex, Grok Build): a spec turned
// into an entry table, TOML values turned back into JSON, and the document read and parsed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "format/toml/toml_document.h"

namespace quvix::clients::shared {

// The entry a spec becomes: the keys of its effective transport, then every other member the
// transport does not exclude, converted where TOML can hold it (null, mixed nesting and
// objects of non-strings are left out with a log line). `env` and `http_headers` are
// sub-tables. `type` is never written. Never fails; logs to the Codex MCP target.
format::toml::Table mcp_spec_to_toml_table(const Json& spec);

// Every TOML value as JSON: datetimes as their TOML text, tables as objects in ascending key
// order, non-finite floats as null.
Json toml_item_to_json(const format::toml::Item& item);

// An extra key of a Codex entry as JSON, for the import: datetimes, nested arrays and tables
// inside arrays are dropped, tables keep only their string members, and what is left empty
// gives none. Non-finite floats give null.
std::optional<Json> codex_extra_to_json(const std::string& key, const format::toml::Item& item);

// The string members of a table (standard or inline), in order.
Json toml_string_members(const format::toml::Item& item);

// Puts the entry under `id` in the server table, replacing a whole entry of that id: the
// comment lines above the old entry's header stay above the new one. Inside an inline server
// table the entry is written inline.
void set_mcp_server_entry(format::toml::Table& servers, const std::string& id, format::toml::Table entry);

// Entries of a table, sorted by key bytes (the import's order).
std::vector<const format::toml::Entry*> toml_entries_by_key(const format::toml::Table& table);

// The document of a text, or the parser's message ("{message} at line L, column C").
std::optional<format::toml::Document> parse_mcp_toml(std::string_view text, std::string& message);

} // namespace quvix::clients::shared
