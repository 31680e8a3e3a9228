#include "platform/terminal.h"
#include "core/text/shell_quote.h"

#include <mutex>

#include <fmt/format.h>

namespace quvix::platform {

detail::ConsoleStartHookCell& detail::console_start_hook() {
    static ConsoleStartHookCell cell;
    return cell;
}

namespace {
detail::ConsoleStartHook current_console_hook() {
    auto& cell = detail::console_start_hook();
    std::lock_guard lock(cell.mutex);
    return cell.hook;
}
} // namespace

namespace {

bool term_is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

} // namespace

std::optional<std::string> quote_shell_argument(ShellKind shell, std::string_view arg) {
    if (arg.find('\0') != std::string_view::npos) return std::nullopt;
    std::string out;
    switch (shell) {
    case ShellKind::CmdScript:
        // Inside double quotes cmd takes & | < > ^ ( ) literally; only "%" still expands in a
        // batch file (doubled, it is one "%"), and "!" does not while delayed expansion is off.
        // A double quote would end the quoting and a line break the line: neither has a form.
        out.push_back('"');
        for (char c : arg) {
            if (c == '"' || term_is_control(static_cast<unsigned char>(c))) return std::nullopt;
            out.push_back(c);
            if (c == '%') out.push_back('%');
        }
        out.push_back('"');
        return out;
    case ShellKind::PowerShell:
        return core::text::powershell_single_quote(arg);
    case ShellKind::PosixSh:
        return core::text::shell_single_quote(arg);
    }
    return std::nullopt;
}

Result<std::string> shell_command_line(ShellKind shell, const std::vector<std::string>& program_and_args) {
    if (program_and_args.empty() || program_and_args.front().empty())
        return AppError::message("No program to run in the terminal");
    std::string line = shell == ShellKind::PowerShell ? "& " : "";
    for (std::size_t i = 0; i < program_and_args.size(); ++i) {
        auto quoted = quote_shell_argument(shell, program_and_args[i]);
        if (!quoted) return AppError::message(fmt::format("Cannot pass {:?} to the terminal", program_and_args[i]));
        if (i > 0) line.push_back(' ');
        line += *quoted;
    }
    return line;
}

Result<void> start_in_new_console(const std::vector<std::string>& program_and_args, std::string_view label,
                                  const ConsoleEnv& extra_env) {
    if (auto hook = current_console_hook()) return hook(program_and_args, label, extra_env);
    return detail::os_start_in_new_console(program_and_args, label, extra_env);
}

} // namespace quvix::platform
