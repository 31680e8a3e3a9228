#include "platform/terminal.h"

#include <mutex>

#include <fmt/format.h>

namespace quvix::platform {

namespace {
std::mutex g_console_hook_mutex;
testing::ConsoleStartHook g_console_hook;

testing::ConsoleStartHook current_console_hook() {
    std::lock_guard lock(g_console_hook_mutex);
    return g_console_hook;
}
} // namespace

namespace {

bool term_is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// PowerShell reads the typographic single quotes as quotes too: each is doubled like "'".
bool term_powershell_quote_at(std::string_view text, std::size_t i, std::size_t& width) {
    if (text[i] == '\'') {
        width = 1;
        return true;
    }
    // U+2018..U+201B: E2 80 98..9B.
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto third = static_cast<unsigned char>(text[i + 2]);
        if (third >= 0x98 && third <= 0x9B) {
            width = 3;
            return true;
        }
    }
    return false;
}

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
        // Nothing expands between single quotes; a quote is written twice.
        out.push_back('\'');
        for (std::size_t i = 0; i < arg.size();) {
            std::size_t width = 1;
            if (term_powershell_quote_at(arg, i, width)) {
                out.append(arg.substr(i, width));
                out.append(arg.substr(i, width));
            } else {
                out.push_back(arg[i]);
            }
            i += width;
        }
        out.push_back('\'');
        return out;
    case ShellKind::PosixSh:
        // Nothing expands between single quotes; a quote closes them, is escaped, reopens.
        out.push_back('\'');
        for (char c : arg) {
            if (c == '\'')
                out += "'\\''";
            else
                out.push_back(c);
        }
        out.push_back('\'');
        return out;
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

void testing::set_console_start_hook(ConsoleStartHook hook) {
    std::lock_guard lock(g_console_hook_mutex);
    g_console_hook = std::move(hook);
}

Result<void> start_in_new_console(const std::vector<std::string>& program_and_args, std::string_view label,
                                  const ConsoleEnv& extra_env) {
    if (auto hook = current_console_hook()) return hook(program_and_args, label, extra_env);
    return detail::os_start_in_new_console(program_and_args, label, extra_env);
}

} // namespace quvix::platform
