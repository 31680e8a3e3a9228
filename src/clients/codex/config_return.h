#pragma once
// The way back to a card's `config.toml`. Switching away from a card rewrites the keys the
// cards own, and a key a card does not carry leaves the file with the comments around it; a
// switch back can only append it again. So each switch away keeps the file as it was under the
// card it left, and a switch back to that card rewrites that file instead of the current one,
// as long as every change since was this program's own: the current file is exactly the last
// one the program wrote. Any other change (the user's, Codex's, another writer's) ends all the
// ways back, and the switch rewrites the current file as before.
//
// Kept in the data folder, owner-only (a file may carry a card's key), never synchronised.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quvix::clients::codex {

inline constexpr const char* kCodexConfigReturnsFileName = "codex-config-returns.json";
// Cards kept at most, the oldest left first; a file larger than this is not kept.
inline constexpr std::size_t kMaxCodexConfigReturns = 8;
inline constexpr std::size_t kMaxCodexConfigReturnBytes = 1024 * 1024;

struct CodexConfigReturns {
    // The digest of the `config.toml` this program wrote last; none: no way back holds.
    std::optional<std::string> written;
    // (card id, the file as it was when that card was left), oldest first.
    std::vector<std::pair<std::string, std::string>> cards;
    bool operator==(const CodexConfigReturns&) const = default;
};

std::filesystem::path codex_config_returns_path(const std::filesystem::path& data_dir);

// What the data folder keeps; nothing when the file is missing, too large or unreadable.
CodexConfigReturns read_codex_config_returns(const std::filesystem::path& data_dir);
// Writes the record (owner-only); an empty one removes the file.
Result<void> save_codex_config_returns(const std::filesystem::path& data_dir, const CodexConfigReturns& returns);

// The file to rewrite for a switch to `card`: the one kept for it, when `current` is the file
// this program wrote last.
std::optional<std::string> codex_config_return_base(const CodexConfigReturns& returns,
                                                    const std::optional<std::string>& current, std::string_view card);

// The record after a write of `config.toml` that found `seen` and left `written` (none: no
// file), the card `target` live afterwards and, for a switch, the card `left` before it.
CodexConfigReturns next_codex_config_returns(CodexConfigReturns returns, const std::optional<std::string>& seen,
                                             const std::optional<std::string>& written, std::string_view target,
                                             const std::optional<std::string>& left);

} // namespace quvix::clients::codex
