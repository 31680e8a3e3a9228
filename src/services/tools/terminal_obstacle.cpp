/*
 * Decides whether a provider's terminal can be opened and, if not, builds the JSON that explains
 * why. A missing program is reported before a missing window, since a command to run by hand is no
 * use without the program. When only the window is the problem, the answer carries a shell line
 * put together from the program's file name, the chosen options and the working folder.
 */
#include "services/tools/terminal_obstacle.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "platform/terminal.h"
#include "services/tools/tool_locate.h"

namespace quvix::services::tools {

namespace {

// Words as a person types them into sh: plain words as they are, others single-quoted; none
// when a word cannot be carried.
std::optional<std::string> typed_command_line(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        // An empty word is not plain, so it gets quoted instead of vanishing from the line. The
        // cast is needed because isalnum is undefined for negative char values.
        const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) ||
                   std::string_view("-_=./:@,+%").find(c) != std::string_view::npos;
        });
        auto quoted = plain ? std::optional<std::string>(word)
                            : platform::quote_shell_argument(platform::ShellKind::PosixSh, word);
        // One word that cannot be quoted drops the whole line, as a command with a word left out
        // would do something else.
        if (!quoted) return std::nullopt;
        if (!line.empty()) line += ' ';
        line += *quoted;
    }
    return line;
}

} // namespace

std::optional<Json> provider_terminal_obstacle(const clients::ToolFacts& tool, const clients::ProviderLaunch& launch,
                                               const services::launch::ProviderTerminalRequest& request) {
    const std::string name(tool.tool_display_name());
    const std::filesystem::path program(core::text::path_from_text(launch.program));
    // An absolute path is checked directly; anything else is searched for on the tools' PATH.
    const bool found = program.is_absolute() ? is_runnable_file(program)
                                             : find_program_on_path(launch.program, tool_process_path()).has_value();
    if (!found)
        return Json{{"message", fmt::format("未找到 {}（{}）：请先在应用页安装它", name, launch.program)},
                    {"reason", "toolMissing"},
                    {"tool", name}};
    const auto blocked = platform::terminal_window_obstacle();
    if (!blocked) return std::nullopt;
    // Only the file name is kept, so "/opt/x/tool" is shown as "tool".
    std::vector<std::string> words{core::text::path_to_utf8(program.filename())};
    if (request.skip_approvals)
        if (auto flag = tool.skip_approvals_flag()) words.emplace_back(*flag);
    words.insert(words.end(), request.extra_args.begin(), request.extra_args.end());
    std::string command;
    // If the words cannot be written as a line, the command stays empty and the obstacle is still
    // reported.
    if (auto line = typed_command_line(words)) {
        if (request.cwd) {
            auto dir = typed_command_line({core::text::path_to_utf8(*request.cwd)});
            // With the folder "/srv/app" and the word "tool" the result is "cd /srv/app && tool",
            // where the tool starts only if the folder could be entered.
            if (dir) command = "cd " + *dir + " && ";
        }
        command += *line;
    }
    const bool no_display = *blocked == platform::TerminalWindowObstacle::NoDisplay;
    return Json{{"message", std::string(platform::terminal_window_obstacle_text(*blocked))},
                {"reason", no_display ? "noDisplay" : "noTerminal"},
                {"tool", name},
                {"command", command}};
}

} // namespace quvix::services::tools
