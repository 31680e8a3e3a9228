#pragma once
// Pieces the clients share when they merge a freshly built group provider into the settings
// already stored for it: copying managed keys of one section, the one-million-context marker
// of model names, and taking a TOML table out of a user's document.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"
#include "format/toml/toml_document.h"
#include "records/provider.h"

namespace quvix::clients::shared {

// Copies `keys` of the fresh settings' `section` into the stored settings' section (created, or
// replacing a value that is not an object). A stored value that is not an object becomes the
// whole fresh value. Fails when the fresh section or one of its keys is missing.
Result<void> merge_json_section_fields(Json& stored, const Json& fresh, std::string_view section,
                                       std::initializer_list<std::string_view> keys);
// The name trimmed and without a trailing "[1m]"/"[1M]".
std::string strip_one_million_suffix(std::string_view name);
bool has_one_million_suffix(std::string_view name);
// The text under a JSON pointer-like path of objects; none when absent or not text.
std::optional<std::string> json_text_at(const Json& value, std::initializer_list<std::string_view> path);

// The table under `key` of `host`, created empty when absent; an inline table becomes a
// standard one. Null when the key holds anything else.
format::toml::Table* ensure_standard_toml_table(format::toml::Table& host, std::string_view key);
// A table of another document made fit to join this one: no header position, no line records,
// so it is rendered in the default spelling after the tables already there.
format::toml::Table detached_toml_table(format::toml::Table table);
// The table-like item under `key`; null when absent or not a table.
const format::toml::Table* toml_table_of(const format::toml::Table& host, std::string_view key);
// The object under `key` of `host`, created empty when absent; `not_object` when it holds
// anything else (null included), so a user's value is never overwritten.
Result<Json*> ensure_object_member(Json& host, const char* key, const char* not_object);
// The provider's settings when they are a JSON object; else "<label> 供应商配置必须是 JSON 对象".
Result<Json*> provider_settings_object(Provider& provider, std::string_view label);
// A parse of `text` with the parser's message as "{message} at line {l}, column {c}".
std::expected<format::toml::Document, std::string> parse_toml_with_message(std::string_view text);

} // namespace quvix::clients::shared
