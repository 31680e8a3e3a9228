/*
 * Works out where skills are stored and placed, compares paths, sorts clients by how they keep
 * skills, and reads the name out of a SKILL.md. One process-wide shared mutex orders the skill
 * operations, and an atomic flag beside it remembers that a writer left by an exception. The write
 * guard raises the flag while it still owns the mutex, and the next taker, reader or writer,
 * clears it and logs a warning. Failures to resolve or read something come back as error results,
 * while the name lookups treat an unreadable file as no match.
 */
#include "services/skill/store.h"

#include <atomic>
#include <exception>

#include <spdlog/spdlog.h>

#include "clients/client_orders.h"
#include "clients/registry.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "services/skill/dirs.h"
#include "settings/accessors.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

// A SKILL.md is a short instruction file; anything this large is not one.
constexpr std::uint64_t kMaxSkillMdBytes = 16ull * 1024 * 1024;

// The components of a path as the comparison sees them: a `.` after the first component
// and the empty name a trailing separator leaves do not count.
std::vector<fs::path> comparable_components(const fs::path& p) {
    // For example `/a/./b/` and `/a/b` both give `/`, `a`, `b`. A leading `.` is kept, so `./a`
    // and `a` differ, and `..` is never folded, because folding it by text would be wrong where a
    // link is crossed.
    std::vector<fs::path> out;
    for (const auto& part : p) {
        if (!out.empty() && (part == "." || part.empty())) continue;
        out.push_back(part);
    }
    return out;
}

bool same_components(const fs::path& a, const fs::path& b) {
    return comparable_components(a) == comparable_components(b);
}

std::shared_mutex& skills_state_mutex() {
    // Built on first use, which the language makes thread-safe, and shared by both lock functions
    // below, so readers and writers meet on the same mutex.
    static std::shared_mutex m;
    return m;
}

} // namespace

std::shared_ptr<spdlog::logger> skill_log() { return core::log::log_target(kSkillLogTarget); }

fs::path skills_store_root_for(settings::SkillStorageLocation location) {
    if (location == settings::SkillStorageLocation::Unified) return config::resolve_home_dir() / ".agents" / "skills";
    return config::resolve_app_config_dir() / "skills";
}

Result<fs::path> skills_store_root() {
    fs::path root = skills_store_root_for(settings::get_skill_storage_location());
    std::error_code ec;
    // An existing directory is not an error here, so this can be called at the start of each
    // operation.
    fs::create_directories(root, ec);
    if (ec) return app_error_io(root, IoError::from_error_code(ec));
    return root;
}

Result<fs::path> client_skills_dir(AppType app) { return clients::client_module(app).skills()->skills_dir(); }

Result<fs::path> client_skills_dir_checked(const fs::path& store_root, AppType app) {
    fs::path dir = TRY(client_skills_dir(app));
    // Because same_path also compares canonical paths, a client directory that is a link to the
    // store is refused as well, not just one spelled the same.
    if (same_path(dir, store_root))
        return AppError::message(fmt::format("Skill 存储目录不能与 {} 的 Skills 目录相同: {}", client_variant_name(app),
                                             core::text::path_to_text(store_root)));
    return dir;
}

bool same_path(const fs::path& a, const fs::path& b) {
    // The comparison by text comes first, so equal spellings match even where a path cannot be
    // canonicalised.
    if (same_components(a, b)) return true;
    std::error_code ea, eb;
    fs::path ca = platform::canonical_path(a, ea);
    fs::path cb = platform::canonical_path(b, eb);
    // Both sides must resolve; if either fails, the paths count as different.
    return !ea && !eb && same_components(ca, cb);
}

std::string_view client_variant_name(AppType app) { return clients::client_module(app).log_name(); }

namespace {

// Asks each client module for its kind on every call; the native and guarded lists below come from
// named client orders instead.
std::vector<AppType> skill_clients_of_kind(clients::SkillDirKind kind) {
    return clients::apps_of(clients::clients_where(
        [kind](const clients::ClientModule& module) { return module.skills()->skill_dir_kind() == kind; }));
}

} // namespace

std::vector<AppType> native_skill_clients() {
    return clients::apps_of(clients::modules_in(clients::ClientOrder::NativeSkills));
}

