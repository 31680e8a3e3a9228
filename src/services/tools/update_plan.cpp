/*
 * Decides how an installed tool would be updated and builds the installation report that carries
 * this decision. detect_tool_installations gathers the installations, from this machine or from
 * the tool's WSL distribution, then derives the conflict flag and the plan from that list. The
 * plan comes from the Windows lifecycle code for a native Windows tool and from the generic
 * install command otherwise. An unmanaged plan is turned into a message by unmanaged_update_error,
 * and the report into JSON by a codec built once.
 */
#include "services/tools/update_plan.h"

#include <fmt/format.h>

#include "clients/shared/native_executable.h"
#include "core/text/unicode.h"
#include "services/tools/lifecycle.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/windows_lifecycle.h"
#include "services/tools/wsl_tools.h"
#include "services/tools/wsl_uninstall.h"

namespace quvix::services::tools {

// The first installation flagged as the PATH default wins. Several without a flag give null, as
// there is no ground to pick one. The pointer refers into the given vector and is valid only as
// long as that is unchanged.
const ToolInstallation* chosen_installation(const std::vector<ToolInstallation>& installs) {
    for (const auto& install : installs)
        if (install.is_path_default) return &install;
    return installs.size() == 1 ? &installs.front() : nullptr;
}

ToolUpdatePlan tool_update_plan(const clients::ToolFacts& tool, const std::vector<ToolInstallation>& installs,
                                bool in_wsl) {
    ToolUpdatePlan plan;
    // A native Windows tool: the update the batch script would run for it.
    if (!in_wsl && platform::host_os() == platform::HostOs::Windows) {
        const auto update = installation_update_command(tool, installs);
        plan.command = update.command;
        plan.anchored = update.kind == InstallationUpdate::Kind::Anchored;
        plan.unmanaged = update.kind == InstallationUpdate::Kind::Unmanaged;
        plan.several_installations = installs.size() > 1;
        // An empty path leaves chosen_path unset, so readers can tell "none chosen" from a real
        // path.
        if (!update.path.empty()) plan.chosen_path = update.path;
        return plan;
    }
    // An empty command means the tool has no update line here. The command is set before an
    // installation is looked for, so it also stands when none can be chosen.
    plan.command = tool_install_command(tool, true, CommandFlavour::Posix).value_or("");
    // Only a tool that runs on Windows asks which of several installations to update.
    if (in_wsl) return plan;
    const ToolInstallation* chosen = chosen_installation(installs);
    if (!chosen) return plan;
    plan.chosen_path = chosen->path;
    // A program outside any npm tree that the tool cannot update itself and its installer does
    // not own: the generic update would install npm's copy beside it.
    const std::string real_lower = clients::shared::lowered_slash_text(core::text::path_to_utf8(chosen->real_path));
    // The search runs on the lowered, forward-slash form of the real path, so one spelling of the
    // folder name is enough.
    const bool npm_tree = real_lower.find("/node_modules/") != std::string::npos;
    if (!npm_tree && clients::shared::is_native_executable(chosen->real_path) && !tool.prefers_own_updater() &&
        !tool.is_standalone_real_path(chosen->real_path, real_lower)) {
        plan.unmanaged = true;
        // The command is emptied so that an unmanaged plan carries nothing to run; chosen_path
        // stays, because the error message names it.
        plan.command.clear();
    }
    return plan;
}

std::optional<std::string> unmanaged_update_error(const clients::ToolFacts& tool, const ToolUpdatePlan& plan) {
    if (!plan.unmanaged) return std::nullopt;
    return fmt::format(
        "{} at {} was not installed by npm or a recognized installer; update it the way it was installed",
        tool.tool_display_name(), plan.chosen_path.value_or(""));
}

Json tool_installation_report_json(const ToolInstallationReport& report) {
    using R = ToolInstallationReport;
    using core::codec::Presence;
    static const core::codec::RecordCodec<R> codec = [] {
        core::codec::RecordCodec<R> c("ToolInstallations");
        // The plan is nested in the report, so its members need an accessor that goes through
        // r.plan; members of the report itself are passed directly.
        const auto from_plan = [](auto member) {
            return [member](const R& r) -> std::optional<Json> { return Json(r.plan.*member); };
        };
        c.required("tool", &R::tool)
            .custom("installs", Presence::Required, nullptr,
                    [](const R& r) -> std::optional<Json> {
                        Json installs = Json::array();
                        for (const auto& install : r.installs) installs.push_back(tool_installation_json(install));
                        return installs;
                    })
            .required("is_conflict", &R::is_conflict)
            .custom("needs_confirmation", Presence::Required, nullptr,
                    from_plan(&ToolUpdatePlan::several_installations))
            .custom("command", Presence::Required, nullptr, from_plan(&ToolUpdatePlan::command))
            .custom("anchored", Presence::Required, nullptr, from_plan(&ToolUpdatePlan::anchored))
            .custom("unmanaged", Presence::Required, nullptr, from_plan(&ToolUpdatePlan::unmanaged));
        return c;
    }();
    return codec.write(report);
}

ToolInstallationReport detect_tool_installations(const clients::ToolFacts& tool, std::string_view path_value) {
    ToolInstallationReport report;
    report.tool = std::string(tool.tool_id());
    report.wsl_distro = tool_config_wsl_distro(tool);
    // Three outcomes: a tool outside WSL is searched for on this machine, one found in its
    // distribution gives a single entry, and one not found there leaves the list empty.
    if (!report.wsl_distro) {
        report.installs = find_tool_installations(tool, path_value);
    } else if (auto found = inspect_wsl_installation(tool, *report.wsl_distro, WslShellPreferenceInput{})) {
        // Inside WSL the installation is the one the distribution's login shell runs.
        ToolInstallation install;
        install.path = found->entry;
        install.real_path = core::text::path_from_text(found->real);
        install.source = "wsl";
        install.runnable = true;
        install.is_path_default = true;
        report.installs.push_back(std::move(install));
    }
    // The list must be complete by now, since both the conflict flag and the plan are worked out
    // from it.
    report.is_conflict = installations_disagree(report.installs);
    report.plan = tool_update_plan(tool, report.installs, report.wsl_distro.has_value());
    return report;
}

std::expected<std::vector<ToolInstallationReport>, std::string>
collect_tool_installations(const std::vector<std::string>& requested, std::string_view path_value) {
    const auto ids = select_supported_tools(requested);
    // An empty selection is an error and not an empty report list, so a caller can tell it from a
    // finished check.
    if (ids.empty()) return std::unexpected(std::string("No supported tools selected"));
    std::vector<ToolInstallationReport> out;
    // The lookup result is dereferenced without a test, which relies on select_supported_tools
    // returning only ids that find_tool knows.
    for (const auto& id : ids) out.push_back(detect_tool_installations(*find_tool(id), path_value));
    return out;
}

} // namespace quvix::services::tools
