#pragma once
// Small text helpers the Codex session reader shares between its files.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quvix::clients::codex {

// The words of `text` (split at Unicode white space) joined with single spaces.
std::string fold_white_space(std::string_view text);

// "mcp__<server>__<tool>" as (server, tool); a further "__" stays in the tool.
std::optional<std::pair<std::string, std::string>> split_mcp_name(std::string_view name);

} // namespace quvix::clients::codex