std::vector<AppType> guarded_skill_clients() {
    return clients::apps_of(clients::modules_in(clients::ClientOrder::GuardedSkills));
}

std::vector<AppType> managed_skill_clients() { return skill_clients_of_kind(clients::SkillDirKind::Managed); }

std::vector<AppType> presence_skill_clients() { return skill_clients_of_kind(clients::SkillDirKind::NativeByPresence); }

void refresh_presence_flags(SkillApps& apps, std::string_view directory) {
    // Both outcomes are written, so a stored flag is also cleared when the folder has gone. Flags
    // of other clients stay as they are.
    for (AppType app : presence_skill_clients())
        mcp_apps_set_enabled(apps, app, present_in_client_skills_dir(directory, app));
}

namespace {

// Atomic because several readers can hold the lock together and reach the flag at once.
std::atomic<bool> g_skills_state_poisoned{false};

// Called with the lock held: a writer before this one failed part-way.
void skills_state_recover(bool writer) {
    // The exchange tests and clears in one step, so of several readers let in together just one
    // logs the recovery.
    if (!g_skills_state_poisoned.exchange(false)) return;
    if (writer)
        skill_log()->warn("Skills state write lock was poisoned; recovering the protected state");
    else
        skill_log()->warn("Skills state read lock was poisoned; recovering the protected state");
}

} // namespace

SkillsStateWriteGuard::SkillsStateWriteGuard(std::shared_mutex& mutex)
    : std::unique_lock<std::shared_mutex>(mutex), m_exceptions_at_entry(std::uncaught_exceptions()) {}

SkillsStateWriteGuard& SkillsStateWriteGuard::operator=(SkillsStateWriteGuard&& other) noexcept {
    if (this != &other) {
        // Must run before the base assignment, which releases the mutex held so far; afterwards
        // the old ownership could no longer be seen.
        note_if_failing();
        std::unique_lock<std::shared_mutex>::operator=(std::move(other));
        m_exceptions_at_entry = other.m_exceptions_at_entry;
    }
    return *this;
}

// The body runs before the base class unlocks, so the flag is set before the next taker can get
// in.
SkillsStateWriteGuard::~SkillsStateWriteGuard() { note_if_failing(); }

void SkillsStateWriteGuard::note_if_failing() noexcept {
    // Compares counts instead of testing for any exception: a guard taken during unwinding starts
    // at 1 and is marked only if the count reaches 2. Returning an error result does not mark the
    // lock.
    if (owns_lock() && std::uncaught_exceptions() > m_exceptions_at_entry) g_skills_state_poisoned = true;
}

SkillsStateReadGuard lock_skills_state_read() {
    SkillsStateReadGuard guard(skills_state_mutex());
    skills_state_recover(false);
    return guard;
}

SkillsStateWriteGuard lock_skills_state_write() {
    SkillsStateWriteGuard guard(skills_state_mutex());
    skills_state_recover(true);
    return guard;
}

Result<SkillMetadata> read_skill_front_matter(const fs::path& path) {
    auto text = platform::read_regular_file(path, kMaxSkillMdBytes);
    if (!text) return app_error_io(path, std::move(text).error().io);
    // Checked before parsing, and reported as a read error carrying the path.
    if (!core::text::is_valid_utf8(*text))
        return app_error_io(path, IoError::custom("stream did not contain valid UTF-8"));
    return skill_metadata_from_text(*text);
}

bool skill_md_name_matches(const fs::path& skill_dir, std::string_view wanted) {
    auto meta = read_skill_front_matter(skill_dir / "SKILL.md");
    // An unreadable file and a missing name both mean no match, so a search can go on to its next
    // candidate. Only the declared name is trimmed; `wanted` is compared as given.
    if (!meta || !meta->name) return false;
    return core::text::eq_ignore_ascii_case(core::text::trim_white_space(*meta->name), wanted);
}

std::optional<fs::path> find_dir_by_skill_md_name(const std::vector<fs::path>& candidates, std::string_view wanted) {
    for (const fs::path& candidate : candidates)
        if (skill_md_name_matches(candidate, wanted)) return candidate;
    return std::nullopt;
}

} // namespace quvix::services::skill
