#include "database/dao/skills.h"

#include "database/dao/settings.h"
#include "database/log.h"

namespace quvix::database::dao {

const std::array<SkillRepo, 4> DEFAULT_SKILL_REPOS = {{
    {"anthropics", "skills", "main", true},
    {"ComposioHQ", "awesome-claude-skills", "master", true},
    {"obra", "superpowers", "master", true},
    {"wshobson", "agents", "main", true},
}};

namespace {

#define QUVIX_SKILL_SELECT                                                                                             \
    "SELECT id, name, description, directory, repo_owner, repo_name, repo_branch, readme_url, enabled_claude, "        \
    "enabled_codex, enabled_gemini, enabled_grokbuild, enabled_opencode, enabled_hermes, installed_at, "               \
    "content_hash, updated_at, enabled_mcode, enabled_agy, enabled_kimi, enabled_dsh, enabled_copilot FROM skills"

// Flag columns by position: 9-14, then 18-22 (1-based).
constexpr std::pair<int, AppType> kFlagPositions[] = {
    {9, AppType::Claude},    {10, AppType::Codex},  {11, AppType::Gemini},  {12, AppType::Grokbuild},
    {13, AppType::Opencode}, {14, AppType::Hermes}, {18, AppType::Mcode},   {19, AppType::Agy},
    {20, AppType::Kimi},     {21, AppType::Dsh},    {22, AppType::Copilot},
};

template <class T> Result<T> skill_col(const SqlResult<T>& r) {
    if (!r) return db_error(r.error());
    return *r;
}

Result<InstalledSkill> map_skill_row(const Statement& s) {
    InstalledSkill k;
    k.id = TRY(skill_col(s.text(0)));
    k.name = TRY(skill_col(s.text(1)));
    k.description = TRY(skill_col(s.optional_text(2)));
    k.directory = TRY(skill_col(s.text(3)));
    k.repo_owner = TRY(skill_col(s.optional_text(4)));
    k.repo_name = TRY(skill_col(s.optional_text(5)));
    k.repo_branch = TRY(skill_col(s.optional_text(6)));
    k.readme_url = TRY(skill_col(s.optional_text(7)));
    for (const auto& [pos, app] : kFlagPositions) mcp_apps_set_enabled(k.apps, app, TRY(skill_col(s.boolean(pos - 1))));
    k.installed_at = TRY(skill_col(s.integer(14)));
    k.content_hash = TRY(skill_col(s.optional_text(15)));
    k.updated_at = TRY(skill_col(s.integer(16)));
    return k;
}

Result<bool> changed(SqlResult<std::int64_t> r) {
    if (!r) return db_error(r.error());
    return *r > 0;
}

// One row of the repository query: owner, name, branch, enabled.
Result<SkillRepo> read_skill_repo_row(const Statement& stmt) {
    return SkillRepo{TRY(skill_col(stmt.text(0))), TRY(skill_col(stmt.text(1))), TRY(skill_col(stmt.text(2))),
                     TRY(skill_col(stmt.boolean(3)))};
}

} // namespace

Result<SkillList> query_all_skills(DatabaseHandle& db) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare(QUVIX_SKILL_SELECT " ORDER BY name ASC");
    if (!stmt) return db_error(stmt.error());
    SkillList list;
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (!*row) break;
        InstalledSkill k = TRY(map_skill_row(*stmt));
        std::string id = k.id;
        list.emplace_back(std::move(id), std::move(k));
    }
    return list;
}

Result<std::optional<InstalledSkill>> query_skill_by_id(DatabaseHandle& db, std::string_view id) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare(QUVIX_SKILL_SELECT " WHERE id = ?1");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, id); !r) return db_error(r.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) return std::optional<InstalledSkill>();
    return std::optional<InstalledSkill>(TRY(map_skill_row(*stmt)));
}

Result<void> upsert_skill_row(DatabaseHandle& db, const InstalledSkill& k) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare(
        "INSERT OR REPLACE INTO skills (id, name, description, directory, repo_owner, repo_name, repo_branch, "
        "readme_url, enabled_claude, enabled_codex, enabled_gemini, enabled_grokbuild, enabled_opencode, "
        "enabled_hermes, installed_at, content_hash, updated_at, enabled_mcode, enabled_agy, enabled_kimi, "
        "enabled_dsh, enabled_copilot) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
        "?16, ?17, ?18, ?19, ?20, ?21, ?22)");
    if (!stmt) return db_error(stmt.error());
    auto r = stmt->bind_all(k.id, k.name, k.description, k.directory, k.repo_owner, k.repo_name, k.repo_branch,
                            k.readme_url);
    for (const auto& [pos, app] : kFlagPositions)
        if (r) r = stmt->bind(pos, mcp_apps_is_enabled(k.apps, app));
    if (r) r = stmt->bind(15, k.installed_at);
    if (r) r = stmt->bind(16, k.content_hash);
    if (r) r = stmt->bind(17, k.updated_at);
    if (r) r = stmt->run();
    if (!r) return db_error(r.error());
    return {};
}

