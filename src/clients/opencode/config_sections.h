#pragma once
// The members of OpenCode's configuration besides the providers and the MCP servers: the
// default `model` and the `plugin` list. Writers run as one `edit_opencode_config` transaction
// each and answer true when the file was written, false when it already held the result.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::opencode {

// `spec` names plugin `name` when it is the name itself or the name followed by `@` and a
// version or tag.
bool plugin_name_matches(std::string_view spec, std::string_view name);

// The `model` member when it is a string; none otherwise.
Result<std::optional<std::string>> get_opencode_current_model();
// Stores the trimmed reference; refuses one that is not "<provider>/<model>".
Result<bool> set_opencode_current_model(std::string_view model);

// Adds a plugin specification; an OMO-family plugin replaces every other member of the
// family (older versions, the old name, the other variant).
Result<bool> add_opencode_plugin(std::string_view spec);
// Removes every string element naming one of `names`; a list emptied this way goes.
Result<bool> remove_opencode_plugins(const std::vector<std::string>& names);

} // namespace quvix::clients::opencode
