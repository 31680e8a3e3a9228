#include "services/launch/provider_terminal.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "clients/shared/provider_launch_env.h"
#include "clients/shared/tool_locator_seam.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "platform/host_platform.h"
#include "platform/private_file.h"
#include "services/launch/terminal_launcher.h"

namespace quvix::services::launch {

detail::LaunchParentOverride& detail::launch_parent_override() {
    static LaunchParentOverride parent;
    return parent;
}

namespace {

constexpr std::size_t kMaxExtraArgs = 16;
constexpr std::string_view kCarriedPrefix = "QUVIX_LAUNCH_ENV_";

// The system's temporary folder; one that TMPDIR names but that does not exist is an error
// the launch reports, not an exception out of its task.
std::expected<std::filesystem::path, std::string> launch_parent_dir() {
    auto& parent = detail::launch_parent_override();
    std::lock_guard lock(parent.mutex);
    if (parent.dir) return *parent.dir;
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec).text());
    return dir;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
bool is_white_space(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    ec = platform::remove_tree_not_following_links(path);
}

} // namespace

std::string provider_terminal_dir_prefix(std::string_view provider_id) {
    constexpr std::size_t kMaxIdChars = 48;
    std::string out = "quvix-provider-";
    if (provider_id.empty()) return out;
    std::size_t taken = 0;
    for (char32_t c : core::text::decode_utf8(provider_id)) {
        if (taken++ == kMaxIdChars) break;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        out += kept ? static_cast<char>(c) : '_';
    }
    out += '-';
    return out;
}

std::expected<std::vector<std::string>, std::string> parse_extra_args(const std::optional<std::string>& text) {
    std::vector<std::string> args;
    if (!text) return args;
    std::u32string current;
    bool begun = false;
    char32_t quote = 0;
    for (char32_t c : core::text::decode_utf8(*text)) {
        if (!quote) {
            if (is_white_space(c)) {
                if (begun) {
                    std::string piece;
                    for (char32_t k : current) core::text::encode_utf8(k, piece);
                    args.push_back(std::move(piece));
                    current.clear();
                    begun = false;
                }
                continue;
            }
            if (is_control(c)) return std::unexpected(std::string("附加参数里不能有换行等控制字符"));
            if (c == '\'' || c == '"') {
                quote = c;
                begun = true;
                continue;
            }
            current += c;
            begun = true;
            continue;
        }
        if (c == quote) {
            quote = 0;
            continue;
        }
        if (is_control(c)) return std::unexpected(std::string("附加参数里不能有换行等控制字符"));
        current += c;
    }
    if (quote) return std::unexpected(std::string("附加参数里的引号没有配对"));
    if (begun) {
        std::string piece;
        for (char32_t k : current) core::text::encode_utf8(k, piece);
        args.push_back(std::move(piece));
    }
    if (args.size() > kMaxExtraArgs) return std::unexpected(fmt::format("附加参数最多 {} 个", kMaxExtraArgs));
    return args;
}

std::expected<PosixLauncherScript, std::string>
build_posix_launcher_script(const clients::ProviderLaunch& launch, const std::filesystem::path& folder,
                            const std::optional<std::filesystem::path>& cwd) {
    PosixLauncherScript script;
    std::string& t = script.text;
    t += "#!/bin/sh\n";
    // The folder holds this launch's private files and the script itself: it goes when the
    // client ends, when the window is closed (hang-up) or when the session is interrupted.
    t += "quvix_launch_dir=" + core::text::shell_single_quote(core::text::path_to_utf8(folder)) + "\n";
    t += "trap 'rm -rf -- \"$quvix_launch_dir\"' EXIT\n";
    t += "trap 'exit 129' HUP\ntrap 'exit 130' INT\ntrap 'exit 143' TERM\n";
    if (cwd) t += "cd -- " + core::text::shell_single_quote(core::text::path_to_utf8(*cwd)) + " || exit 1\n";
    std::size_t k = 0;
    for (const auto& [name, value] : launch.env) {
        if (!clients::shared::is_env_identifier(name))
            return std::unexpected(std::string("供应商配置包含非法环境变量名"));
        if (!value) {
            t += "unset " + name + "\n";
            continue;
        }
        if (value->find('\0') != std::string::npos)
            return std::unexpected(fmt::format("环境变量 {} 的值不能传给终端", name));
        const std::string carrier = fmt::format("{}{}", kCarriedPrefix, k++);
        // An assignment is never split or globbed by sh: the value arrives exactly.
        t += name + "=\"$" + carrier + "\"; export " + name + "; unset " + carrier + "\n";
        script.carried.emplace_back(carrier, *value);
    }
    t += "printf '%s\\n' " + core::text::shell_single_quote(launch.banner) + "\n";
    std::string command = core::text::shell_single_quote(launch.program);
    for (const auto& arg : launch.args) {
        if (arg.find('\0') != std::string::npos) return std::unexpected(std::string("附加参数里不能有换行等控制字符"));
        command += " " + core::text::shell_single_quote(arg);
    }
    // The client runs as a child, so the traps above still run after it.
    t += command + "\n";
    return script;
}

