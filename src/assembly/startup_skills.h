#pragma once
// The start-up steps of the skills: the default repositories are listed once per database,
// and the skills of the earlier per-client store are brought into the skill store once.
// Each step logs its outcome and never fails the start.

#include <cstddef>
#include <functional>

#include "app/app_state.h"
#include "core/result.h"

namespace quvix::assembly {

void seed_default_skill_repos_at_startup(const app::AppState& state);

// Brings the earlier skills into the store; the number of skills imported.
using LegacySkillImporter = std::function<Result<std::size_t>(const app::AppState& state)>;

// Runs the importer only while the database asks for it (`skills_ssot_migration_pending` is
// "true" or "1") and no skill row exists yet. A success clears the request and records a
// non-zero count for the page; a failure records its text and keeps the request, so the
// next start tries again.
void import_legacy_skills_at_startup(const app::AppState& state, const LegacySkillImporter& importer);

} // namespace quvix::assembly
