/*
 * Answers the page's skill calls: each handler decodes its arguments, finds the shared state where
 * it needs the database, calls one or more services and turns the result into a JSON answer or an
 * error. Arguments are checked before the state is looked up, so a bad call reports its own
 * mistake first. Many database and file jobs go to the blocking pool through skill_blocking, while
 * installs from repositories, discovery, update checks, updates and the storage move call their
 * service directly. Failures leave through skill_fail or skill_text, except folder openings, which
 * use folder_open_failure. register_skill_commands binds the handlers to their command names.
 */
#include "commands/skill.h"

#include <filesystem>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "commands/arg_bounds.h"
#include "commands/open_failure.h"
#include "core/text/unicode.h"
#include "platform/dialogs.h"
#include "records/skill.h"
#include "services/legacy_config/legacy_skills.h"
#include "services/session/session_images.h"
#include "services/skill/agents_lock.h"
#include "services/skill/backup.h"
#include "services/skill/by_directory.h"
#include "services/skill/discovery.h"
#include "services/skill/folders.h"
#include "services/skill/install.h"
#include "services/skill/managed_update.h"
#include "services/skill/migration.h"
#include "services/skill/placement.h"
#include "services/skill/repo.h"
#include "services/skill/search.h"
#include "services/skill/uninstall.h"
#include "services/skill/unmanaged.h"
#include "services/skill/update.h"
#include "services/skill/update_check.h"
#include "services/skill/zip_install.h"
#include "settings/app_settings.h"

namespace quvix::commands {

namespace {

namespace sk = services::skill;

// Prefix of the error text when a pool job does not complete; an error the job itself returns goes
// through skill_fail and does not get this prefix.
constexpr std::string_view kSkillTaskFailed = "数据库任务失败: ";

// Wraps plain text as the error side of the outcome, so the page receives a bare JSON string.
app::CommandOutcome skill_text(std::string text) { return std::unexpected(Json(std::move(text))); }

// A skill operation answers its outermost message only: the context the service put on a
// failed file operation, not the system's text under it.
app::CommandOutcome skill_fail(const AppError& error) {
    // Only the IoContext kind is cut down to its own text; all other kinds keep the common
    // conversion of fail_with.
    if (error.kind() == AppError::Kind::IoContext) return skill_text(error.text());
    return app::fail_with(error);
}

// Both sides of a Result become an outcome here. The error must be tested first, because only a
// success may go on to to_outcome, which takes the value by move.
template <class T> app::CommandOutcome skill_outcome(Result<T> r) {
    if (!r) return skill_fail(r.error());
    return app::to_outcome(std::move(r));
}
// The one answer for a missing state, a missing database and, in the handlers that need it, a
// missing repository cache.
app::CommandOutcome skill_no_state() { return skill_text("应用状态不可用"); }

// Runs the body on the blocking pool; a body that does not complete answers `failed` and why.
template <class F> app::CommandOutcome skill_blocking(app::CommandContext& ctx, std::string_view failed, F&& body) {
    // The bodies given here capture the handler's locals by reference (state, ids, decoded bytes).
    // That is valid only while the handler waits for the body to finish, so a body must not be
    // kept or started for later use.
    return app::run_blocking_command(ctx.app, failed, std::forward<F>(body));
}

// Returns null both when no state is registered and when the state holds no database. A caller
// that has tested the pointer may therefore dereference state->db without a second check.
const app::AppState* skill_state(app::CommandContext& ctx) {
    const auto* state = ctx.app.try_state<app::AppState>();
    return state && state->db ? state : nullptr;
}

// Reads a client name from the argument `key` and parses it. TRY returns early when the argument
// cannot be read, so an unreadable argument and an unknown client both reach the caller as the
// error of one Result.
Result<AppType> skill_app_arg(app::CommandContext& ctx, std::string_view key) {
    auto text = TRY(ctx.args().get<std::string>(key));
    return parse_app_type_arg(text);
}

// ---- installed skills -------------------------------------------------------------------------

app::CommandOutcome get_installed_skills_command(app::CommandContext& ctx) {
    // The state is looked up before the job is queued, so a missing state answers at once without
    // taking a pool worker.
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed, [&] { return skill_outcome(sk::list_installed_skills(*state->db)); });
}

// Switches one skill on or off for one client and answers true. The arguments are read in the
// order id, app, enabled, and the first that fails decides the error; an unknown client name is
// reported only when all three could be read.
app::CommandOutcome toggle_skill_app_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    // Every argument is read before the client id is parsed.
    auto id = args.get<std::string>("id");
    if (!id) return skill_fail(id.error());
    auto app_text = args.get<std::string>("app");
    if (!app_text) return skill_fail(app_text.error());
    auto enabled = args.get<bool>("enabled");
    if (!enabled) return skill_fail(enabled.error());
    auto app = parse_app_type_arg(*app_text);
    if (!app) return skill_fail(app.error());
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    // The return type is spelled out because the two returns differ: skill_fail gives a
    // CommandOutcome and Json(true) a Json, which a lambda could not deduce to one type.
    return skill_blocking(ctx, kSkillTaskFailed, [&]() -> app::CommandOutcome {
        auto toggled = sk::toggle_skill_for_app(*state->db, *id, *app, *enabled);
        if (!toggled) return skill_fail(toggled.error());
        return Json(true);
    });
}

