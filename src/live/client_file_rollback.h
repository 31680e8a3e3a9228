#pragma once
// A client file that changes together with a second store (a database row, another file).
//
// The file is changed first and the second store after it; when the second change fails the
// file must not keep the first one. The previous bytes are held in memory for the length of
// one call and put back (or the file deleted when it did not exist) if the second step fails,
// but only while the file still holds what the first step left: a save another program made in
// between is kept, and the error names the file.
// A crash between the two steps leaves the file changed and the second store not: the
// snapshot lives only in memory.
//
// The routine takes no lock: the caller holds the lock of its target around the whole call.

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace quvix::live {

// The whole content of `target`, or none when it does not exist. A file that exists but cannot
// be read (a directory, no permission) is the I/O error naming it.
Result<std::optional<std::string>> snapshot_client_file(const std::filesystem::path& target);

// Puts `snapshot` back at `target` with an atomic write, or deletes `target` when there was no
// snapshot (a missing file counts as a failed deletion). `failure` is the error of the step
// being undone: returned as it is when the restore succeeds, else folded with the restore
// error into one message naming the target.
//
// With `written` (what the undone step left at `target`, none inside: no file), the target is
// put back only while it still holds exactly that; one holding anything else was saved by
// another program meanwhile and stays as it is (the message names it), unless it already holds
// the snapshot.
AppError restore_client_file(const std::filesystem::path& target, const std::optional<std::string>& snapshot,
                             AppError failure, const std::optional<std::optional<std::string>>& written = std::nullopt);

// Snapshot, first step, second step; a failed second step restores the target. A caller with
// no second step passes one that always succeeds.
template <class First, class Second>
auto write_client_file_with_rollback(const std::filesystem::path& target, First&& first_step, Second&& second_step)
    -> std::invoke_result_t<Second&> {
    using Out = std::invoke_result_t<Second&>;
    auto snapshot = snapshot_client_file(target);
    if (!snapshot) return Out(std::unexpected(std::move(snapshot).error()));
    Result<void> written = std::forward<First>(first_step)();
    if (!written) return Out(std::unexpected(std::move(written).error()));
    // What the first step left, so that the restore can tell a later save by someone else.
    // Unreadable: nothing to compare against, and the restore goes ahead as it would.
    auto after = snapshot_client_file(target);
    Out second = second_step();
    if (second) return second;
    return Out(std::unexpected(
        restore_client_file(target, *snapshot, std::move(second).error(),
                            after ? std::optional<std::optional<std::string>>(std::move(*after)) : std::nullopt)));
}

} // namespace quvix::live