Result<bool> delete_skill_row(DatabaseHandle& db, std::string_view id) {
    auto lock = TRY(db.lock());
    return changed(lock->execute("DELETE FROM skills WHERE id = ?1", id));
}

Result<void> delete_all_skill_rows(DatabaseHandle& db) {
    auto lock = TRY(db.lock());
    if (auto r = lock->exec("DELETE FROM skills"); !r) return db_error(r.error());
    return {};
}

Result<bool> update_skill_app_flags(DatabaseHandle& db, std::string_view id, const SkillApps& a) {
    auto lock = TRY(db.lock());
    auto e = [&](AppType app) { return mcp_apps_is_enabled(a, app); };
    return changed(lock->execute(
        "UPDATE skills SET enabled_claude = ?1, enabled_codex = ?2, enabled_gemini = ?3, enabled_grokbuild = ?4, "
        "enabled_opencode = ?5, enabled_hermes = ?6, enabled_mcode = ?8, enabled_agy = ?9, enabled_kimi = ?10, "
        "enabled_dsh = ?11, enabled_copilot = ?12 WHERE id = ?7",
        e(AppType::Claude), e(AppType::Codex), e(AppType::Gemini), e(AppType::Grokbuild), e(AppType::Opencode),
        e(AppType::Hermes), id, e(AppType::Mcode), e(AppType::Agy), e(AppType::Kimi), e(AppType::Dsh),
        e(AppType::Copilot)));
}

Result<bool> update_skill_content_hash(DatabaseHandle& db, std::string_view id, std::string_view content_hash,
                                       std::int64_t updated_at) {
    auto lock = TRY(db.lock());
    return changed(lock->execute("UPDATE skills SET content_hash = ?1, updated_at = ?2 WHERE id = ?3", content_hash,
                                 updated_at, id));
}

Result<bool> update_skill_metadata_if_unchanged(DatabaseHandle& db, const InstalledSkill& k) {
    auto lock = TRY(db.lock());
    return changed(
        lock->execute("UPDATE skills SET name = ?1, description = ?2, directory = ?3, repo_owner = ?4, repo_name = ?5, "
                      "repo_branch = ?6, readme_url = ?7, installed_at = ?8, content_hash = ?9, updated_at = ?10 "
                      "WHERE id = ?11 AND installed_at = ?12",
                      k.name, k.description, k.directory, k.repo_owner, k.repo_name, k.repo_branch, k.readme_url,
                      k.installed_at, k.content_hash, k.updated_at, k.id, k.installed_at));
}

Result<std::vector<SkillRepo>> query_skill_repos(DatabaseHandle& db) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare("SELECT owner, name, branch, enabled FROM skill_repos ORDER BY owner ASC, name ASC");
    if (!stmt) return db_error(stmt.error());
    std::vector<SkillRepo> repos;
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (!*row) break;
        repos.push_back(TRY(read_skill_repo_row(*stmt)));
    }
    return repos;
}

Result<void> upsert_skill_repo_row(DatabaseHandle& db, const SkillRepo& repo) {
    auto lock = TRY(db.lock());
    if (auto r =
            lock->execute("INSERT OR REPLACE INTO skill_repos (owner, name, branch, enabled) VALUES (?1, ?2, ?3, ?4)",
                          repo.owner, repo.name, repo.branch, repo.enabled);
        !r)
        return db_error(r.error());
    return {};
}

Result<void> delete_skill_repo_row(DatabaseHandle& db, std::string_view owner, std::string_view name) {
    auto lock = TRY(db.lock());
    if (auto r = lock->execute("DELETE FROM skill_repos WHERE owner = ?1 AND name = ?2", owner, name); !r)
        return db_error(r.error());
    return {};
}

Result<std::int64_t> seed_default_skill_repos(DatabaseHandle& db) {
    constexpr std::string_view kFlag = "default_skill_repos_initialized";
    if (TRY(read_bool_setting(db, kFlag))) return std::int64_t{0};
    if (!TRY(query_skill_repos(db)).empty()) {
        TRY_VOID(write_setting(db, kFlag, "true"));
        return std::int64_t{0};
    }
    for (const auto& repo : DEFAULT_SKILL_REPOS) {
        TRY_VOID(upsert_skill_repo_row(db, repo));
        log::info("quvix_lib::database::dao::skills", "初始化默认 Skill 仓库: {}/{}", repo.owner, repo.name);
    }
    TRY_VOID(write_setting(db, kFlag, "true"));
    return static_cast<std::int64_t>(DEFAULT_SKILL_REPOS.size());
}

} // namespace quvix::database::dao