// Takes no arguments and answers the list of AppResyncResult records. A job that does not complete
// gets its own prefix here instead of the general task text.
app::CommandOutcome resync_skills_to_apps_command(app::CommandContext& ctx) {
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, "重新同步 Skill 失败: ", [&] {
        // Naming the Result type gives skill_outcome the Result<T> it needs to deduce T.
        return skill_outcome(Result<std::vector<AppResyncResult>>(sk::resync_skills_to_all_apps(*state->db)));
    });
}

// `uninstall_skill` and `uninstall_skill_for_app`: the client is checked, then plays no part.

// ---- installing --------------------------------------------------------------------------------

app::CommandOutcome install_skill_unified_command(app::CommandContext& ctx) {
    // The whole skill record comes from the page and is decoded first, then the client, then the
    // state. A call with several mistakes therefore reports the first of these.
    auto skill = ctx.args().get<DiscoverableSkill>("skill");
    if (!skill) return skill_fail(skill.error());
    auto app = skill_app_arg(ctx, "currentApp");
    if (!app) return skill_fail(app.error());
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    // Called directly, not through skill_blocking; the same holds for install_by_directory.
    return skill_outcome(sk::install_discovered_skill(*state->db, *skill, *app));
}

// Shared by both directory installs. The client arrives as an unopened Result so that each caller
// can choose its source, and its error is answered before `directory` is read.
app::CommandOutcome install_by_directory(app::CommandContext& ctx, Result<AppType> app) {
    if (!app) return skill_fail(app.error());
    auto directory = ctx.args().get<std::string>("directory");
    if (!directory) return skill_fail(directory.error());
    const auto* state = skill_state(ctx);
    // The cache of repository skills is registered separately from the application state, so it
    // needs its own null test before the dereference below.
    auto* cache = ctx.app.try_state<sk::RepoSkillsCache>();
    if (!state || !cache) return skill_no_state();
    auto installed = sk::install_skill_by_directory(*state->db, *cache, *directory, *app);
    if (!installed) return skill_fail(installed.error());
    return Json(true);
}
// This form of the command carries no client, so the fixed name "claude" goes through the same
// parser and yields the same Result type as a client read from the call.
app::CommandOutcome install_skill_command(app::CommandContext& ctx) {
    return install_by_directory(ctx, parse_app_type_arg("claude"));
}
app::CommandOutcome install_skill_for_app_command(app::CommandContext& ctx) {
    return install_by_directory(ctx, skill_app_arg(ctx, "app"));
}

// ---- listing by directory and discovery -----------------------------------------------------

app::CommandOutcome list_skills(app::CommandContext& ctx, Result<AppType> app) {
    // The client is only validated: it does not reach the service, so the list is the same for
    // every valid client.
    if (!app) return skill_fail(app.error());
    const auto* state = skill_state(ctx);
    auto* cache = ctx.app.try_state<sk::RepoSkillsCache>();
    if (!state || !cache) return skill_no_state();
    return skill_outcome(sk::list_repo_and_local_skills(*state->db, *cache));
}
app::CommandOutcome get_skills_command(app::CommandContext& ctx) {
    return list_skills(ctx, parse_app_type_arg("claude"));
}
app::CommandOutcome get_skills_for_app_command(app::CommandContext& ctx) {
    return list_skills(ctx, skill_app_arg(ctx, "app"));
}

