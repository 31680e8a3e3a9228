#pragma once
// Where skills live: the one skill store (every installed skill once, under its directory
// name) and each client's skills directory it is placed into; the lock that orders every
// skill operation; and a skill's name and description read from its SKILL.md.
//
// The skills state lock guards no data of its own. It orders the skill operations against
// each other: a writer may change the store, the client skills directories and the skill
// rows; a reader only reads them, or re-places skills whose state is already decided. It is
// not re-entrant, is held for a whole operation and never across a download, and is taken
// before the database handle is used.

#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/app_type.h"
#include "records/skill.h"
#include "settings/app_settings.h"

namespace spdlog {
class logger;
}

namespace quvix::services::skill {

inline constexpr std::string_view kSkillLogTarget = "quvix_lib::services::skill";
std::shared_ptr<spdlog::logger> skill_log();

// ---- the store and the client directories ---------------------------------------------------

// The root a storage location names: `skills` in the data directory, or `.agents/skills`
// under the home. Only computed.
std::filesystem::path skills_store_root_for(settings::SkillStorageLocation location);
// The root of the current location, created with its parents.
Result<std::filesystem::path> skills_store_root();
// The client's skills directory; fails only where the client's own directory resolution can.
Result<std::filesystem::path> client_skills_dir(AppType app);
// The same, refused when it is the store itself (nothing may be placed into or removed from
// the store through a client).
Result<std::filesystem::path> client_skills_dir_checked(const std::filesystem::path& store_root, AppType app);
// Equal component by component, or both canonicalise to the same path.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The client's name in messages ("Claude", "GrokBuild" ...).
std::string_view client_variant_name(AppType app);

// ---- the clients of each kind of skills folder ------------------------------------------------

// Clients that keep skills of their own beside the placed ones (SkillDirKind::Native), in
// the order the update, the unmanaged import, the uninstall and the migration visit them.
std::vector<AppType> native_skill_clients();
// Clients whose entry an update examines before anything is replaced (Native and
// NativeByPresence), in that order.
std::vector<AppType> guarded_skill_clients();
// Clients the store links or copies into and cleans on a resynchronisation
// (SkillDirKind::Managed), in declaration order.
std::vector<AppType> managed_skill_clients();
// Clients whose enable flag is the presence of the skill's folder in their directory
// (SkillDirKind::NativeByPresence), in declaration order.
std::vector<AppType> presence_skill_clients();
// Sets the flags of the presence clients from what their directories hold now.
void refresh_presence_flags(SkillApps& apps, std::string_view directory);

// ---- the skills state lock --------------------------------------------------------------------

// A writer that leaves by an exception marks the lock; the next taker logs that it recovers
// (the lock guards no data, so there is nothing to repair) and goes on.
class SkillsStateWriteGuard : public std::unique_lock<std::shared_mutex> {
  public:
    SkillsStateWriteGuard() = default;
    explicit SkillsStateWriteGuard(std::shared_mutex& mutex);
    SkillsStateWriteGuard(SkillsStateWriteGuard&&) noexcept = default;
    SkillsStateWriteGuard& operator=(SkillsStateWriteGuard&& other) noexcept;
    ~SkillsStateWriteGuard();

  private:
    void note_if_failing() noexcept;
    int m_exceptions_at_entry = 0;
};
using SkillsStateReadGuard = std::shared_lock<std::shared_mutex>;
SkillsStateReadGuard lock_skills_state_read();
SkillsStateWriteGuard lock_skills_state_write();

// ---- SKILL.md ------------------------------------------------------------------------------------

// The front matter of the SKILL.md at `path`. Only a file that cannot be read (missing,
// unreadable, not UTF-8) is an error; a missing or broken front matter gives no fields.
Result<SkillMetadata> read_skill_front_matter(const std::filesystem::path& path);
// The folder's SKILL.md declares `wanted` as its name (trimmed, ASCII case-insensitive).
bool skill_md_name_matches(const std::filesystem::path& skill_dir, std::string_view wanted);
// The first candidate, in order, whose SKILL.md declares `wanted`; later ones are not read.
std::optional<std::filesystem::path> find_dir_by_skill_md_name(const std::vector<std::filesystem::path>& candidates,
                                                               std::string_view wanted);
} // namespace quvix::services::skill
