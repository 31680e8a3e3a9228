/*
 * Lists the copies of a client tool in its search folders and runs each with `--version` to fill
 * its record. find_tool_installations first asks which file PATH would run, then walks folders and
 * launcher names, drops repeats by real path and passes each probe's answer to fill_probe. The
 * records keep the search order, except that the PATH default moves to the front. The comparison
 * and the JSON writer work on finished records and run nothing again.
 */
#include "services/tools/tool_installations.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "clients/shared/native_executable.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/winpath/winpath.h"
#include "platform/known_folders.h"
#include "services/launch/launch_cwd.h"
#include "services/tools/tool_locate.h"
#include "services/tools/tool_versions.h"
#include "services/tools/version_probe.h"

namespace quvix::services::tools {

namespace {

namespace fs = std::filesystem;

// The record's runnable, version and error fields from what the launcher's `--version` gave.
void fill_probe(ToolInstallation& install, const std::expected<platform::ProcessOutput, std::string>& probed) {
    if (!probed) {
        install.error = probed.error();
        return;
    }
    const std::string out(core::text::trim_white_space(platform::decode_process_output(probed->stdout_data)));
    const std::string err(core::text::trim_white_space(platform::decode_process_output(probed->stderr_data)));
    if (probed->exit_code != 0) {
        install.exited_with_error = true;
        // Error output is preferred, standard output is the fallback. When both are blank `error`
        // stays unset, and `exited_with_error` alone records that the launcher did start.
        const std::string& text = err.empty() ? out : err;
        if (!text.empty()) install.error = join_last_lines(text, 4);
        return;
    }
    install.runnable = true;
    install.version = extract_version_text(out.empty() ? err : out);
}

} // namespace

// A timed-out run must come back from interpret_version_run as VersionFailed: std::get throws on
// any other alternative.
std::expected<platform::ProcessOutput, std::string>
probe_installation_version(const fs::path& launcher, std::string_view path_value, std::chrono::milliseconds deadline) {
    auto run = run_version_command(launcher, path_value, deadline);
    if (!run) return std::unexpected(error_text(run.error()));
    // A run past its deadline was ended: what it printed so far is no answer.
    if (run->timed_out) return std::unexpected(std::get<VersionFailed>(interpret_version_run(*run, deadline)).detail);
    return std::move(*run);
}

// The first position of each extension counts, trimmed and in lower case. ".COM;.EXE;.CMD" puts
// .exe at 1 and .cmd at 2 and gives false; ".CMD;.EXE" gives true.
bool pathext_prefers_cmd(const std::optional<std::string>& pathext) {
    if (!pathext) return false;
    std::optional<std::size_t> cmd_at;
    std::optional<std::size_t> exe_at;
    std::size_t index = 0;
    std::string_view rest(*pathext);
    while (true) {
        const auto cut = rest.find(';');
        const std::string entry = core::text::ascii_lower(core::text::trim_white_space(rest.substr(0, cut)));
        if (entry == ".cmd" && !cmd_at) cmd_at = index;
        if (entry == ".exe" && !exe_at) exe_at = index;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
        ++index;
    }
    return cmd_at && (!exe_at || *exe_at > *cmd_at);
}

bool launcher_loses_to_sibling(const fs::path& candidate, bool prefer_cmd) {
    const std::string extension = core::text::ascii_lower(core::text::path_to_utf8(candidate.extension()));
    // Set only for the extension the preference ranks lower. A lone .cmd is therefore kept even
    // where .exe is preferred, because its sibling does not exist.
    const char* other = nullptr;
    if (extension == ".exe" && prefer_cmd) other = ".cmd";
    if (extension == ".cmd" && !prefer_cmd) other = ".exe";
    if (!other) return false;
    std::error_code ec;
    return fs::is_regular_file(fs::path(candidate).replace_extension(other), ec);
}

std::string classify_install_source(std::string_view path) {
    const std::string text = clients::shared::lowered_slash_text(path);
    const auto has = [&text](std::initializer_list<std::string_view> parts) {
        return std::any_of(parts.begin(), parts.end(),
                           [&text](std::string_view part) { return text.find(part) != std::string::npos; });
    };
    // The first match wins, so version managers are tested before the broad pip folders: a path
    // through /mise/ that also holds /site-packages/ is "mise", not "pip".
    if (has({"/.nvm/"})) return "nvm";
    if (has({"/homebrew/", "/cellar/", "/caskroom/"})) return "homebrew";
    if (has({"/.volta/", "/volta/"})) return "volta";
    if (has({"fnm_multishells"})) return "fnm";
    if (has({"/mise/"})) return "mise";
    if (has({"/.bun/"})) return "bun";
    if (has({"/pnpm/"})) return "pnpm";
    if (has({"/scoop/"})) return "scoop";
    if (has({"/library/python", "/scripts/", "/site-packages/"})) return "pip";
    return "system";
}

std::vector<ToolInstallation> find_tool_installations(const clients::ToolFacts& tool, std::string_view path_value,
                                                      std::chrono::milliseconds deadline) {
    // Stays empty when PATH finds nothing; then no record is marked as the default.
    std::optional<fs::path> default_real;
    // The lookup's answer in the same form as each candidate's real path.
    if (auto found = resolve_tool_on_path(tool, path_value))
        default_real = installation_real_path(
            core::text::path_from_text(core::winpath::strip_verbatim_prefix(core::text::path_to_utf8(*found))));
    const bool prefer_cmd = pathext_prefers_cmd(platform::env_var_strict("PATHEXT"));
    std::set<fs::path> seen;
    std::vector<ToolInstallation> out;
    for (const auto& dir : tool_search_dirs(tool, path_value)) {
        // With its own folder first on PATH, a launcher that calls another program by bare name
        // gets the one installed beside it before a copy from elsewhere.
        const std::string run_path = path_with_dir_first(dir, path_value);
        for (const auto& candidate : launcher_candidates(tool, dir)) {
            std::error_code ec;
            if (!fs::is_regular_file(candidate, ec) || !tool.accepts_located(candidate)) continue;
            if (tool.one_launcher_per_folder() && launcher_loses_to_sibling(candidate, prefer_cmd)) continue;
            const fs::path real = installation_real_path(candidate);
            // Several links to one file count once, under the path met first, and the file is
            // probed once. Rejected candidates never get here, so they cannot hide an accepted
            // one.
            if (!seen.insert(real).second) continue;
            ToolInstallation install;
            install.path = core::text::path_to_utf8(candidate);
            install.real_path = real;
            fill_probe(install, probe_installation_version(candidate, run_path, deadline));
            install.is_path_default = default_real && *default_real == real;
            const std::string real_text = clients::shared::lowered_slash_text(core::text::path_to_utf8(real));
            // Homebrew links its programs into a common bin folder, so the path as found may not
            // show the installer; the real path inside the Cellar or Caskroom does.
            install.source =
                real_text.find("/cellar/") != std::string::npos || real_text.find("/caskroom/") != std::string::npos
                    ? "homebrew"
                    : classify_install_source(install.path);
            out.push_back(std::move(install));
        }
    }
    // The partition has to be stable, or the other installations would lose their search order.
    std::stable_partition(out.begin(), out.end(), [](const ToolInstallation& i) { return i.is_path_default; });
    return out;
}

bool installations_disagree(const std::vector<ToolInstallation>& installs) {
    if (installs.size() < 2) return false;
    // A missing version is a value too: "1.2.0" beside none makes two entries and disagrees, while
    // two installations that both fail without a version make one entry and agree.
    std::set<std::optional<std::string>> versions;
    bool some_run = false;
    bool some_fail = false;
    for (const auto& install : installs) {
        versions.insert(install.version);
        (install.runnable ? some_run : some_fail) = true;
    }
    return versions.size() > 1 || (some_run && some_fail);
}

Json tool_installation_json(const ToolInstallation& install) {
    // Every key written, a none as null; the real path and the exit flag stay in memory.
    static const core::codec::RecordCodec<ToolInstallation> codec = [] {
        core::codec::RecordCodec<ToolInstallation> c("ToolInstallation");
        c.required("path", &ToolInstallation::path)
            .optional("version", &ToolInstallation::version)
            .required("runnable", &ToolInstallation::runnable)
            .optional("error", &ToolInstallation::error)
            .required("source", &ToolInstallation::source)
            .required("is_path_default", &ToolInstallation::is_path_default);
        return c;
    }();
    return codec.write(install);
}

} // namespace quvix::services::tools
