#include "platform/terminal.h"
#include "platform/windows/console_start_line.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/platform_error.h"
#include "platform/windows/win_text.h"

namespace quvix::platform {

namespace {

// One argument as the C runtime's command-line parser reads it back (cmd's `start` hands the
// rest of its line to the program it starts the same way).
void append_quoted_argument(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool same_environment_name(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring environment_entry_name(std::wstring_view entry) {
    // Entries such as "=C:=C:\dir" start with '=': the name runs to the second '='.
    return std::wstring(entry.substr(0, entry.find(L'=', 1)));
}

// This process's environment with `extra` added or replacing entries of the same name, as the
// sorted block CreateProcess takes.
std::wstring console_environment_block(const ConsoleEnv& extra) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            std::wstring entry(p);
            const std::wstring name = environment_entry_name(entry);
            bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& e) {
                return same_environment_name(win::to_wide(e.first), name);
            });
            if (!replaced) entries.push_back(std::move(entry));
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : extra) entries.push_back(win::to_wide(name) + L"=" + win::to_wide(value));
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring out;
    for (const auto& e : entries) {
        out += e;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

std::wstring command_interpreter_path() {
    wchar_t buffer[MAX_PATH];
    DWORD n = ::GetEnvironmentVariableW(L"ComSpec", buffer, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n);
    return L"C:\\Windows\\System32\\cmd.exe";
}

} // namespace

std::wstring console_start_line(const std::vector<std::string>& program_and_args) {
    // No window title before the program: the programs started here are bare names that are
    // never quoted, so `start` takes the first of them for the program itself.
    std::wstring line = L"cmd /C start";
    for (const auto& arg : program_and_args) {
        line += L' ';
        append_quoted_argument(line, win::to_wide(arg));
    }
    return line;
}

// Not through the process wrapper: its children live in a job that ends with the wrapper's
// handle, and the terminal `start` opens must outlive this call.
Result<void> detail::os_start_in_new_console(const std::vector<std::string>& program_and_args, std::string_view label,
                                             const ConsoleEnv& extra_env) {
    std::wstring line = console_start_line(program_and_args);
    std::wstring env = console_environment_block(extra_env);
    const std::wstring application = command_interpreter_path();
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi))
        return AppError::message(fmt::format("启动 {} 失败: {}", label, win::last_os_error().text()));
    win::Handle process(pi.hProcess);
    win::Handle thread(pi.hThread);
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code))
        return AppError::message(fmt::format("启动 {} 失败: {}", label, win::last_os_error().text()));
    if (code != 0) return AppError::message(fmt::format("{} 启动失败 (exit code: {})", label, code));
    return ok();
}

std::optional<TerminalWindowObstacle> terminal_window_obstacle() { return std::nullopt; }

Result<void> open_in_terminal_window(const std::vector<std::string>&, const ConsoleEnv&) {
    return not_supported("Opening a POSIX terminal window");
}

} // namespace quvix::platform
