#include "commands/skill.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "database/dao/skills.h"
#include "records/skill.h"
#include "services/legacy_config/legacy_skills.h"
#include "services/skill/folders.h"
#include "services/skill/unmanaged.h"

namespace quvix {

namespace {

namespace sk = services::skill;

constexpr std::string_view kSkillTaskFailed = "数据库任务失败: ";

CommandOutcome skill_text(std::string text) { return std::unexpected(Json(std::move(text))); }
CommandOutcome skill_no_state() { return skill_text("应用状态不可用"); }

// Runs the body on the blocking pool; a body that does not complete answers `failed` and why.
template <class F> CommandOutcome skill_blocking(CommandContext& ctx, std::string_view failed, F&& body) {
    try {
        return run_blocking(ctx.app, std::forward<F>(body));
    } catch (const std::exception& e) {
        return skill_text(std::string(failed) + e.what());
    }
}

const store::AppState* skill_state(CommandContext& ctx) {
    const auto* state = ctx.app.try_state<store::AppState>();
    return state && state->db ? state : nullptr;
}

// ---- repositories ------------------------------------------------------------------------------

CommandOutcome get_skill_repos_command(CommandContext& ctx) {
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed, [&] { return to_outcome(database::dao::query_skill_repos(*state->db)); });
}

CommandOutcome remove_skill_repo_command(CommandContext& ctx) {
    auto args = ctx.args();
    auto owner = args.get<std::string>("owner");
    if (!owner) return fail_with(owner.error());
    auto name = args.get<std::string>("name");
    if (!name) return fail_with(name.error());
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed, [&]() -> CommandOutcome {
        if (auto removed = database::dao::delete_skill_repo_row(*state->db, *owner, *name); !removed)
            return fail_with(removed.error());
        return Json(true);
    });
}

// ---- unmanaged skills --------------------------------------------------------------------------

CommandOutcome scan_unmanaged_skills_command(CommandContext& ctx) {
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed, [&] { return to_outcome(sk::scan_unmanaged_skills_in_dirs(*state)); });
}

// ---- folders -----------------------------------------------------------------------------------

CommandOutcome open_skill_dir_command(CommandContext& ctx) {
    auto directory = ctx.args().get<std::string>("directory");
    if (!directory) return fail_with(directory.error());
    if (auto opened = sk::open_skill_dir(*directory); !opened) return fail_with(opened.error());
    return Json(true);
}

CommandOutcome open_tandro_skills_dir_command(CommandContext&) {
    if (auto opened = sk::open_app_skills_dir(); !opened) return fail_with(opened.error());
    return Json(true);
}

CommandOutcome get_tandro_skills_dir_command(CommandContext&) {
    return Json(path_display(sk::app_skills_store_dir().string()));
}

} // namespace

void register_skill_commands(CommandTable& table) {
    const std::pair<const char*, CommandBody> tasks[] = {
        {"get_skill_repos", get_skill_repos_command},
        {"remove_skill_repo", remove_skill_repo_command},
        {"scan_unmanaged_skills", scan_unmanaged_skills_command},
        {"open_skill_dir", open_skill_dir_command},
        {"open_tandro_skills_dir", open_tandro_skills_dir_command},
    };
    for (const auto& [name, body] : tasks) table.add(CommandEntry{name, CommandKind::Task, true, body});
    table.add(CommandEntry{"get_tandro_skills_dir", CommandKind::Task, false, get_tandro_skills_dir_command});
}

} // namespace quvix