// Looks for skills in one repository, named by owner and name; both must be readable before the
// state or cache is touched.
app::CommandOutcome discover_repo_skills_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto owner = args.get<std::string>("owner");
    if (!owner) return skill_fail(owner.error());
    auto name = args.get<std::string>("name");
    if (!name) return skill_fail(name.error());
    const auto* state = skill_state(ctx);
    auto* cache = ctx.app.try_state<sk::RepoSkillsCache>();
    if (!state || !cache) return skill_no_state();
    return skill_outcome(sk::discover_listed_repo_skills(*state->db, *cache, *owner, *name));
}

app::CommandOutcome discover_available_skills_command(app::CommandContext& ctx) {
    // Three cases: an argument that cannot be read is an error, an absent one counts as false
    // further down, and a given one is used as it is.
    auto force = ctx.args().get_optional<bool>("forceRefresh");
    if (!force) return skill_fail(force.error());
    const auto* state = skill_state(ctx);
    auto* cache = ctx.app.try_state<sk::RepoSkillsCache>();
    if (!state || !cache) return skill_no_state();
    // The repositories are read from the database first, and a failure there ends the command
    // before discovery begins. Discovery itself works on this list and the cache, without the
    // database.
    auto repos = sk::list_skill_repos(*state->db);
    if (!repos) return skill_fail(repos.error());
    return skill_outcome(
        Result<DiscoverSkillsResult>(sk::discover_skills_with_failures(*cache, *repos, force->value_or(false))));
}

// ---- repositories ------------------------------------------------------------------------------

app::CommandOutcome get_skill_repos_command(app::CommandContext& ctx) {
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed, [&] { return skill_outcome(sk::list_skill_repos(*state->db)); });
}

// Saves a repository and answers true. Owner, name and branch are validated together before the
// state is looked up, so a rejected reference never reaches the pool or the database.
app::CommandOutcome add_skill_repo_command(app::CommandContext& ctx) {
    auto repo = ctx.args().get<sk::SkillRepo>("repo");
    if (!repo) return skill_fail(repo.error());
    // Checked before anything is written: the reference ends up in download addresses.
    if (auto valid = sk::validate_skill_repo_ref(repo->owner, repo->name, repo->branch); !valid)
        return skill_fail(valid.error());
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed, [&]() -> app::CommandOutcome {
        // Only the failure is of interest, so the result lives in the if statement; success
        // carries nothing the page needs beyond true.
        if (auto saved = sk::save_skill_repo(*state->db, *repo); !saved) return skill_fail(saved.error());
        return Json(true);
    });
}

// Removes by the pair of owner and name; the branch plays no part in the call.
app::CommandOutcome remove_skill_repo_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto owner = args.get<std::string>("owner");
    if (!owner) return skill_fail(owner.error());
    auto name = args.get<std::string>("name");
    if (!name) return skill_fail(name.error());
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed, [&]() -> app::CommandOutcome {
        if (auto removed = sk::remove_skill_repo(*state->db, *owner, *name); !removed)
            return skill_fail(removed.error());
        return Json(true);
    });
}

// ---- unmanaged skills --------------------------------------------------------------------------

app::CommandOutcome scan_unmanaged_skills_command(app::CommandContext& ctx) {
    // Without arguments to check, the state is the sole precondition; the scan itself runs on the
    // pool.
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed,
                          [&] { return skill_outcome(sk::scan_unmanaged_skills_in_dirs(*state->db)); });
}

app::CommandOutcome import_skills_from_apps_command(app::CommandContext& ctx) {
    // The selections are decoded as one list before the job starts, so an argument that cannot be
    // read fails before anything is imported.
    auto imports = ctx.args().get<std::vector<ImportSkillSelection>>("imports");
    if (!imports) return skill_fail(imports.error());
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed,
                          [&] { return skill_outcome(sk::import_skills_from_dirs(*state->db, *imports)); });
}

