#include "commands/desktop_app_manager.h"

#include "app/dispatch.h"
#include "services/desktop_app_manager/install_pickers.h"
#include "services/desktop_app_manager/manager_commands.h"

namespace quvix::commands {
namespace {

namespace manager = services::desktop_app_manager;

app::CommandOutcome manager_failure(const manager::ManagerError& error) {
    return std::unexpected(manager::manager_command_error_json(manager::to_manager_command_error(error)));
}

template <class T> app::CommandOutcome manager_outcome(manager::ManagerResult<T> r) {
    if (!r) return manager_failure(r.error());
    if constexpr (std::is_void_v<T>)
        return Json(nullptr);
    else
        return Json(std::move(*r));
}

// The shell's answer for a command whose state was never registered.
app::CommandOutcome state_missing(const app::CommandContext& ctx) {
    return std::unexpected(Json("state not managed for field `state` on command `" + std::string(ctx.command) +
                                "`. You must call `.manage()` before using this command: "
                                "quvix_lib::services::desktop_app_manager::ManagerState"));
}

const core::codec::EnumCodec<manager::OperationKind>& operation_kind_arg_codec() {
    using K = manager::OperationKind;
    static const core::codec::EnumCodec<K> codec({{K::Install, "install", {}},
                                                  {K::Update, "update", {}},
                                                  {K::Uninstall, "uninstall", {}},
                                                  {K::SetInstallRoot, "set-install-root", {}},
                                                  {K::Adopt, "adopt", {}}});
    return codec;
}

enum class ResumeKindArg { Install, Perform };
const core::codec::EnumCodec<ResumeKindArg>& resume_kind_arg_codec() {
    static const core::codec::EnumCodec<ResumeKindArg> codec(
        {{ResumeKindArg::Install, "install", {}}, {ResumeKindArg::Perform, "perform", {}}});
    return codec;
}

core::codec::ReadResult<std::string> read_token(const Json& v) { return core::codec::read_string(v); }

// The three request records, read as objects or as arrays of their values in key order.
struct MacExpectationForm {
    std::uint64_t from_build = 0;
    std::uint64_t to_build = 0;
    std::string path;
    std::string from_version;
    std::string to_version;
};

// `currentVersion` may be absent or null (nothing was installed), but its array place is needed.
const core::codec::RecordCodec<manager::WinPerformExpectation>& win_expectation_codec() {
    using E = manager::WinPerformExpectation;
    static const core::codec::RecordCodec<E> c = [] {
        core::codec::RecordCodec<E> r("WinPerformExpectation");
        r.optional("currentVersion", &E::current_version)
            .required("latestVersion", &E::latest_version)
            .required("packageMoniker", &E::package_moniker)
            .required("route", &E::route);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<MacExpectationForm>& mac_expectation_codec() {
    static const core::codec::RecordCodec<MacExpectationForm> c = [] {
        core::codec::RecordCodec<MacExpectationForm> r("MacPerformResumeExpectation");
        r.required("fromBuild", &MacExpectationForm::from_build)
            .required("toBuild", &MacExpectationForm::to_build)
            .required("path", &MacExpectationForm::path)
            .required("fromVersion", &MacExpectationForm::from_version)
            .required("toVersion", &MacExpectationForm::to_version);
        return r;
    }();
    return c;
}

// `path` may be null; an array may end after it, `purgeUserData` then being false.
const core::codec::RecordCodec<manager::AncillaryRetryRequest>& ancillary_request_codec() {
    static const core::codec::RecordCodec<manager::AncillaryRetryRequest> c = [] {
        core::codec::RecordCodec<manager::AncillaryRetryRequest> r("AncillaryRetryRequest");
        r.required("actions", &manager::AncillaryRetryRequest::actions)
            .optional("path", &manager::AncillaryRetryRequest::path)
            .defaulted("purgeUserData", &manager::AncillaryRetryRequest::purge_user_data);
        return r;
    }();
    return c;
}

core::codec::ReadResult<manager::WinPerformExpectation> read_win_perform_expectation(const Json& v) {
    return win_expectation_codec().read(v);
}

// The macOS expectation goes on in its object form, every key written.
core::codec::ReadResult<Json> read_mac_perform_expectation(const Json& v) {
    auto form = mac_expectation_codec().read(v);
    if (!form) return std::unexpected(std::move(form).error());
    Json out = Json::object();
    out["fromBuild"] = form->from_build;
    out["toBuild"] = form->to_build;
    out["path"] = form->path;
    out["fromVersion"] = form->from_version;
    out["toVersion"] = form->to_version;
    return out;
}

core::codec::ReadResult<manager::AncillaryRetryRequest> read_ancillary_request(const Json& v) {
    return ancillary_request_codec().read(v);
}

core::codec::ReadResult<manager::ManagerSettings> read_settings_record(const Json& v) {
    return manager::read_settings_argument(v);
}

// A body that needs the manager state.
template <class F> app::CommandBody with_state(F body) {
    return [body = std::move(body)](app::CommandContext& ctx) -> app::CommandOutcome {
        auto* state = ctx.app.try_state<manager::ManagerState>();
        if (!state) return state_missing(ctx);
        return body(ctx, *state);
    };
}

void add_in_place(app::CommandTable& table, const char* name, app::CommandBody body) {
    table.add(app::CommandEntry{name, app::CommandKind::InPlace, app::CommandInput::Read, std::move(body)});
}

// A body's blocking work on the blocking pool; a job that ends by throwing is a job that could
// not be joined, answered as the manager's internal error.
template <class F> app::CommandOutcome blocking_body(app::CommandContext& ctx, F&& work) {
    return app::run_blocking_or(ctx.app, std::forward<F>(work), [](const std::string& what) {
        return manager_failure(manager::ManagerError::internal("join: " + what));
    });
}

// Task bodies run their blocking work on the blocking pool.
void add_task(app::CommandTable& table, const char* name, app::CommandBody body) {
    table.add(app::CommandEntry{name, app::CommandKind::Task, app::CommandInput::Read,
                                [body = std::move(body)](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return blocking_body(ctx, [&] { return body(ctx); });
                                }});
}

// The macOS commands of a build without the macOS engine only read their arguments and
// refuse: nothing in them blocks, so they keep off the blocking pool.
void add_async(app::CommandTable& table, const char* name, app::CommandBody body) {
    table.add(app::CommandEntry{name, app::CommandKind::Task, app::CommandInput::Read, std::move(body)});
}

// The download's progress, to every window of the page.
manager::ProgressEmitter progress_emitter(app::CommandContext& ctx) {
    auto* events = &ctx.app.events();
    return [events](const Json& payload) { events->emit("win://download-progress", payload); };
}

app::CommandOutcome unsupported() { return manager_failure(manager::ManagerError::unsupported_platform()); }

// A Windows command whose package flow this build lacks: the platform first, then the engine.
// The dialog blocks: it holds a blocking worker, never a task thread.
template <class Picker> manager::FolderPickerRun blocking_picker(app::CommandContext& ctx, Picker picker) {
    return [&ctx, picker](const std::filesystem::path& start) {
        return app::run_blocking(ctx.app, [&] { return picker(start); });
    };
}

void register_operation_commands(app::CommandTable& table) {
    add_in_place(table, "begin_operation", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                     auto kind = ctx.args().get("kind", operation_kind_arg_codec());
                     if (!kind) return app::fail_with(kind.error());
                     return manager_outcome(manager::begin_operation(state, *kind));
                 }));
    add_in_place(table, "end_operation", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                     auto token = ctx.args().get_with("token", read_token);
                     if (!token) return app::fail_with(token.error());
                     return manager_outcome(manager::end_operation(state, *token));
                 }));
    add_in_place(table, "get_operation_snapshot", with_state([](app::CommandContext&, manager::ManagerState& state) {
                     return app::CommandOutcome(manager::get_operation_snapshot(state));
                 }));
    add_in_place(table, "get_paused_operation_snapshot",
                 with_state([](app::CommandContext&, manager::ManagerState& state) {
                     return app::CommandOutcome(manager::get_paused_operation_snapshot(state));
                 }));
    add_in_place(table, "get_operation_completion",
                 with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                     auto token = ctx.args().get_with("token", read_token);
                     if (!token) return app::fail_with(token.error());
                     return app::CommandOutcome(manager::get_operation_completion(state, *token));
                 }));
    // Answered in place, but the steps probe the install, write the records and may set the
    // Codex home aside: they run on the blocking pool while the handler waits for them.
    add_in_place(table, "retry_ancillary", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                     auto args = ctx.args();
                     auto request = args.get_with("request", read_ancillary_request);
                     if (!request) return app::fail_with(request.error());
                     auto confirm = args.get<bool>("confirm");
                     if (!confirm) return app::fail_with(confirm.error());
                     auto token = args.get_optional_with("token", read_token);
                     if (!token) return app::fail_with(token.error());
                     return blocking_body(ctx, [&] {
                         return manager_outcome(manager::retry_ancillary(state, *request, *confirm, *token));
                     });
                 }));
}

