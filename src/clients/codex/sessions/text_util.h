#pragma once
// Small text helpers the Codex session reader shares between its files.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quvix::clients::codex::sessions {

// The words of `text` (split at Unicode white space) joined with single spaces.
std::string fold_white_space(std::string_view text);

} // namespace quvix::clients::codex::sessions