app::CommandOutcome refresh_local_skill_metadata_command(app::CommandContext& ctx) {
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed, [&]() -> app::CommandOutcome {
        // The count the service returns is the answer, not true as in the switch and repository
        // commands; a page can tell a run that changed nothing, 0, from a failure.
        auto count = sk::refresh_stale_local_skills(*state->db);
        if (!count) return skill_fail(count.error());
        return Json(*count);
    });
}

// ---- backups -----------------------------------------------------------------------------------

// ---- folders -----------------------------------------------------------------------------------

app::CommandOutcome open_skill_dir_command(app::CommandContext& ctx) {
    auto directory = ctx.args().get<std::string>("directory");
    if (!directory) return skill_fail(directory.error());
    // The folder is resolved only after opening has failed, because folder_open_failure needs its
    // path. If the directory does not resolve to a path either, the opening error is answered on
    // its own through skill_fail.
    if (auto opened = sk::open_skill_dir(*directory); !opened) {
        auto folder = sk::resolve_skill_store_path(*directory);
        if (!folder) return skill_fail(opened.error());
        return folder_open_failure(opened.error(), *folder);
    }
    return Json(true);
}

// The store folder needs no argument and no database, so the context stays unnamed and this works
// without the application state.
app::CommandOutcome open_tandro_skills_dir_command(app::CommandContext&) {
    if (auto opened = sk::open_app_skills_dir(); !opened)
        return folder_open_failure(opened.error(), sk::app_skills_store_dir());
    return Json(true);
}

app::CommandOutcome get_tandro_skills_dir_command(app::CommandContext&) {
    // The path is turned into UTF-8 before path_display shapes it, as JSON text must be UTF-8
    // whatever form the platform uses for paths.
    return Json(path_display(core::text::path_to_utf8(sk::app_skills_store_dir())));
}

// ---- uninstall, ZIP files, backups, updates and storage -------------------------------------

app::CommandOutcome uninstall_skill_unified_command(app::CommandContext& ctx) {
    // This uninstall identifies the skill by its id; the two older-style commands below go by
    // directory instead.
    auto id = ctx.args().get<std::string>("id");
    if (!id) return skill_fail(id.error());
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed,
                          [&] { return skill_outcome(sk::uninstall_managed_skill(*state->db, *id)); });
}

// `uninstall_skill` and `uninstall_skill_for_app`: the client is checked, then plays no part.
app::CommandOutcome uninstall_by_directory(app::CommandContext& ctx, Result<AppType> app) {
    // A bad client still fails the call, before `directory` is read, although only the directory
    // is handed to the service.
    if (!app) return skill_fail(app.error());
    auto directory = ctx.args().get<std::string>("directory");
    if (!directory) return skill_fail(directory.error());
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed,
                          [&] { return skill_outcome(sk::uninstall_skill_by_directory(*state->db, *directory)); });
}
// Supplies the fixed client so that both commands share one path; the parse result is checked
// there like any other.
app::CommandOutcome uninstall_skill_command(app::CommandContext& ctx) {
    return uninstall_by_directory(ctx, parse_app_type_arg("claude"));
}
app::CommandOutcome uninstall_skill_for_app_command(app::CommandContext& ctx) {
    return uninstall_by_directory(ctx, skill_app_arg(ctx, "app"));
}

// Declared ahead of its definition because the command below hands uploads over to it.
app::CommandOutcome install_skills_from_zip_bytes_command(app::CommandContext& ctx);

// One command name serves two forms of call: a path on this machine, or the archive's content. The
// choice is made before anything else is read.
app::CommandOutcome install_skills_from_zip_command(app::CommandContext& ctx) {
    auto uploaded = ctx.args().get_optional<std::string>("contentBase64");
    if (!uploaded) return skill_fail(uploaded.error());
    // Presence decides, not content: with contentBase64 given, filePath is ignored, and an empty
    // string still counts as given. The other handler reads its arguments anew from the same
    // context.
    if (*uploaded) return install_skills_from_zip_bytes_command(ctx);
    auto path = ctx.args().get<std::string>("filePath");
    if (!path) return skill_fail(path.error());
    // The client is checked before the file is touched.
    auto app = skill_app_arg(ctx, "currentApp");
    if (!app) return skill_fail(app.error());
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    // Built outside the job from the page's text; the job borrows it by reference.
    const std::filesystem::path zip = core::text::path_from_text(*path);
    return skill_blocking(ctx, kSkillTaskFailed,
                          [&] { return skill_outcome(sk::install_skills_from_zip(*state->db, zip, *app)); });
}

