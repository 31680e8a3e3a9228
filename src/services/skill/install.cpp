#include "services/skill/install.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "platform/fs.h"
#include "services/skill/archive_download.h"
#include "services/skill/content_hash.h"
#include "services/skill/dirs.h"
#include "services/skill/discovery.h"
#include "services/skill/native_copy.h"
#include "services/skill/owned_copies.h"
#include "services/skill/placement.h"
#include "services/skill/repo.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace {

namespace fs = std::filesystem;

std::string_view install_trim(std::string_view s) { return core::text::trim_white_space(s); }

// The offered directory as plain relative components: slash and backslash both separate,
// the text and each component trimmed of white space of every kind; a root, a leading ".",
// ".." anywhere or a ':' (a drive, or a stream name on Windows) makes it invalid. A "." after
// the first component stands for nothing.
std::optional<std::vector<std::string>> install_relative_components(std::string_view directory) {
    std::vector<std::string> parts;
    std::string_view rest = install_trim(directory);
    if (rest.empty() || rest.front() == '/' || rest.front() == '\\') return std::nullopt;
    bool first = true;
    while (!rest.empty()) {
        auto cut = rest.find_first_of("/\\");
        std::string_view part = install_trim(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (part.empty()) continue;
        if (part == "." && !first) continue;
        first = false;
        if (part == "." || part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
        parts.emplace_back(part);
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

std::int64_t install_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool install_inside(const fs::path& dir, const fs::path& root) {
    auto d = dir.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++d)
        if (d == dir.end() || *d != *r) return false;
    return true;
}

} // namespace

AppError invalid_skill_directory_error(std::string_view directory) {
    return skill_error("INVALID_SKILL_DIRECTORY", {{"directory", std::string(directory)}}, "checkZipContent");
}

AppError skill_dir_not_found_error(std::string_view path) {
    return skill_error("SKILL_DIR_NOT_FOUND", {{"path", std::string(path)}}, "checkRepoUrl");
}

Result<InstalledSkill> install_discovered_skill(database::DatabaseHandle& db, const DiscoverableSkill& skill,
                                                AppType app) {
    auto log = skill_log();
    const fs::path root = TRY(skills_store_root());
    auto components = install_relative_components(skill.directory);
    if (!components) return invalid_skill_directory_error(skill.directory);
    const std::string& last = components->back();
    if (last.front() == '.' || !validate_skill_dir_name(last)) return invalid_skill_directory_error(skill.directory);
    const std::string name = last;
    const std::optional<std::string> owner = skill.repo_owner, repo_name = skill.repo_name;

    {
        auto guard = lock_skills_state_write();
        if (auto existing = TRY(check_install_conflict(db, owner, repo_name, name, app))) return *existing;
    }

    const fs::path target = root / core::text::path_from_text(name);
    std::string branch = skill.repo_branch;
    std::optional<ExtractedRepo> download;
    std::optional<fs::path> source;
    std::optional<std::string> readme_path;
    std::error_code ec;
    // A store folder without a row is adopted only when the service made it (a leftover of
    // an earlier install); a shared store also holds skills other tools or the user put there.
    if (path_present(target) && !is_recorded_own_copy(target)) return foreign_skill_entry_error(target);
    if (!fs::exists(platform::entry_status(target, ec))) {
        // Never under the lock: the download may take its full minute.
        download = TRY(download_repo_archive({skill.repo_owner, skill.repo_name, skill.repo_branch, true}));
        branch = download->branch;
        fs::path rel;
        for (const auto& c : *components) rel /= core::text::path_from_text(c);
        auto located = locate_skill_dir_in_repo(download->root(), skill.directory);
        if (!located) return skill_dir_not_found_error(core::text::path_to_utf8(download->root() / rel));
        fs::path tree = platform::canonical_path(download->root(), ec);
        if (ec) tree = download->root();
        fs::path resolved = platform::canonical_path(*located, ec);
        if (ec) return skill_dir_not_found_error(core::text::path_to_utf8(*located));
        if (!install_inside(resolved, tree) || !fs::is_directory(resolved, ec))
            return invalid_skill_directory_error(skill.directory);
        source = resolved;
        readme_path = skill_md_path_in_repo(resolved, tree);
        if (branch != skill.repo_branch)
            log->info("Skill {}/{} 分支自动回退: {} -> {}", skill.repo_owner, skill.repo_name, skill.repo_branch,
                      branch);
    }
    const std::string doc_path =
        readme_path ? *readme_path : skill_md_repo_path(std::nullopt, skill.readme_url, skill.directory);
    auto readme_url = build_readme_url(skill.repo_owner, skill.repo_name, branch, doc_path);

    auto guard = lock_skills_state_write();
    if (auto existing = TRY(check_install_conflict(db, owner, repo_name, name, app))) return *existing;
    if (!fs::exists(platform::entry_status(target, ec))) {
        if (!source) return AppError::message("Skill directory changed during install; please retry");
        TRY_VOID(guard_native_skill_target(*source, name, app));
        TRY_VOID(copy_skill_tree(*source, target));
        record_own_copy(target);
    } else if (!is_recorded_own_copy(target)) {
        return foreign_skill_entry_error(target);
    }
    InstalledSkill record;
    record.id = skill.key;
    record.name = skill.name;
    if (!skill.description.empty()) record.description = skill.description;
    record.directory = name;
    record.repo_owner = skill.repo_owner;
    record.repo_name = skill.repo_name;
    record.repo_branch = branch;
    record.readme_url = readme_url;
    mcp_apps_set_enabled(record.apps, app, true);
    record.installed_at = install_now();
    if (auto hash = skill_content_hash(target, ExcludePythonCache::Yes))
        record.content_hash = *hash;
    else
        log->warn("Failed to compute content hash for {}: {}", name, hash.error().display());
    TRY_VOID(record_and_place_installed_skill(db, record, app));
    log->info("Skill {} 安装成功，已启用 {}", record.name, app_type_as_str(app));
    return record;
}

} // namespace quvix::services::skill