namespace {

// Writes the launch's script into its folder and opens it; every failure removes the folder.
std::expected<void, std::string> start_launch_in_folder(const std::filesystem::path& folder,
                                                        const clients::ProviderLaunch& launch,
                                                        const std::optional<std::filesystem::path>& cwd,
                                                        std::string_view trailer) {
    auto fail = [&](std::string text) -> std::expected<void, std::string> {
        remove_quietly(folder);
        return std::unexpected(std::move(text));
    };
    auto script = build_posix_launcher_script(launch, folder, cwd);
    if (!script) return fail(script.error());
    script->text += trailer;
    const auto script_path = folder / "launch.sh";
    if (auto written = platform::write_new_owner_only_file(script_path, script->text); !written)
        return fail(fmt::format("写入启动脚本失败: {}", written.error().text()));
    auto started =
        platform::open_in_terminal_window({"/bin/sh", core::text::path_to_utf8(script_path)}, script->carried);
    if (!started) return fail(fmt::format("启动终端失败: {}", error_text(started.error())));
    return {};
}

// A client tool's bare name becomes the executable the Apps page lists, its folder first on the
// PATH the terminal gets: a program started from the desktop often lacks `~/.local/bin` and
// the version managers' folders on its own PATH. Not found, the name stays, and the check
// before the start says the tool is missing.
void use_located_tool(clients::ProviderLaunch& launch) {
    auto located = clients::shared::locate_tool_through_seam(launch.program);
    if (!located) return;
    launch.program = core::text::path_to_utf8(located->program);
    const bool sets_path =
        std::any_of(launch.env.begin(), launch.env.end(), [](const auto& e) { return e.first == "PATH"; });
    if (!sets_path) launch.env.emplace_back("PATH", std::move(located->path_value));
}

std::expected<std::filesystem::path, std::string> make_launch_folder(std::string_view prefix,
                                                                     std::size_t random_chars) {
    auto parent = launch_parent_dir();
    if (!parent) return std::unexpected(fmt::format("创建终端临时配置目录失败: {}", parent.error()));
    auto folder = platform::create_owner_only_dir(*parent, prefix, random_chars);
    if (!folder) return std::unexpected(fmt::format("创建终端临时配置目录失败: {}", folder.error().message));
    return *folder;
}

} // namespace

std::expected<void, std::string> open_provider_terminal_posix(const clients::ToolFacts& tool, const Provider& provider,
                                                              const ProviderTerminalRequest& request) {
    // A session home is never made for a provider whose variables the terminal cannot set.
    if (tool.isolated_provider_session())
        if (auto names =
                clients::shared::check_env_names(clients::shared::collect_provider_env(provider.settingsConfig));
            !names)
            return std::unexpected(names.error());
    auto folder = make_launch_folder(provider_terminal_dir_prefix(provider.id), 6);
    if (!folder) return std::unexpected(folder.error());
    auto fail = [&](std::string text) -> std::expected<void, std::string> {
        remove_quietly(*folder);
        return std::unexpected(std::move(text));
    };
    auto built = tool.build_provider_launch(provider, *folder, false);
    if (!built) return fail("This client does not support provider terminals");
    if (!*built) return fail(built->error());
    clients::ProviderLaunch launch = std::move(**built);
    for (const auto& entry : request.sign_in_env) {
        std::erase_if(launch.env, [&](const auto& set) { return set.first == entry.first; });
        launch.env.push_back(entry);
    }
    if (launch.program == tool.tool_id()) use_located_tool(launch);
    if (tool.isolated_provider_session()) {
        // A session home runs as it was built: the user's approval choice and extra arguments
        // are not used, and a client that asks for it always runs without approval prompts.
        if (tool.isolated_session_skips_approvals())
            if (auto flag = tool.skip_approvals_flag()) launch.args.emplace_back(*flag);
    } else {
        if (request.skip_approvals)
            if (auto flag = tool.skip_approvals_flag()) launch.args.emplace_back(*flag);
        launch.args.insert(launch.args.end(), request.extra_args.begin(), request.extra_args.end());
    }
    if (request.vet)
        if (auto refused = request.vet(launch)) return fail(std::move(*refused));
    return start_launch_in_folder(*folder, launch, request.cwd, "");
}

std::expected<void, std::string> open_command_terminal_posix(const std::vector<std::string>& program_and_args,
                                                             const std::optional<std::filesystem::path>& cwd) {
    if (program_and_args.empty() || program_and_args.front().empty())
        return std::unexpected(std::string("No program to run in the terminal"));
    clients::ProviderLaunch launch;
    launch.program = program_and_args.front();
    launch.args.assign(program_and_args.begin() + 1, program_and_args.end());
    // A client's own command (a session resumed, a dashboard) runs that client's tool as the
    // Apps page finds it.
    use_located_tool(launch);
    for (const auto& word : program_and_args) {
        if (!launch.banner.empty()) launch.banner += ' ';
        launch.banner += word;
    }
    auto folder = make_launch_folder("quvix-launch-", 12);
    if (!folder) return std::unexpected(folder.error());
    // The window stays until Enter, so a command that fails at once still shows its message.
    // `read` ends at once without a terminal on standard input.
    return start_launch_in_folder(*folder, launch, cwd,
                                  "quvix_status=$?\n"
                                  "printf '\\n%s' 'Press Enter to close this window. '\n"
                                  "read -r quvix_answer || true\n"
                                  "exit \"$quvix_status\"\n");
}

std::expected<void, std::string> launch_command_in_terminal(const std::vector<std::string>& program_and_args,
                                                            std::string_view name,
                                                            const std::optional<std::filesystem::path>& cwd) {
    if (platform::host_os() == platform::HostOs::Windows) return run_program_in_terminal(program_and_args, name);
    return open_command_terminal_posix(program_and_args, cwd);
}

} // namespace quvix::services::launch
