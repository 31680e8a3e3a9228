#pragma once
// Tree operations behind common configuration snippets: does a provider's settings hold the
// whole snippet (containment), take the snippet's content out of them (stripping), and the
// deep merge the universal providers use. JSON and TOML forms.
//
// Every walk counts its depth and stops at kMaxTreeDepth: settings come from users' files and
// the database, and a value nested deeper than that is treated as not matching rather than
// walked on the call stack.

#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"
#include "format/toml/toml_document.h"
#include "records/app_type.h"

namespace quvix::clients::shared::common_config {

inline constexpr int kMaxTreeDepth = 512;

// Removes `key` the way stored settings have always been edited: the object's last member
// moves into the removed member's place, the others keep theirs.
void swap_remove_json_member(Json& object, std::string_view key);

// Objects by key (every needle entry present with a containing value), arrays by first fit
// (each needle element to a distinct, not yet used haystack element), other values equal and
// stored the same way (1 is not 1.0, an unsigned 1 is not a signed one).
bool json_value_contains(const Json& haystack, const Json& needle);

// Takes the snippet's content out of `target`; nothing happens unless both are objects.
// Arrays lose, per snippet element, the first element containing it; objects are stripped
// recursively; any other member goes when it contains the snippet's value. Members left
// empty (arrays, objects) are removed.
void strip_contained_json(Json& target, const Json& snippet);

// A non-object on either side replaces the target with the source; objects merge member by
// member, new members going to the end.
void deep_merge_json(Json& target, const Json& source);

// Tables (standard or inline) by key, recursively; plain values when of the same kind and
// equal (strings decoded, integers and floats by value, a NaN never; date-times by their date,
// time and offset parts), arrays by first fit, order not mattering, inline tables by key, extra
// live keys allowed; any other pairing is false.
bool toml_item_contains(const format::toml::Item& haystack, const format::toml::Item& needle);

// Takes the snippet table's content out of a live table (standard or inline), in the snippet's
// key order: tables recursively, removed once emptied; arrays element by element (per snippet
// element the first live element containing it); other values when they contain the snippet's.
// Every other key keeps its place and formatting.
void remove_toml_common_config(format::toml::Table& live, const format::toml::Table& snippet);

// A copy of a provider's settings with the app's common snippet taken out (`claude`: JSON
// object strip; `codex`: the snippet's TOML content removed from the `config` text, which is
// set to the rendered result; `gemini`: JSON strip of the `env` object). A blank snippet, or
// another app, gives the copy unchanged. Parse failures are Message errors naming what failed
// to parse; the caller's settings are never changed.
Result<Json> strip_common_config_from_settings(AppType app, const Json& settings, std::string_view snippet);
// The bodies behind it, one per client with a snippet; `snippet` is trimmed and not blank.
Result<Json> strip_claude_common_config(Json settings, std::string_view snippet);
Result<Json> strip_gemini_common_config(Json settings, std::string_view snippet);
Result<Json> strip_codex_common_config_text(Json settings, std::string_view snippet);
// The snippet migration's name for the same operation.
inline Result<Json> strip_codex_common_config(AppType app, const Json& settings, std::string_view snippet) {
    return strip_common_config_from_settings(app, settings, snippet);
}

} // namespace quvix::clients::shared::common_config
