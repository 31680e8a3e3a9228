#pragma once
// One change over several client files and a second store (the database) that either happens
// whole or not at all, also when the process dies half way.
//
// It runs on the live engine's journal like run_live_operation (plan recorded, published,
// files replaced, commit, record cleared; a crash is settled at the next start or the next
// operation of the target: all-old before the record is published, all-new after), but a
// failure that comes after the first replacement does not roll forward: every replaced file
// gets its previous bytes back and the commit does not happen.
//
// Invariants:
//  1. Every new content is planned before the first client file is touched; a plan that
//     fails (a file that does not parse, a refused value) leaves every file and the second
//     store as they were.
//  2. The undo of a published change is itself a published journal record whose commit does
//     nothing: a crash during the undo is finished (rolled forward to the old bytes) by the
//     next settle, never half-kept.
//  3. A file that changed on disk between its plan and its replacement is not overwritten:
//     the change fails and is undone.
//  4. The commit runs after every replacement reached the disk; when it fails, the files are
//     put back and its error is the result.
//  5. The undo puts a file back only while it still holds what the run wrote (its digest in
//     the record); a file another program saved in the meantime keeps that program's bytes,
//     and the result names it (unless it holds the bytes the undo would write). The settle of
//     an undo record follows the same rule.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "live/live_operation.h"

namespace quvix::live {

// Files whose new contents are planned together (one client's files that depend on each other).
struct UndoableFileGroup {
    std::vector<std::filesystem::path> paths;
    // The new bytes of each path, in the same order; none leaves that file as it is.
    std::function<Result<std::vector<std::optional<std::string>>>(
        const std::vector<std::optional<std::string>>& current)>
        plan;
};

// `commit` also settles a record an earlier run of the same target left behind, so it must
// derive everything from the target it is given (the target's `extras`).
//
// A failed run whose undo kept some files as another program saved them (invariant 5) hands
// their paths, in the order the undo visited them, to `kept_after_edit` when the caller gives
// one (which then reports them itself) and returns the cause as it is; without one, the error
// names them after the cause.
Result<void> run_undoable_live_operation(const std::filesystem::path& dir, const std::string& key,
                                         const std::string& op, const std::vector<UndoableFileGroup>& groups,
                                         const PendingTarget& target, const CommitStep& commit,
                                         std::vector<std::string>* kept_after_edit = nullptr);

} // namespace quvix::live
