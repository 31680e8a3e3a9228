#pragma once
// OpenCode's default model (`model` in its configuration, "<provider>/<model>") and the ids of
// the providers its file holds, as the provider page reads and sets them. Read and written
// through OpenCode's configuration document, which keeps every other byte of the file.

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quvix::clients::opencode {

// None when the file names no default model.
Result<std::optional<std::string>> read_opencode_default_model();
// Refuses a value that is not "<provider>/<model>" after trimming; writes the trimmed value.
Result<void> write_opencode_default_model(const std::string& model);
// The ids of the file's provider entries, in file order.
Result<std::vector<std::string>> list_opencode_live_provider_ids();

} // namespace quvix::clients::opencode
