#include "services/desktop_clients/desktop_clients.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "clients/registry.h"
#include "core/error.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/host_platform.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/source_rules.h"
#include "services/tools/node_runtime.h"
#include "services/tools/tool_locate.h"
#include "services/tools/tool_verify.h"
#include "services/tools/tool_versions.h"
#include "services/tools/windows_node.h"

namespace quvix::services::desktop_clients {
namespace {

namespace ps = desktop_app_manager::win_engine;

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<std::string> non_empty_string(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    auto text = it->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

// The PowerShell lines that look for one desktop application at the places its module names.
std::string detection_lines_for(const clients::DesktopAppFacts& facts) {
    const std::string id = ps::powershell_quote(facts.desktop_client_id());
    std::string script = "$exe = $null\n";
    for (const auto& place : facts.desktop_install_paths()) {
        script += fmt::format("if (-not $exe -and $env:{0}) {{ $p = Join-Path $env:{0} {1}; "
                              "if (Test-Path -LiteralPath $p -PathType Leaf) {{ $exe = $p }} }}\n",
                              place.env_var, ps::powershell_quote(place.relative));
    }
    for (const auto& root : facts.desktop_versioned_roots()) {
        script += fmt::format(
            "if (-not $exe -and $env:{0}) {{ $r = Join-Path $env:{0} {1}; if (Test-Path -LiteralPath $r) {{ "
            "foreach ($d in (Get-ChildItem -LiteralPath $r -Directory -Filter {2} | Sort-Object LastWriteTime "
            "-Descending)) {{ $p = Join-Path $d.FullName {3}; if (Test-Path -LiteralPath $p -PathType Leaf) {{ "
            "$exe = $p; break }} }} }} }}\n",
            root.env_var, ps::powershell_quote(root.folder), ps::powershell_quote(root.pattern),
            ps::powershell_quote(root.executable));
    }
    script +=
        fmt::format("if ($exe) {{ $v = [string](Get-Item -LiteralPath $exe).VersionInfo.ProductVersion; "
                    "$items += [pscustomobject]@{{ id = {0}; version = $v; path = $exe; launchTarget = $exe }} }}\n",
                    id);
    return script;
}

// Both masks read white space as Unicode does: a no-break or ideographic space ends an address
// or a credential as a blank does, so the words after it stay in the report. Compiled once.
const pcre2_code* compile_mask(const char* pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                      PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code) throw std::logic_error("Invalid diagnostics mask regex");
    return code;
}

const pcre2_code* url_pattern() {
    static const pcre2_code* code = compile_mask(R"((?:https?|socks5h?)://[^\s<>"']+)");
    return code;
}
// The name-and-value form also takes an authorisation scheme word and the credential after
// it, so "Authorization: Bearer <token>" loses the token too. A bare "token" name counts as
// well (id_token=, x-auth-token:): a report the user shares must not carry any of them.
const pcre2_code* secret_pattern() {
    static const pcre2_code* code =
        compile_mask(R"((?:bearer\s+\S+|sk-[a-z0-9_-]+|(?:api[_-]?key|access[_-]?token|)"
                     R"(refresh[_-]?token|token|password|authorization)\s*[=:]\s*(?:(?:bearer|basic)\s+)?)"
                     R"([^\s,;]+))");
    return code;
}

// Every non-overlapping match, left to right, replaced by `replace(match)`. A match that
// cannot be finished (a matcher limit) masks the rest of the text rather than letting it through.
template <class Replace> std::string replace_matches(const std::string& text, const pcre2_code* code, Replace replace) {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
    if (!data) throw std::bad_alloc();
    std::string out;
    PCRE2_SIZE at = 0;
    while (at < text.size()) {
        const int rc =
            pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at, 0, data.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) return out + "[REDACTED]";
        const PCRE2_SIZE* span = pcre2_get_ovector_pointer(data.get());
        if (span[1] <= span[0]) break; // neither pattern matches an empty text
        out.append(text, at, span[0] - at);
        out += replace(std::string_view(text).substr(span[0], span[1] - span[0]));
        at = span[1];
    }
    out.append(text, at, std::string::npos);
    return out;
}

std::string replace_urls(const std::string& text) {
    return replace_matches(text, url_pattern(),
                           [](std::string_view url) { return desktop_app_manager::url_for_log(std::string(url)); });
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string redact_text(const std::string& text, const std::string& profile) {
    std::string out =
        replace_matches(replace_urls(text), secret_pattern(), [](std::string_view) { return "[REDACTED]"; });
    if (!profile.empty()) replace_all(out, profile, "~");
    return out;
}

void redact_walk(Json& value, const std::string& profile) {
    if (value.is_string())
        value = redact_text(value.get<std::string>(), profile);
    else if (value.is_array() || value.is_object())
        for (auto& child : value) redact_walk(child, profile);
}

template <std::size_t N>
std::vector<std::string> keep_in_order(const std::string_view (&order)[N], const std::vector<std::string>& requested) {
    const std::set<std::string> wanted(requested.begin(), requested.end());
    std::vector<std::string> kept;
    for (auto id : order)
        if (wanted.contains(std::string(id))) kept.emplace_back(id);
    return kept;
}

constexpr std::string_view kDesktopAppOrder[] = {kClaudeDesktop, kChatGptDesktop};
constexpr std::string_view kVscodeExtensionOrder[] = {"openai.chatgpt", "anthropic.claude-code"};

std::string_view winget_package_id(std::string_view id) {
    return id == kClaudeDesktop ? "Anthropic.Claude" : "9NT1R1C2HH7J";
}

// What the program printed on its standard output, without the error output the run appends.
std::string_view standard_output(const ProgramRun& run) {
    std::string_view shown = run.output;
    if (const std::string tail = "\n" + run.error_output; !run.error_output.empty() && shown.ends_with(tail))
        shown.remove_suffix(tail.size());
    return shown;
}

bool winget_lists_package(const ProgramRunner& run, std::string_view package) {
    auto listed = run("winget", {"list", "--id", std::string(package), "--exact", "--disable-interactivity",
                                 "--accept-source-agreements"});
    if (!listed || listed->exit_code != 0) return false;
    // Standard output alone: a warning on the error stream that names the id lists nothing.
    return core::text::ascii_lower(standard_output(*listed)).find(core::text::ascii_lower(package)) !=
           std::string::npos;
}

bool claude_file_present() {
    for (const auto* module : clients::clients_with(&clients::ClientModule::desktop_app)) {
        const auto* facts = module->desktop_app();
        if (facts->desktop_client_id() != kClaudeDesktop) continue;
        for (const auto& place : facts->desktop_install_paths()) {
            auto base = platform::env_var_lossy(place.env_var);
            // A variable set to nothing names no folder: joined, the place would be looked for
            // under whatever folder the program was started in.
            if (!base || base->empty()) continue;
            std::string relative = place.relative;
            if (platform::host_os() != platform::HostOs::Windows)
                std::replace(relative.begin(), relative.end(), '\\', '/');
            std::error_code ec;
            if (std::filesystem::is_regular_file(
                    core::text::path_from_text(*base) / core::text::path_from_text(relative), ec))
                return true;
        }
    }
    return false;
}

bool is_desktop_client_installed(const ProgramRunner& run, std::string_view id) {
    // Any other id would otherwise be asked about as the ChatGPT package.
    if (!is_desktop_client_id(id)) return false;
    if (id == kClaudeDesktop && claude_file_present()) return true;
    return winget_lists_package(run, winget_package_id(id));
}

// An installer's failure in the words of every installer run here (the tool installers' own
// judgement: the last 8 lines of its error output, of its output when it printed no error, the
// npm hint for a file in the way, or its exit code alone).
std::string installer_failure_summary(const ProgramRun& run) {
    platform::ProcessOutput finished;
    finished.exit_code = run.exit_code;
    finished.timed_out = run.timed_out;
    finished.stdout_data = std::string(standard_output(run));
    finished.stderr_data = run.error_output;
    return services::tools::summarize_command_failure(finished).value_or(
        fmt::format("命令执行失败 (exit code: {})", run.exit_code));
}

} // namespace

Json desktop_client_info_json(const DesktopClientInfo& info) {
    return Json{{"id", info.id},
                {"installed", info.installed},
                {"version", optional_text_json(info.version)},
                {"path", optional_text_json(info.path)},
                {"launchTarget", optional_text_json(info.launch_target)},
                {"automaticInstallSupported", info.automatic_install_supported}};
}

Json desktop_client_list_json(const std::vector<DesktopClientInfo>& list) {
    Json out = Json::array();
    for (const auto& info : list) out.push_back(desktop_client_info_json(info));
    return out;
}

std::string desktop_detection_script() {
    std::string script = "$ErrorActionPreference = 'Stop'\n$items = @()\n"
                         "$pkg = Get-AppxPackage | Where-Object { $_.Name -match '^OpenAI\\.ChatGPT' -or "
                         "$_.PackageFamilyName -match '^OpenAI\\.ChatGPT' } | Select-Object -First 1\n"
                         "if ($pkg) { $app = (Get-AppxPackageManifest -Package $pkg.PackageFullName).Package."
                         "Applications.Application | Select-Object -First 1; "
                         "$items += [pscustomobject]@{ id = 'chatgpt-desktop'; version = [string]$pkg.Version; "
                         "path = [string]$pkg.InstallLocation; launchTarget = ($pkg.PackageFamilyName + '!' + $app.Id) "
                         "} }\n";
    for (const auto* module : clients::clients_with(&clients::ClientModule::desktop_app))
        script += detection_lines_for(*module->desktop_app());
    script += "ConvertTo-Json -InputObject @($items) -Compress\n";
    return script;
}

std::expected<std::vector<DesktopClientInfo>, std::string> read_detection_output(std::string_view output,
                                                                                 bool automatic_install_supported) {
    Json parsed;
    try {
        parsed = Json::parse(output);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("Client detection returned invalid metadata: {}", e.what()));
    }
    if (!parsed.is_array())
        return std::unexpected(std::string("Client detection returned invalid metadata: not a JSON array"));
    std::vector<DesktopClientInfo> list;
    for (auto id : {kChatGptDesktop, kClaudeDesktop}) {
        DesktopClientInfo info;
        info.id = std::string(id);
        info.automatic_install_supported = automatic_install_supported;
        for (const auto& element : parsed) {
            if (!element.is_object()) continue;
            auto it = element.find("id");
            if (it == element.end() || !it->is_string() || it->get<std::string>() != id) continue;
            info.installed = true;
            info.version = non_empty_string(element, "version");
            info.path = non_empty_string(element, "path");
            info.launch_target = non_empty_string(element, "launchTarget");
            break;
        }
        list.push_back(std::move(info));
    }
    return list;
}

std::expected<std::vector<DesktopClientInfo>, std::string> detect_desktop_clients(ps::PowerShellScriptRunner& runner,
                                                                                  bool automatic_install_supported) {
    auto output = runner.run_powershell(ps::PowerShellScriptKind::Detection, desktop_detection_script(),
                                        ps::kPowerShellQueryDeadline);
    if (!output) {
        const auto& error = output.error();
        if (error.kind == ps::PowerShellError::Kind::Failed && error.message.starts_with("powershell failed: "))
            return std::unexpected("Client detection failed: " +
                                   error.message.substr(std::string_view("powershell failed: ").size()));
        return std::unexpected(ps::powershell_error_text(error));
    }
    return read_detection_output(*output, automatic_install_supported);
}

desktop_app_manager::ManagerCommandError classify_desktop_client_action_error(const std::string& message) {
    static constexpr std::string_view network[] = {"0x80072ee7",        "0x80072efd", "0x80072f8f", "could not resolve",
                                                   "failed to connect", "网络连接",   "无法连接"};
    static constexpr std::string_view timeout[] = {"0x80072ee2", "timed out", "timeout", "超时"};
    const std::string search = core::text::to_lower(message);
    auto holds = [&](auto& markers) {
        return std::any_of(std::begin(markers), std::end(markers),
                           [&](std::string_view marker) { return search.find(marker) != std::string::npos; });
    };
    std::string code = holds(network)   ? "network"
                       : holds(timeout) ? "timeout"
                                        : desktop_app_manager::classify_engine_error(message);
    return {std::move(code), message};
}

bool is_desktop_client_id(std::string_view id) { return id == kChatGptDesktop || id == kClaudeDesktop; }

bool is_desktop_client_action(std::string_view action) {
    return action == "install" || action == "update" || action == "launch" || action == "uninstall";
}

void redact_diagnostics_value(Json& value, const std::optional<std::filesystem::path>& profile) {
    std::string folder;
    // A disk root as the "profile" would turn every separator into "~", and a relative one (the
    // "." a failed profile lookup falls back to) every dot: neither is a user's folder, so the
    // pass is skipped.
    if (profile && profile->is_absolute() && profile->has_relative_path()) {
        folder = core::text::path_to_utf8(*profile);
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    }
    redact_walk(value, folder);
}

std::string build_client_diagnostics_report(Json base,
                                            const std::expected<std::vector<DesktopClientInfo>, std::string>& detection,
                                            const std::optional<std::filesystem::path>& profile) {
    if (detection)
        base["clients"] = desktop_client_list_json(*detection);
    else
        base["clientDetectionError"] = detection.error();
    redact_diagnostics_value(base, profile);
    return base.dump(2);
}

std::vector<std::string> select_desktop_apps(const std::vector<std::string>& requested) {
    return keep_in_order(kDesktopAppOrder, requested);
}

std::vector<std::string> select_vscode_extensions(const std::vector<std::string>& requested) {
    // VS Code itself lists extension ids in any letter case; what is asked for is read the same way.
    std::vector<std::string> normalised;
    normalised.reserve(requested.size());
    for (const auto& text : requested)
        normalised.push_back(core::text::ascii_lower(core::text::trim_white_space(text)));
    return keep_in_order(kVscodeExtensionOrder, normalised);
}

std::filesystem::path desktop_client_program(const std::string& program, std::string_view path_value) {
    if (program == "winget")
        if (auto located = tools::locate_windows_winget(path_value)) return located->program;
    return core::text::path_from_text(program);
}

std::optional<tools::LocatedInstaller> select_desktop_client_installer() {
    return tools::locate_windows_winget(tools::tool_process_path());
}

ProgramRunner system_program_runner() {
    return
        [](const std::string& program, const std::vector<std::string>& args) -> std::expected<ProgramRun, std::string> {
            platform::SpawnOptions options;
            options.program = desktop_client_program(program, tools::tool_process_path());
            options.args = args;
            // An installer that hangs is ended with its children at the system installers'
            // deadline; its output is bounded.
            options.timeout = tools::kSystemInstallerDeadline;
            options.max_output_bytes = 1024 * 1024;
            auto ran = platform::run_process(options);
            // The system's own words: the caller's "启动 … 失败" already names what could not start.
            if (!ran) return std::unexpected(system_text(ran.error()));
            ProgramRun out;
            out.exit_code = ran->timed_out ? -1 : ran->exit_code.value_or(-1);
            out.timed_out = ran->timed_out;
            out.output = platform::decode_process_output(ran->stdout_data);
            out.error_output = platform::decode_process_output(ran->stderr_data);
            if (!out.error_output.empty()) out.output += "\n" + out.error_output;
            if (ran->timed_out) {
                out.output += "\ntimed out";
                out.error_output += "\ntimed out";
            }
            return out;
        };
}

std::expected<std::vector<std::string>, std::string> winget_arguments(std::string_view id, std::string_view action) {
    if (!is_desktop_client_id(id)) return std::unexpected(fmt::format("Unsupported desktop app: {}", id));
    std::vector<std::string> args;
    if (action == "install")
        args.emplace_back("install");
    else if (action == "update")
        args.emplace_back("upgrade");
    else if (action == "uninstall")
        args.emplace_back("uninstall");
    else
        return std::unexpected(std::string("Unsupported desktop client action"));
    args.insert(args.end(), {"--id", std::string(winget_package_id(id))});
    if (id == kChatGptDesktop) args.insert(args.end(), {"--source", "msstore"});
    args.insert(args.end(), {"--exact", "--silent", "--disable-interactivity"});
    if (action != "uninstall") args.emplace_back("--accept-package-agreements");
    args.emplace_back("--accept-source-agreements");
    return args;
}

std::expected<std::vector<std::string>, std::string>
desktop_installer_arguments(tools::InstallerKind kind, std::string_view id, std::string_view action) {
    if (!is_desktop_client_id(id)) return std::unexpected(fmt::format("Unsupported desktop app: {}", id));
    if (kind == tools::InstallerKind::Winget) return winget_arguments(id, action);
    if (kind != tools::InstallerKind::Homebrew)
        return std::unexpected(fmt::format("Unsupported desktop app installer: {}", id));
    std::string word;
    if (action == "install")
        word = "install";
    else if (action == "update")
        word = "upgrade";
    else if (action == "uninstall")
        word = "uninstall";
    else
        return std::unexpected(std::string("Unsupported desktop client action"));
    return std::vector<std::string>{std::move(word), "--cask", id == kClaudeDesktop ? "claude" : "chatgpt"};
}

std::expected<void, std::string> apply_desktop_client_action(const ProgramRunner& run,
                                                             const DesktopInstallerSelector& select_installer,
                                                             std::string_view id, std::string_view action) {
    if (!is_desktop_client_id(id)) return std::unexpected(fmt::format("Unsupported desktop app: {}", id));
    if (action == "install" && is_desktop_client_installed(run, id)) return {};
    // The installer answers first: without one nothing could carry out the action.
    const auto installer = select_installer();
    if (!installer)
        return std::unexpected(std::string(
            "Desktop clients support automatic installation on Windows with winget and macOS with Homebrew"));
    auto args = desktop_installer_arguments(installer->kind, id, action);
    if (!args) return std::unexpected(args.error());
    auto ran = run(core::text::path_to_utf8(installer->program), *args);
    if (!ran)
        return std::unexpected(fmt::format("启动 {} 失败: {}", tools::installer_kind_id(installer->kind), ran.error()));
    // winget's own code for an upgrade with nothing newer to install; other installers have no such code.
    constexpr int kNoApplicableUpdate = static_cast<int>(0x8A15002BU);
    const bool no_update =
        action == "update" && installer->kind == tools::InstallerKind::Winget && ran->exit_code == kNoApplicableUpdate;
    if (ran->exit_code != 0 && !no_update)
        return std::unexpected(fmt::format("install error: {} {} failed (0x{:08X}): {}", id, action,
                                           static_cast<std::uint32_t>(ran->exit_code),
                                           installer_failure_summary(*ran)));
    if (action == "uninstall") return {};
    if (!is_desktop_client_installed(run, id))
        return std::unexpected(fmt::format(
            "{}: installation could not be verified. Open the official download page to finish installation.", id));
    return {};
}

std::vector<DesktopAppStatus> list_desktop_clients(const ProgramRunner& run,
                                                   const DesktopInstallerSelector& select_installer) {
    const auto installer = select_installer();
    std::vector<DesktopAppStatus> list;
    for (auto id : kDesktopAppOrder)
        list.push_back({.id = std::string(id),
                        // Detection does not depend on the installer: a client installed by hand still shows.
                        .installed = is_desktop_client_installed(run, id),
                        .automatic_install_supported = installer.has_value(),
                        .installer = installer ? std::optional<std::string>(tools::installer_kind_id(installer->kind))
                                               : std::nullopt});
    return list;
}

std::vector<DesktopAppStatus> absent_desktop_apps() {
    std::vector<DesktopAppStatus> list;
    for (auto id : kDesktopAppOrder) {
        DesktopAppStatus status;
        status.id = std::string(id);
        list.push_back(std::move(status));
    }
    return list;
}

Json desktop_app_status_json(bool windows_host, const std::vector<DesktopAppStatus>& list) {
    (void)windows_host;
    return core::codec::Codec<std::vector<DesktopAppStatus>>::write(list);
}

std::expected<void, std::string> setup_desktop_apps(const ProgramRunner& run,
                                                    const DesktopInstallerSelector& select_installer,
                                                    const std::vector<std::string>& ids) {
    for (const auto& id : ids)
        if (auto done = apply_desktop_client_action(run, select_installer, id, "install"); !done) return done;
    return {};
}

std::expected<std::filesystem::path, std::string> client_location_folder(const std::string& path) {
    const std::filesystem::path given(core::text::path_from_text(path));
    std::error_code ec;
    if (std::filesystem::is_regular_file(given, ec)) {
        if (!given.has_parent_path()) return std::unexpected(std::string("Client directory is unavailable"));
        return given.parent_path();
    }
    return given;
}

std::expected<void, std::string> launch_client(const std::string& program, const std::vector<std::string>& args) {
    platform::SpawnOptions options;
    options.program = core::text::path_from_text(program);
    options.args = args;
    // The client outlives this call and this program: it is the user's application, not a
    // task of ours. Its output goes nowhere, so no pipe of ours can fill and stop it.
    options.outlives_program = true;
    auto child = platform::spawn_piped_process(options);
    // The system's own reason: the page already says which client would not start.
    if (!child) return std::unexpected(system_text(child.error()));
    (*child)->close_input();
    return {};
}

} // namespace quvix::services::desktop_clients

namespace quvix::core::codec {

Json Codec<quvix::services::desktop_clients::DesktopAppStatus>::write(
    const quvix::services::desktop_clients::DesktopAppStatus& status) {
    using R = quvix::services::desktop_clients::DesktopAppStatus;
    static const RecordCodec<R> codec = [] {
        RecordCodec<R> c("DesktopAppStatus");
        c.required("id", &R::id)
            .required("installed", &R::installed)
            .required("automatic_install_supported", &R::automatic_install_supported)
            .optional("installer", &R::installer);
        return c;
    }();
    return codec.write(status);
}

} // namespace quvix::core::codec
