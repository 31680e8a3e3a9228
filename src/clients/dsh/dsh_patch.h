#pragma once
// Editing one entry of a DeepSeek Harness patch document as text.
//
// The document is never serialised again as a whole: the lines of the one top-level entry
// being changed are found (an entry starts at a line beginning with "- " in the first column
// and runs to the next such line; comments after it belong to it) and swapped for the newly
// written entry, or cut out. Every other byte stays. Edits that cannot be done that way are
// refused: entries not in block style, an entry that uses tags, anchors, aliases or merge
// keys, and any result that no longer parses (an alias left without its anchor).
//
// Pure text functions: the write plans run them under the files' locks and write the result.

#include <optional>
#include <string>
#include <string_view>

#include "clients/dsh/dsh_yaml.h"
#include "core/result.h"

namespace quvix::clients::dsh {

inline constexpr std::string_view kDshLlmPluginId = "llm-pi-ai";

// Replaces (`replace` and a new entry), removes (`replace` without one) or appends (no
// `replace`) entry `index` of a document holding `entry_count` entries.
Result<std::string> replace_dsh_profile_entry_text(std::string_view text, std::size_t entry_count, bool replace,
                                                   std::size_t index, const std::optional<YamlValue>& entry);
// Replaces, appends or (entry none) removes the plugin override with this `id`.
Result<std::string> set_dsh_plugin_entry(std::string_view text, std::string_view plugin_id,
                                         const std::optional<YamlValue>& entry);
// A copy of the `llm-pi-ai` override (a fresh one when the document has none) whose `config`
// and `config.providers` are mappings.
Result<YamlValue> get_dsh_llm_pi_ai_entry(std::string_view text);

} // namespace quvix::clients::dsh