// `install_skills_from_zip` with `fileName` and `contentBase64` instead of `filePath`: a page
// without the system's file picker sends the archive itself: base64 text, bounded
// before it is decoded so an oversized upload never takes the memory of its bytes.
app::CommandOutcome install_skills_from_zip_bytes_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto name = args.get<std::string>("fileName");
    if (!name) return skill_fail(name.error());
    auto content = args.get<std::string>("contentBase64");
    if (!content) return skill_fail(content.error());
    auto app = skill_app_arg(ctx, "currentApp");
    if (!app) return skill_fail(app.error());
    // Longest base64 text that the allowed bytes can need: each started group of 3 bytes takes 4
    // characters, padding included. With a limit of 10 bytes, (10 + 2) / 3 gives 4 groups, so 16
    // characters. The division must come before the multiplication, or the rounding up to whole
    // groups is lost.
    constexpr std::size_t kMaxText = (sk::kMaxZipUploadBytes + 2) / 3 * 4;
    if (content->size() > kMaxText)
        return skill_fail(
            AppError::invalid_input(fmt::format("ZIP file is too large: more than {} bytes", sk::kMaxZipUploadBytes)));
    // The decoder's own failure is replaced with one fixed message for the page.
    auto bytes = services::session::decode_canonical_base64(*content);
    if (!bytes) return skill_fail(AppError::invalid_input("ZIP file content is not valid base64"));
    // The text is about a third larger than the bytes it held and is no longer needed. clear()
    // alone keeps the capacity, so shrink_to_fit asks for the memory back before the install
    // starts.
    content->clear();
    content->shrink_to_fit();
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed, [&] {
        return skill_outcome(sk::install_skills_from_zip_bytes(*state->db, *name, *bytes, *app));
    });
}

// No arguments: whatever the call carries, the list is the answer.
app::CommandOutcome get_skill_backups_command(app::CommandContext&) { return skill_outcome(sk::list_skill_backups()); }

// Deletes one backup by its id and answers true. It uses neither the database nor the pool, so it
// works without the application state.
app::CommandOutcome delete_skill_backup_command(app::CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("backupId");
    if (!id) return skill_fail(id.error());
    if (auto deleted = sk::delete_skill_backup_by_id(*id); !deleted) return skill_fail(deleted.error());
    return Json(true);
}

// Restoring needs the database and a client besides the backup id, unlike listing and deleting,
// and so runs as a pool job with the state checked first.
app::CommandOutcome restore_skill_backup_command(app::CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("backupId");
    if (!id) return skill_fail(id.error());
    auto app = skill_app_arg(ctx, "currentApp");
    if (!app) return skill_fail(app.error());
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_blocking(ctx, kSkillTaskFailed,
                          [&] { return skill_outcome(sk::restore_skill_from_backup(*state->db, *id, *app)); });
}

app::CommandOutcome check_skill_updates_command(app::CommandContext& ctx) {
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    // Called directly in the command's own task, as is the update of a single skill below.
    return skill_outcome(sk::check_skill_updates(*state->db));
}

app::CommandOutcome update_skill_command(app::CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("id");
    if (!id) return skill_fail(id.error());
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    return skill_outcome(sk::update_skill(*state->db, *id));
}

app::CommandOutcome migrate_skill_storage_command(app::CommandContext& ctx) {
    // Decoded straight into the storage location type, so a value that does not decode is refused
    // before the state is looked up and nothing is moved.
    auto target = ctx.args().get<settings::SkillStorageLocation>("target");
    if (!target) return skill_fail(target.error());
    const auto* state = skill_state(ctx);
    if (!state) return skill_no_state();
    // The move runs in this command's own task, not as a job of the blocking pool.
    return skill_outcome(sk::migrate_skill_storage_location(*state->db, *target));
}

