#pragma once
// Placing an installed skill into a client's skills directory (a directory link into the
// store, or a full copy), removing it from there, switching it on or off for one client,
// recording and placing a new install, and bringing a client's directory back in line with
// the skill rows.
//
// Callers hold the skills state lock (store.h): the toggle, installs and imports as writers,
// the resynchronisations as readers. Placement and removal take no lock of their own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/app_type.h"
#include "records/mcp_skill.h"
#include "records/skill.h"

namespace quvix::database {
class DatabaseHandle;
}

namespace quvix::services::skill {

// Places the stored skill `directory` into the client (nothing for Claude Desktop).
Result<void> sync_skill_to_app(std::string_view directory, AppType app);
// Takes the skill out of the client's directory unless it overlaps a preserved path; a
// native client's entry must be the service's own copy.
Result<void> remove_skill_from_app(std::string_view directory, AppType app,
                                   const std::vector<std::filesystem::path>& preserved);
// Switches the skill on or off for one client and records the flag, under the write lock.
// Kimi, DeepSeek Harness, Antigravity and Copilot change folder and row as one step.
Result<void> toggle_skill_for_app(database::DatabaseHandle& db, std::string_view id, AppType app, bool enabled);
// The last step of installing one skill for the current client: guard, row, placement; a
// failed placement deletes the row again.
Result<void> record_and_place_installed_skill(database::DatabaseHandle& db, const InstalledSkill& skill, AppType app);
// Before a discovered skill is installed into `directory`: none when the install may go on;
// the existing skill when the same repository's skill is installed (it is then enabled for
// `app` and placed); SKILL_DIRECTORY_CONFLICT when another skill holds the name.
Result<std::optional<InstalledSkill>> check_install_conflict(database::DatabaseHandle& db,
                                                             const std::optional<std::string>& repo_owner,
                                                             const std::optional<std::string>& repo_name,
                                                             std::string_view directory, AppType app);

// ---- resynchronisation ---------------------------------------------------------------------

// Removes what should no longer be in the client's directory and places every skill enabled
// for it; one failure entry per skill that could not be placed. Caller holds the read lock.
Result<std::vector<SkillSyncFailure>> resync_client_skills(database::DatabaseHandle& db, AppType app);
// The same under the read lock, per-skill failures dropped (re-application of live files).
Result<void> resync_app_skills_locked(database::DatabaseHandle& db, AppType app);
// Every resynchronised client in order, under the read lock; a failing client does not stop
// the others.
std::vector<AppResyncResult> resync_skills_to_all_apps(database::DatabaseHandle& db);

// The clients a resynchronisation visits (not Claude Desktop, OpenClaw, Pi, Oh My Pi).
bool is_resynced_skill_client(AppType app);

} // namespace quvix::services::skill