void register_settings_commands_of_manager(app::CommandTable& table) {
    add_in_place(table, "get_client_settings", with_state([](app::CommandContext&, manager::ManagerState& state) {
                     return app::CommandOutcome(manager::get_client_settings(state));
                 }));
    add_in_place(table, "get_settings_strict", with_state([](app::CommandContext&, manager::ManagerState& state) {
                     return manager_outcome(manager::get_settings_strict(state));
                 }));
    add_in_place(table, "set_client_settings", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                     auto settings = ctx.args().get_with("settings", read_settings_record);
                     if (!settings) return app::fail_with(settings.error());
                     return manager_outcome(manager::set_client_settings(state, std::move(*settings)));
                 }));
    add_in_place(table, "get_config_health", with_state([](app::CommandContext&, manager::ManagerState& state) {
                     return app::CommandOutcome(manager::get_config_health(state));
                 }));
    add_in_place(table, "restore_config_backup", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                     auto which = ctx.args().get<std::string>("which");
                     if (!which) return app::fail_with(which.error());
                     return manager_outcome(manager::restore_config_backup(state, *which));
                 }));
}

void register_windows_commands(app::CommandTable& table) {
    // Answered in place; the folder's inspection and the record's load and save run on the
    // blocking pool under the adopt guard while the handler waits for them.
    add_in_place(table, "win_adopt_path", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                     auto path = ctx.args().get<std::string>("path");
                     if (!path) return app::fail_with(path.error());
                     return blocking_body(ctx, [&] { return manager_outcome(manager::win_adopt_path(state, *path)); });
                 }));
    add_in_place(table, "win_pause_download", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                     auto id = ctx.args().get<std::string>("operationId");
                     if (!id) return app::fail_with(id.error());
                     return manager_outcome(manager::win_pause_download(state, *id));
                 }));
    add_in_place(table, "win_cancel_download", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                     auto id = ctx.args().get<std::string>("operationId");
                     if (!id) return app::fail_with(id.error());
                     return manager_outcome(manager::win_cancel_download(state, *id));
                 }));
    add_in_place(table, "win_discard_download", with_state([](app::CommandContext&, manager::ManagerState& state) {
                     return manager_outcome(manager::win_discard_download(state));
                 }));
    add_task(table, "win_pick_install_dir", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                 return manager_outcome(
                     manager::win_pick_install_dir(state, blocking_picker(ctx, manager::pick_install_folder)));
             }));
    add_task(table, "win_pick_existing_install", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                 return manager_outcome(manager::win_pick_existing_install(
                     state, blocking_picker(ctx, manager::pick_existing_install_folder)));
             }));
    add_task(table, "win_plan_update", with_state([](app::CommandContext&, manager::ManagerState& state) {
                 return manager_outcome(manager::win_plan_update(state));
             }));
    add_task(table, "win_stage_update", with_state([](app::CommandContext&, manager::ManagerState& state) {
                 return manager_outcome(manager::win_stage_update(state));
             }));
    add_task(table, "win_status", with_state([](app::CommandContext&, manager::ManagerState& state) {
                 return manager_outcome(manager::win_status(state));
             }));
    add_task(table, "win_adopt", with_state([](app::CommandContext&, manager::ManagerState& state) {
                 return manager_outcome(manager::win_adopt(state));
             }));
    add_task(table, "win_launch_codex", with_state([](app::CommandContext&, manager::ManagerState& state) {
                 return manager_outcome(manager::win_launch_codex(state));
             }));
    add_task(table, "win_reset_install_root", with_state([](app::CommandContext&, manager::ManagerState& state) {
                 return manager_outcome(manager::win_reset_install_root(state));
             }));
    add_task(table, "win_auto_stage_update", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                 auto args = ctx.args();
                 auto enabled = args.get<bool>("enabled");
                 if (!enabled) return app::fail_with(enabled.error());
                 auto metered = args.get<bool>("allowMetered");
                 if (!metered) return app::fail_with(metered.error());
                 return manager_outcome(manager::win_auto_stage_update(state, *enabled, *metered));
             }));
    add_task(table, "win_perform_update", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                 auto args = ctx.args();
                 auto confirm = args.get<bool>("confirm");
                 if (!confirm) return app::fail_with(confirm.error());
                 auto token = args.get_with("token", read_token);
                 if (!token) return app::fail_with(token.error());
                 auto root = args.get_optional<std::string>("installRoot");
                 if (!root) return app::fail_with(root.error());
                 auto expected = args.get_with("expected", read_win_perform_expectation);
                 if (!expected) return app::fail_with(expected.error());
                 auto resume = args.get("resumeKind", resume_kind_arg_codec());
                 if (!resume) return app::fail_with(resume.error());
                 return manager_outcome(manager::win_perform_update(
                     state, *confirm, *token, *root, *expected,
                     *resume == ResumeKindArg::Install ? "install" : "perform", progress_emitter(ctx)));
             }));
    add_task(table, "win_uninstall", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                 auto args = ctx.args();
                 auto confirm = args.get<bool>("confirm");
                 if (!confirm) return app::fail_with(confirm.error());
                 auto token = args.get_with("token", read_token);
                 if (!token) return app::fail_with(token.error());
                 auto purge = args.get<bool>("purgeUserData");
                 if (!purge) return app::fail_with(purge.error());
                 return manager_outcome(manager::win_uninstall(state, *confirm, *token, *purge));
             }));
    add_task(table, "win_set_install_root", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                 auto path = ctx.args().get<std::string>("path");
                 if (!path) return app::fail_with(path.error());
                 return manager_outcome(manager::win_set_install_root(state, *path));
             }));
}

