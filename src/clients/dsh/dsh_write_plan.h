#pragma once
// DeepSeek Harness write plans: every change of DeepSeek Harness files is one small
// transaction over a fixed list of target files.
//
// Invariants:
//  1. All targets are locked (lock files, in ascending path order) before any is read, and
//     stay locked until the run ends, the follow-up step included; a held lock fails the run
//     at once, nothing read or written.
//  2. Every new text is computed before the first write; a failure up to then leaves every
//     file untouched.
//  3. Only targets whose text changes are written, each atomically, in plan order.
//  4. The follow-up step (usually the database change) runs after the last write, under
//     the locks; when a write or that step fails, every written file gets its previous bytes
//     back (a file the run created is deleted), the last written first.
//
// States of a run: checking (no lock) -> locked (previous and current read) -> planned ->
// writing -> committed; a failure while writing or committing goes through restoring.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/override_cell.h"
#include "core/result.h"

namespace quvix::clients::dsh {

// Given the targets and their current texts (same order), the new texts.
using DshPlanFunction = std::function<Result<std::vector<std::string>>(const std::vector<std::filesystem::path>&,
                                                                       const std::vector<std::string>&)>;
using DshCommitStep = std::function<Result<void>()>;

Result<void> run_dsh_write_plan(const std::vector<std::filesystem::path>& targets, const DshPlanFunction& plan,
                                const DshCommitStep& commit);

// Writes provider `id` (settings given) into the credential document and every profile patch,
// or removes it (none) from every existing profile patch, then runs `commit`.
Result<void> run_dsh_provider_write_plan(std::string_view id, const std::optional<Json>& settings, bool must_be_new,
                                         const DshCommitStep& commit);
// The same without a follow-up step.
Result<void> write_dsh_provider_to_live(std::string_view id, const std::optional<Json>& settings);
// Takes the provider out of every profile again (the undo of a live write).
inline Result<void> switch_dsh_live_provider(std::string_view id) {
    return write_dsh_provider_to_live(id, std::nullopt);
}

using DshFileWriter = std::function<Result<void>(const std::filesystem::path&, std::string_view)>;
namespace detail {
// In place of the file write of a run while set (tests); none: the atomic write.
extern core::OverrideCell<DshFileWriter> dsh_plan_file_writer;
} // namespace detail

} // namespace quvix::clients::dsh
