#include "commands/profile.h"

#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "records/profile.h"
#include "services/profile/profile.h"
#include "services/tray/tray_model.h"

namespace quvix::commands {

namespace {

namespace spf = services::profile;

constexpr const char* kProfileStateUnavailable = "应用状态不可用";
constexpr const char* kProfileJoinPrefix = "数据库任务失败: ";

app::CommandOutcome profile_fail_text(std::string text) { return std::unexpected(Json(std::move(text))); }

// Runs the body on the blocking pool; a job that ends without an outcome answers `join_prefix`
// followed by the cause.
template <class F> app::CommandOutcome profile_blocking(app::Application& app, std::string_view join_prefix, F&& fn) {
    return app::run_blocking_command(app, join_prefix, std::forward<F>(fn));
}

// The changing commands: the profile lock is taken before the worker starts and released
// once it has finished, so no two profile operations (the tray's included) interleave.
template <class F> app::CommandOutcome profile_locked(app::CommandContext& ctx, F&& fn) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return profile_fail_text(kProfileStateUnavailable);
    std::lock_guard lock(spf::profile_lock());
    return profile_blocking(ctx.app, kProfileJoinPrefix, [&]() -> app::CommandOutcome { return fn(*state); });
}

Result<ProfileScope> profile_scope_arg(const app::CommandContext& ctx) {
    auto text = TRY(ctx.args().get<std::string>("scope"));
    return parse_profile_scope(text);
}

Json profile_view_json(const spf::ProfileRow& row) {
    return core::codec::write_saved_profile(spf::parse_profile_payload(row));
}

app::CommandOutcome list_profiles_command(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return profile_fail_text(kProfileStateUnavailable);
    return profile_blocking(ctx.app, "读取项目列表任务失败: ", [&]() -> app::CommandOutcome {
        auto listing = spf::list_profiles_with_current(*state);
        if (!listing) return profile_fail_text(listing.error().display());
        return core::codec::write_profile_listing(*listing);
    });
}

app::CommandOutcome create_profile_command(app::CommandContext& ctx) {
    auto name = ctx.args().get<std::string>("name");
    if (!name) return app::fail_with(name.error());
    auto scope = profile_scope_arg(ctx);
    if (!scope) return app::fail_with(scope.error());
    return profile_locked(ctx, [&](const app::AppState& state) -> app::CommandOutcome {
        auto row = spf::create_profile_record(state, *name, *scope);
        if (!row) return app::fail_with(row.error());
        return profile_view_json(*row);
    });
}

app::CommandOutcome update_profile_command(app::CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    auto name = ctx.args().get_optional<std::string>("name");
    if (!name) return app::fail_with(name.error());
    auto resnapshot = ctx.args().get_optional<bool>("resnapshot");
    if (!resnapshot) return app::fail_with(resnapshot.error());
    auto scope_text = ctx.args().get_optional<std::string>("scope");
    if (!scope_text) return app::fail_with(scope_text.error());
    // A scope that is given must be a scope, even when nothing is re-captured.
    std::optional<ProfileScope> scope;
    if (*scope_text) {
        auto parsed = parse_profile_scope(**scope_text);
        if (!parsed) return app::fail_with(parsed.error());
        scope = *parsed;
    }
    return profile_locked(ctx, [&](const app::AppState& state) -> app::CommandOutcome {
        auto row = spf::update_profile_record(state, *id, *name, resnapshot->value_or(false), scope);
        if (!row) return app::fail_with(row.error());
        return profile_view_json(*row);
    });
}

app::CommandOutcome delete_profile_command(app::CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    return profile_locked(ctx, [&](const app::AppState& state) -> app::CommandOutcome {
        return app::to_outcome(spf::delete_profile_record(state, *id));
    });
}

app::CommandOutcome clear_current_profile_command(app::CommandContext& ctx) {
    auto scope = profile_scope_arg(ctx);
    if (!scope) return app::fail_with(scope.error());
    return profile_locked(ctx, [&](const app::AppState& state) -> app::CommandOutcome {
        return app::to_outcome(spf::clear_current_profile(state, *scope));
    });
}

app::CommandOutcome apply_profile_command(app::CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    auto scope = profile_scope_arg(ctx);
    if (!scope) return app::fail_with(scope.error());
    return profile_locked(ctx, [&](const app::AppState& state) -> app::CommandOutcome {
        auto warnings = spf::apply_profile_payload(state, *id, *scope);
        if (!warnings) return app::fail_with(warnings.error());
        spf::emit_profile_applied(ctx.app, state, *id, *scope);
        services::tray::refresh_tray_menu(ctx.app);
        return core::codec::Codec<std::vector<std::string>>::write(*warnings);
    });
}

} // namespace

void register_profile_commands(app::CommandTable& table) {
    table.add(
        app::CommandEntry{"list_profiles", app::CommandKind::Task, app::CommandInput::Read, list_profiles_command});
    table.add(
        app::CommandEntry{"create_profile", app::CommandKind::Task, app::CommandInput::Read, create_profile_command});
    table.add(
        app::CommandEntry{"update_profile", app::CommandKind::Task, app::CommandInput::Read, update_profile_command});
    table.add(
        app::CommandEntry{"delete_profile", app::CommandKind::Task, app::CommandInput::Read, delete_profile_command});
    table.add(app::CommandEntry{"clear_current_profile", app::CommandKind::Task, app::CommandInput::Read,
                                clear_current_profile_command});
    table.add(
        app::CommandEntry{"apply_profile", app::CommandKind::Task, app::CommandInput::Read, apply_profile_command});
}

} // namespace quvix::commands
