#pragma once
// Which entries of the skill store and of the clients' skills directories the service may
// replace or remove. Users and other tools keep skills of their own under the same names
// (a shared store such as ~/.agents/skills, a client folder, or a folder the client's skills
// directory links to), so an entry counts as the service's own only when that can be proved:
// a directory link into the store, or a directory whose tree fingerprint equals the one the
// service recorded when it made that copy (or the store copy's own, which loses nothing).
//
// The record is "skill-copies.json" in the application's data folder: each copied folder's
// path (its parent resolved, so a linked skills directory records where the copy really is)
// with its fingerprint. A copy the user changed since no longer matches and is left alone.

#include <filesystem>

#include "core/result.h"

namespace quvix::services::skill {

// Records the fingerprint of a folder the service has just copied. A failure is logged, not
// returned: the copy is in place, it only cannot be proved to be the service's later.
void record_own_copy(const std::filesystem::path& dir);
// Drops the record of a folder the service removed or replaced by a link.
void forget_own_copy(const std::filesystem::path& dir);
// The folder is exactly what the service recorded when it copied it.
bool is_recorded_own_copy(const std::filesystem::path& dir);

// "Refusing to replace or remove a Skill folder QuvixHub did not create: {path}"
AppError foreign_skill_entry_error(const std::filesystem::path& entry);

// The service made `entry` itself: a directory link into the store (at `store_root` or the
// other storage location), or a copy it recorded and nobody changed since. A folder that only
// looks like the store copy is not proof: the user's own folder a skill was imported from
// does.
bool is_placed_by_service(const std::filesystem::path& store_root, const std::filesystem::path& entry);

// Success when `entry` is absent, placed by the service, or a directory identical to the store
// copy (taking it away loses nothing the store does not hold); the refusal above otherwise. A
// fingerprint that cannot be computed proves nothing.
Result<void> check_own_client_entry(const std::filesystem::path& store_root, const std::filesystem::path& store_copy,
                                    const std::filesystem::path& entry);

} // namespace quvix::services::skill
