#pragma once
// What the prompt service needs of a client's prompt file beyond its path: how the file and
// the prompt rows are kept together, and, for a file the client guards with a revision check,
// the file under the client's own lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::clients {

enum class PromptFileMode : std::uint8_t {
    // The rows are stored, then the file is written; neither waits for the other.
    Plain,
    // The file and the rows change as one step under the prompt service's lock: when the rows
    // cannot be stored the file gets its previous bytes back.
    Transactional,
    // The file decides which prompt is enabled: it is read and changed under the client's own
    // lock and only when it still holds what was read.
    Revisioned,
};

// One read of a revision-guarded file: the revision of its bytes ("missing" when absent) and
// its text (none when absent).
struct PromptFileSnapshot {
    std::string revision;
    std::optional<std::string> content;
    bool operator==(const PromptFileSnapshot&) const = default;
};

// A revision-guarded prompt file, held under the client's lock for as long as this object
// lives. A change is refused when the file no longer has the revision the caller read.
class LockedPromptFile {
  public:
    virtual ~LockedPromptFile() = default;
    virtual const std::filesystem::path& path() const = 0;
    virtual Result<PromptFileSnapshot> read() const = 0;
    virtual Result<void> write(std::string_view expected_revision, std::string_view content) const = 0;
    virtual Result<void> remove(std::string_view expected_revision) const = 0;
};

} // namespace quvix::clients
