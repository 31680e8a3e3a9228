/*
 * Builds the version report of the catalogue's tools: the installed version, the latest one, and
 * whether the local Node.js is too old for the update. Each tool is probed first, then its latest
 * version is fetched, and the Node.js check runs only when both are known and the installed one is
 * older. A step that yields nothing leaves its fields empty and the rest of the report intact.
 * Tools are handled one after another with one PATH text read at the start, so a slow tool delays
 * those behind it.
 */
#include "services/tools/version_report.h"

#include <algorithm>
#include <system_error>

#include "core/text/unicode.h"
#include "platform/host_platform.h"
#include "services/tools/latest_versions.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_installations.h"
#include "services/tools/tool_locate.h"
#include "services/tools/tool_versions.h"
#include "services/tools/wsl_tools.h"

namespace quvix::services::tools {

namespace {

// Limits the lookup of node on PATH and the run of its `--version` separately, independent of the
// deadline the caller sets for the tools.
constexpr std::chrono::seconds kNodeVersionDeadline{10};

} // namespace

Json tool_version_info_json(const ToolVersionInfo& info) {
    using core::codec::RecordCodec;
    // Both codecs are static, so they are built on the first call and reused. The lambda below can
    // use this one without capturing it for the same reason.
    static const RecordCodec<NodeRequirementGap> gap_codec = [] {
        RecordCodec<NodeRequirementGap> c("NodeRequirementGap");
        c.required("required", &NodeRequirementGap::required).required("current", &NodeRequirementGap::current);
        return c;
    }();
    static const RecordCodec<ToolVersionInfo> codec = [] {
        RecordCodec<ToolVersionInfo> c("ToolVersionInfo");
        c.required("name", &ToolVersionInfo::name)
            .optional("version", &ToolVersionInfo::version)
            .optional("latest_version", &ToolVersionInfo::latest_version)
            .optional("error", &ToolVersionInfo::error)
            .required("installed_but_broken", &ToolVersionInfo::installed_but_broken)
            .required("env_type", &ToolVersionInfo::env_type)
            .optional("wsl_distro", &ToolVersionInfo::wsl_distro)
            .custom("update_blocked_by_node", core::codec::Presence::Optional, nullptr,
                    [](const ToolVersionInfo& i) -> std::optional<Json> {
                        // Without a gap the writer gets a JSON null, not an empty optional.
                        return i.update_blocked_by_node ? gap_codec.write(*i.update_blocked_by_node) : Json(nullptr);
                    });
        return c;
    }();
    return codec.write(info);
}

// Finds the Node.js version that the tool's installation would run with. None means the question
// does not apply or could not be answered: no clear installation, not a node_modules package, no
// node found, or a run that failed.
std::optional<std::string> node_version_for_tool(const clients::ToolFacts& tool, std::string_view path_value) {
    const auto installs = find_tool_installations(tool, path_value);
    const ToolInstallation* chosen = nullptr;
    // The installation PATH runs wins over the others. With several installations and none of them
    // the PATH default, nothing is chosen, since it is unclear which one is meant.
    for (const auto& install : installs)
        if (install.is_path_default) {
            chosen = &install;
            break;
        }
    // Off PATH, a single installation is still the one an update would replace.
    if (!chosen && installs.size() == 1) chosen = &installs.front();
    if (!chosen) return std::nullopt;
    std::string real_text = core::text::path_to_utf8(chosen->real_path);
    // Backslashes become slashes so that one search serves Windows paths too. The slash on each
    // side makes it match a whole folder name: `my_node_modules` does not count.
    std::replace(real_text.begin(), real_text.end(), '\\', '/');
    if (real_text.find("/node_modules/") == std::string::npos) return std::nullopt;
    // Bun installs packages under node_modules too, but runs them with its own runtime.
    if (chosen->source == "bun") return std::nullopt;
    const char* const kNodeName = platform::host_os() == platform::HostOs::Windows ? "node.exe" : "node";
    std::optional<std::filesystem::path> node;
    // Looks beside the launcher's own path, not the resolved real path, which lies inside the
    // package folder. A node kept in the same folder as the launcher is preferred to the one on
    // PATH.
    if (auto beside = core::text::path_from_text(chosen->path).parent_path() / kNodeName; is_runnable_file(beside))
        node = beside;
    else
        node = resolve_program_on_path("node", path_value, kNodeVersionDeadline);
    if (!node) return std::nullopt;
    auto run = run_version_command(*node, path_with_dir_first(node->parent_path(), path_value), kNodeVersionDeadline);
    if (!run || !run->success()) return std::nullopt;
    return find_version(platform::decode_process_output(run->stdout_data));
}

ToolVersionInfo tool_version_info(const clients::ToolFacts& tool, const network::HttpClient& client,
                                  std::string_view path_value, const VersionReportOptions& options) {
    ToolVersionInfo info;
    info.name = std::string(tool.tool_id());
    auto environment = tool_environment(tool);
    info.env_type = std::move(environment.env_type);
    info.wsl_distro = environment.wsl_distro;
    // Refers to the field inside `info`, so it must not be changed or moved from while the code
    // below still reads it.
    const auto& distro = info.wsl_distro;
    // Without a chosen shell the tool is asked through the user's login shell, its greeting
    // cut off at the marker like that of a chosen one.
    const auto chosen = options.wsl_shells.find(std::string(tool.tool_id()));
    const WslShellPreferenceInput choice =
        chosen != options.wsl_shells.end() ? chosen->second : WslShellPreferenceInput{};
    const auto probe = probe_tool_version(tool, distro, choice, path_value, options.version_deadline);
    if (const auto* found = std::get_if<VersionFound>(&probe)) {
        info.version = found->version;
    } else if (const auto* failed = std::get_if<VersionFailed>(&probe)) {
        info.error = failed->detail;
        info.installed_but_broken = true;
    } else {
        // A tool that is simply not there is no error worth showing.
        const auto& detail = std::get<VersionUnavailable>(probe).detail;
        // The second text is matched by its ending, so what precedes it does not matter. Any other
        // reason for being unavailable is kept as the error, without marking the tool as broken.
        if (detail != "command unavailable" && !detail.ends_with("not installed or not executable"))
            info.error = detail;
    }
    // Fetched even when no installed version was found, so a tool that is missing can still show
    // what is available.
    info.latest_version = fetch_latest_version(client, tool, info.version);

    if (!info.version || !info.latest_version) return info;
    const auto older = compare_tool_versions(*info.version, *info.latest_version);
    // A negative result means the installed version is older: 1.2.0 against 1.3.0 goes on, equal
    // or newer stops here. Versions that cannot be compared also stop, leaving no gap reported.
    if (!older || *older >= 0 || !tool.checks_node_requirement()) return info;
    const auto package = tool.npm_package();
    // The Node.js inside a distribution is not this machine's.
    if (!package || distro) return info;
    // Node.js is asked before the release's range is fetched, so no request is made when there is
    // no local version to compare.
    const auto node = node_version_for_tool(tool, path_value);
    if (!node) return info;
    const auto range = fetch_release_node_range(client, *package, *info.latest_version);
    if (!range) return info;
    // Only a definite No blocks the update. For a range of `>=20` and a local 18.19.0 the gap
    // holds both texts; an undecided answer leaves the field empty.
    if (node_range_satisfied(*range, *node) == RangeAnswer::No)
        info.update_blocked_by_node = NodeRequirementGap{*range, *node};
    return info;
}

std::vector<ToolVersionInfo> collect_tool_versions(const std::optional<std::vector<std::string>>& requested,
                                                   const network::HttpClient& client,
                                                   const VersionReportOptions& options) {
    std::vector<ToolVersionInfo> out;
    const std::string path_value = tool_process_path();
    for (const clients::ToolFacts* tool : catalogue_tools()) {
        // No list means the whole catalogue, while an empty list selects nothing. The result
        // follows catalogue order, not the order requested, and a requested name the catalogue
        // lacks simply adds no entry.
        if (requested && std::find(requested->begin(), requested->end(), tool->tool_id()) == requested->end()) continue;
        out.push_back(tool_version_info(*tool, client, path_value, options));
    }
    return out;
}

} // namespace quvix::services::tools