// The macOS commands serve a macOS host only. Status, adoption and the bundle picker run the
// macOS engine there; the update, install and launch flows are not part of this build.
void register_macos_commands(app::CommandTable& table) {
    // The status and an adoption probe the bundles with the system's tools, each run bounded but
    // slow: answered in place, their work on the blocking pool. Elsewhere the refusal comes at once.
    add_in_place(table, "mac_status", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                     if (!manager::serves_mac(state)) return manager_outcome(manager::mac_status(state));
                     return blocking_body(ctx, [&] { return manager_outcome(manager::mac_status(state)); });
                 }));
    add_in_place(table, "mac_adopt", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                     if (!manager::serves_mac(state)) return manager_outcome(manager::mac_adopt(state));
                     return blocking_body(ctx, [&] { return manager_outcome(manager::mac_adopt(state)); });
                 }));
    add_in_place(table, "mac_adopt_path", with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                     auto path = ctx.args().get<std::string>("path");
                     if (!path) return app::fail_with(path.error());
                     if (!manager::serves_mac(state)) return manager_outcome(manager::mac_adopt_path(state, *path));
                     return blocking_body(ctx, [&] { return manager_outcome(manager::mac_adopt_path(state, *path)); });
                 }));
    for (const char* name : {"mac_pause_download", "mac_cancel_download"})
        add_in_place(table, name, with_state([](app::CommandContext& ctx, manager::ManagerState&) {
                         auto id = ctx.args().get<std::string>("operationId");
                         if (!id) return app::fail_with(id.error());
                         return unsupported();
                     }));
    add_in_place(table, "mac_discard_download",
                 with_state([](app::CommandContext&, manager::ManagerState&) { return unsupported(); }));
    // mac_plan_update takes no state.
    add_async(table, "mac_plan_update", [](app::CommandContext& ctx) -> app::CommandOutcome {
        auto build = ctx.args().get_optional<std::uint64_t>("simulatedBuild");
        if (!build) return app::fail_with(build.error());
        return unsupported();
    });
    add_async(table, "mac_stage_update", with_state([](app::CommandContext& ctx, manager::ManagerState&) {
                  auto build = ctx.args().get_optional<std::uint64_t>("simulatedBuild");
                  if (!build) return app::fail_with(build.error());
                  return unsupported();
              }));
    add_async(table, "mac_perform_update", with_state([](app::CommandContext& ctx, manager::ManagerState&) {
                  auto args = ctx.args();
                  auto confirm = args.get<bool>("confirm");
                  if (!confirm) return app::fail_with(confirm.error());
                  auto token = args.get_with("token", read_token);
                  if (!token) return app::fail_with(token.error());
                  auto expected = args.get_with("expected", read_mac_perform_expectation);
                  if (!expected) return app::fail_with(expected.error());
                  return unsupported();
              }));
    add_async(table, "mac_install", with_state([](app::CommandContext& ctx, manager::ManagerState&) {
                  auto args = ctx.args();
                  auto build = args.get<std::uint64_t>("expectedTargetBuild");
                  if (!build) return app::fail_with(build.error());
                  auto version = args.get<std::string>("expectedTargetVersion");
                  if (!version) return app::fail_with(version.error());
                  return unsupported();
              }));
    add_async(table, "mac_uninstall", with_state([](app::CommandContext& ctx, manager::ManagerState&) {
                  auto args = ctx.args();
                  auto confirm = args.get<bool>("confirm");
                  if (!confirm) return app::fail_with(confirm.error());
                  auto token = args.get_with("token", read_token);
                  if (!token) return app::fail_with(token.error());
                  auto keep = args.get<bool>("keepCodexHome");
                  if (!keep) return app::fail_with(keep.error());
                  return unsupported();
              }));
    // The bundle picker blocks until the user closes it: on a Mac it holds a blocking worker;
    // elsewhere the refusal comes at once, with no dialog.
    add_async(table, "mac_pick_existing_install",
              with_state([](app::CommandContext& ctx, manager::ManagerState& state) {
                  if (!manager::serves_mac(state)) return unsupported();
                  return blocking_body(ctx, [&] {
                      return manager_outcome(manager::mac_pick_existing_install(state, manager::pick_codex_app_bundle));
                  });
              }));
    add_async(table, "mac_launch_codex",
              with_state([](app::CommandContext&, manager::ManagerState&) { return unsupported(); }));
}

} // namespace

void register_desktop_app_manager_commands(app::CommandTable& table) {
    register_operation_commands(table);
    register_settings_commands_of_manager(table);
    register_windows_commands(table);
    register_macos_commands(table);
}

} // namespace quvix::commands
