#pragma once
// The results of a batch image job: the job's archive saved where the user chose in the save
// dialog, and one image of one item handed to the page.
//
// Invariants:
//  1. The save location is checked once it is a path: absolute, no "." or ".." part, a file
//     name, and nothing but a regular file (or nothing) at it; a symbolic link is refused, so
//     the write can only ever replace the file the user picked.
//  2. The archive streams into a new file beside the chosen one, which replaces it only once
//     the whole archive has arrived: a failed or refused download leaves what was there.
//     Parent folders are never created.
//  3. Memory is bounded: the archive never sits whole in memory (and stops at
//     kMaxBatchArchiveBytes), one image at kMaxBatchImageContentBytes, an error reply at 1 MiB.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/downloads.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "platform/dialogs.h"

namespace quvix::services::quvix_console {

inline constexpr std::uint64_t kMaxBatchImageContentBytes = 25'165'824;
inline constexpr std::uint64_t kMaxBatchArchiveBytes = 8ull << 30;

// The name proposed in the save dialog.
std::string batch_archive_file_name(std::string_view default_name, std::string_view batch_id);
// The dialog's answer (a path or a file URL) as the local path to write, checked
// (invariant 1); the reason when it is refused.
Result<std::filesystem::path> batch_archive_save_path(std::string_view location);
// "\\?\C:\x" as "C:\x" when every name after the drive is one the ordinary form reads the same
// (no device name, no trailing dot or space, no reserved character); any other text as it is.
std::string shorten_verbatim_drive_path(std::string text);

struct BatchImageResource {
    std::string content_type;
    std::string body;
};
// GET of a batch service path with the key; the body up to `max_bytes`.
Result<BatchImageResource> fetch_batch_image_resource(const std::string& key, std::string_view path,
                                                      std::uint64_t max_bytes);

// The save dialog, as the command opens it (on the blocking pool); and a runner for the
// blocking download and write.
using BatchSaveDialog = std::function<Result<std::optional<std::string>>(const std::vector<platform::FileFilter>&,
                                                                         const std::string& default_name)>;
using BatchBlockingRunner = std::function<void(const std::function<void()>&)>;

// download_quvix_batch_image: the saved file's path, or none when the user cancelled.
Result<std::optional<std::string>> download_quvix_batch_image(std::string_view key_id, std::string_view batch_id,
                                                              std::string_view default_name,
                                                              const BatchSaveDialog& dialog,
                                                              const BatchBlockingRunner& blocking);

// Where no save dialog exists: the archive as a download the browser saves itself, checked and
// its key resolved now, streamed once its ticket is used (and only while the same account is
// signed in).
Result<app::PreparedDownload> prepare_quvix_batch_archive_download(std::string_view key_id, std::string_view batch_id,
                                                                   std::string_view default_name);

// get_quvix_batch_image_item_content: {"mimeType", "data" (Base64)}.
Result<Json> get_quvix_batch_image_item_content(std::string_view key_id, std::string_view batch_id,
                                                std::string_view item_id, std::uint8_t image_index);

} // namespace quvix::services::quvix_console
