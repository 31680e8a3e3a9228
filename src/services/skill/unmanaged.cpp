#include "services/skill/unmanaged.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "database/dao/skills.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace {

namespace fs = std::filesystem;

struct UnmanagedSource {
    std::string label;
    fs::path dir;
};

// Every client's skills directory in client order, the shared agents folder, the store. With
// the store in the shared folder that folder is visited twice, once under each label.
std::vector<UnmanagedSource> unmanaged_sources() {
    std::vector<UnmanagedSource> out;
    for (AppType app : all_app_types())
        if (auto dir = client_skills_dir(app)) out.push_back({std::string(app_type_as_str(app)), *dir});
    out.push_back({"agents", skills_store_root_for(settings::SkillStorageLocation::Unified)});
    if (auto root = skills_store_root()) out.push_back({"quvix", *root});
    return out;
}

bool unmanaged_is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool unmanaged_exists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Name and description from the folder's SKILL.md; the folder's name when it gives none.
SkillMetadata unmanaged_metadata(const fs::path& skill_dir, const std::string& fallback) {
    SkillMetadata meta;
    if (auto read = read_skill_front_matter(skill_dir / "SKILL.md")) meta = *read;
    if (!meta.name || meta.name->empty()) meta.name = fallback;
    return meta;
}

std::int64_t unmanaged_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

Result<std::vector<UnmanagedSkill>> scan_unmanaged_skills_in_dirs(const store::AppState& state) {
    if (!state.db) return AppError::message("应用状态不可用");
    auto guard = lock_skills_state_read();
    std::set<std::string, std::less<>> managed;
    for (const auto& [id, row] : TRY(database::dao::query_all_skills(*state.db))) managed.insert(row.directory);

    std::vector<UnmanagedSkill> found;
    std::map<std::string, std::size_t, std::less<>> by_name;
    for (const auto& source : unmanaged_sources()) {
        std::error_code ec;
        fs::directory_iterator it(source.dir, ec);
        if (ec) continue;
        for (const auto& entry : it) {
            const fs::path& path = entry.path();
            if (!unmanaged_is_dir(path)) continue;
            std::string name = path.filename().string();
            if (name.empty() || name.front() == '.' || managed.contains(name)) continue;
            if (!unmanaged_exists(path / "SKILL.md")) continue;
            if (auto seen = by_name.find(name); seen != by_name.end()) {
                found[seen->second].found_in.push_back(source.label);
                continue;
            }
            auto meta = unmanaged_metadata(path, name);
            by_name.emplace(name, found.size());
            found.push_back({name, *meta.name, meta.description, {source.label}, path.string()});
        }
    }
    return found;
}

} // namespace quvix::services::skill
