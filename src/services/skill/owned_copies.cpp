#include "services/skill/owned_copies.h"

#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "services/skill/content_hash.h"
#include "services/skill/dirs.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

// Thousands of copies fit in well under this; a larger file is not ours to trust.
constexpr std::uint64_t kMaxOwnCopiesBytes = 8ull * 1024 * 1024;

// Resynchronisations run side by side under the skills read lock, and each may record.
std::mutex& own_copies_mutex() {
    static std::mutex m;
    return m;
}

fs::path own_copies_file() { return config::resolve_app_config_dir() / "skill-copies.json"; }

// The parent resolved where it exists, so the same folder reached through a linked skills
// directory has one key.
std::string own_copy_key(const fs::path& dir) {
    std::error_code ec;
    fs::path parent = platform::weakly_canonical_path(dir.parent_path(), ec);
    if (ec) parent = dir.parent_path();
    return core::text::path_to_text((parent / dir.filename()).lexically_normal());
}

// An unreadable or damaged record proves nothing, so it reads as empty.
std::map<std::string, std::string> read_own_copies() {
    std::map<std::string, std::string> out;
    auto bytes = platform::read_regular_file(own_copies_file(), kMaxOwnCopiesBytes);
    if (!bytes) return out;
    auto parsed = parse_json(*bytes);
    if (!parsed || !parsed->is_object()) return out;
    for (const auto& [key, value] : parsed->items())
        if (value.is_string()) out.emplace(key, value.get<std::string>());
    return out;
}

void write_own_copies(const std::map<std::string, std::string>& copies) {
    Json doc = Json::object();
    for (const auto& [key, value] : copies) doc[key] = value;
    if (auto written = config::write_file_with_parent_dirs(own_copies_file(), to_json_pretty(doc)); !written)
        skill_log()->warn("记录 Skill 副本失败: {}", written.error().display());
}

} // namespace

void record_own_copy(const fs::path& dir) {
    auto fingerprint = skill_tree_fingerprint(dir);
    if (!fingerprint) {
        skill_log()->warn("记录 Skill 副本失败: {}: {}", core::text::path_to_text(dir), fingerprint.error().display());
        return;
    }
    std::lock_guard lock(own_copies_mutex());
    auto copies = read_own_copies();
    copies[own_copy_key(dir)] = std::move(*fingerprint);
    write_own_copies(copies);
}

void forget_own_copy(const fs::path& dir) {
    std::lock_guard lock(own_copies_mutex());
    auto copies = read_own_copies();
    if (copies.erase(own_copy_key(dir)) > 0) write_own_copies(copies);
}

bool is_recorded_own_copy(const fs::path& dir) {
    if (is_dir_link(dir)) return false;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    std::string recorded;
    {
        std::lock_guard lock(own_copies_mutex());
        auto copies = read_own_copies();
        auto found = copies.find(own_copy_key(dir));
        if (found == copies.end()) return false;
        recorded = found->second;
    }
    auto fingerprint = skill_tree_fingerprint(dir);
    return fingerprint && *fingerprint == recorded;
}

AppError foreign_skill_entry_error(const fs::path& entry) {
    return AppError::message(fmt::format("Refusing to replace or remove a Skill folder QuvixHub did not create: {}",
                                         core::text::path_to_text(entry)));
}

bool is_placed_by_service(const fs::path& store_root, const fs::path& entry) {
    if (is_dir_link(entry)) {
        // A link holds nothing of its own; after a storage move the clients' links still
        // point into the store's previous location until they are placed again.
        if (is_link_into(entry, store_root)) return true;
        for (auto location : {settings::SkillStorageLocation::Quvix, settings::SkillStorageLocation::Unified})
            if (is_link_into(entry, skills_store_root_for(location))) return true;
        return false;
    }
    return is_recorded_own_copy(entry);
}

Result<void> check_own_client_entry(const fs::path& store_root, const fs::path& store_copy, const fs::path& entry) {
    if (!path_present(entry)) return ok();
    if (is_placed_by_service(store_root, entry)) return ok();
    if (is_dir_link(entry)) return foreign_skill_entry_error(entry);
    std::error_code ec;
    if (fs::is_directory(entry, ec)) {
        auto mine = skill_tree_fingerprint(entry);
        auto theirs = skill_tree_fingerprint(store_copy);
        if (mine && theirs && *mine == *theirs) return ok();
    }
    return foreign_skill_entry_error(entry);
}

} // namespace quvix::services::skill