// Needs neither state nor database: the three arguments are all the service receives.
app::CommandOutcome search_skills_sh_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    // The length bound is part of reading the argument, so an oversized query fails here and is
    // never sent on to the search.
    auto query = args.get_with("query", bounded_text(kMaxQueryTextBytes));
    if (!query) return skill_fail(query.error());
    // Sizes: their messages say "usize".
    auto limit = args.get<core::codec::Usize>("limit");
    if (!limit) return skill_fail(limit.error());
    auto offset = args.get<core::codec::Usize>("offset");
    if (!offset) return skill_fail(offset.error());
    return skill_outcome(sk::search_skills_sh(*query, limit->value, offset->value));
}

// The page's "Install from ZIP" asks for the archive here; the chosen path then goes to
// install_skills_from_zip.
app::CommandOutcome open_zip_file_dialog_command(app::CommandContext& ctx) {
    // Static storage lets the captureless lambda below use the filter without holding a reference
    // to this call's frame.
    static const std::vector<platform::FileFilter> kZipFilter{{"ZIP / Skill", {"zip", "skill"}}};
    // The modal picker holds a blocking worker, never a task thread.
    auto chosen = app::run_blocking(ctx.app, [] { return platform::pick_open_file(kZipFilter); });
    // The answer has two layers: the outer one says whether the picker ran, the inner one whether
    // a file was chosen. Closing the dialog without a choice is not an error and answers null;
    // otherwise the path is the answer.
    if (!chosen) return skill_fail(chosen.error());
    if (!*chosen) return Json(nullptr);
    return Json(**chosen);
}

} // namespace

// Binds the names the page calls to the handlers. The list holds the commands that share one kind
// and input mode; those that differ in either are added one by one after the loop, so a new
// command belongs in the list only if it is a Task that reads its arguments.
void register_skill_commands(app::CommandTable& table) {
    const std::pair<const char*, app::CommandBody> tasks[] = {
        {"get_installed_skills", get_installed_skills_command},
        {"toggle_skill_app", toggle_skill_app_command},
        {"resync_skills_to_apps", resync_skills_to_apps_command},
        {"install_skill_unified", install_skill_unified_command},
        {"install_skill", install_skill_command},
        {"install_skill_for_app", install_skill_for_app_command},
        {"get_skills", get_skills_command},
        {"get_skills_for_app", get_skills_for_app_command},
        {"discover_repo_skills", discover_repo_skills_command},
        {"discover_available_skills", discover_available_skills_command},
        {"get_skill_repos", get_skill_repos_command},
        {"add_skill_repo", add_skill_repo_command},
        {"remove_skill_repo", remove_skill_repo_command},
        {"scan_unmanaged_skills", scan_unmanaged_skills_command},
        {"import_skills_from_apps", import_skills_from_apps_command},
        {"refresh_local_skill_metadata", refresh_local_skill_metadata_command},
        {"open_skill_dir", open_skill_dir_command},
        {"open_tandro_skills_dir", open_tandro_skills_dir_command},
        {"uninstall_skill_unified", uninstall_skill_unified_command},
        {"uninstall_skill", uninstall_skill_command},
        {"uninstall_skill_for_app", uninstall_skill_for_app_command},
        {"install_skills_from_zip", install_skills_from_zip_command},
        {"restore_skill_backup", restore_skill_backup_command},
        {"check_skill_updates", check_skill_updates_command},
        {"update_skill", update_skill_command},
        {"migrate_skill_storage", migrate_skill_storage_command},
        {"search_skills_sh", search_skills_sh_command},
        {"open_zip_file_dialog", open_zip_file_dialog_command},
    };
    // The names are string literals, so they outlive this local list.
    for (const auto& [name, body] : tasks)
        table.add(app::CommandEntry{name, app::CommandKind::Task, app::CommandInput::Read, body});
    // Marked Unused because the handler looks at nothing in the call.
    table.add(app::CommandEntry{"get_tandro_skills_dir", app::CommandKind::Task, app::CommandInput::Unused,
                                get_tandro_skills_dir_command});
    // The backup list and deletion touch only the backups folder: they answer in place.
    table.add(app::CommandEntry{"get_skill_backups", app::CommandKind::InPlace, app::CommandInput::Read,
                                get_skill_backups_command});
    table.add(app::CommandEntry{"delete_skill_backup", app::CommandKind::InPlace, app::CommandInput::Read,
                                delete_skill_backup_command});
}

} // namespace quvix::commands
