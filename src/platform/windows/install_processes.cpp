#include "platform/install_processes.h"

#include <algorithm>
#include <cwctype>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "platform/install_processes_detail.h"
#include "platform/windows/win_text.h"

#include <tlhelp32.h>

namespace quvix::platform {
namespace {

auto install_process_log() { return core::log::log_target("codex_win_engine::windows_process::imp"); }

// The longest path Windows has, in UTF-16 units.
constexpr DWORD kImagePathUnits = 32768;

class WindowsInstallProcess final : public detail::HeldInstallProcess {
  public:
    WindowsInstallProcess(win::Handle handle, DWORD pid, bool can_terminate)
        : m_handle(std::move(handle)), m_pid(pid), m_can_terminate(can_terminate) {}
    std::uint32_t pid() const override { return m_pid; }
    bool running() const override {
        // Only a signalled handle proves the exit: a failed or odd wait counts as running.
        const DWORD status = ::WaitForSingleObject(m_handle.get(), 0);
        if (status == WAIT_OBJECT_0) return false;
        if (status == WAIT_TIMEOUT) return true;
        if (status == WAIT_FAILED)
            install_process_log()->warn("wait for managed install process failed pid={}", m_pid);
        else
            install_process_log()->warn("wait for managed install process returned unexpected status pid={} status={}",
                                        m_pid, status);
        return true;
    }
    std::optional<std::string> force_close() override {
        if (!m_can_terminate)
            return fmt::format("managed install process cannot be force-closed without PROCESS_TERMINATE access pid={}",
                               m_pid);
        if (::TerminateProcess(m_handle.get(), 1)) return std::nullopt;
        return fmt::format("force-close managed install process failed pid={} error={}", m_pid,
                           win::last_os_error().text());
    }

  private:
    win::Handle m_handle;
    DWORD m_pid;
    bool m_can_terminate;
};

std::optional<std::wstring> process_image_path(HANDLE process) {
    std::wstring buffer(kImagePathUnits, L'\0');
    DWORD size = kImagePathUnits;
    if (!::QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return std::nullopt;
    buffer.resize(size);
    return buffer;
}

AppError snapshot_error(std::string_view step) {
    return AppError::message(fmt::format("{}: {}", step, win::last_os_error().text()));
}

BOOL CALLBACK post_close_to_process_window(HWND window, LPARAM param) {
    const DWORD target = static_cast<DWORD>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // Posted, never sent: a hung window cannot hold the caller.
    if (owner == target) ::PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

} // namespace

std::string normalize_process_path(const std::filesystem::path& path) {
    // The system's own name (links and short names resolved, verbatim prefix removed below):
    // the library's canonical form here follows no link and keeps a short name, so one folder
    // could read as two.
    const std::filesystem::path resolved = final_path_of(path).value_or(path);
    std::string text = win::from_wide_lossy(resolved.native());
    std::replace(text.begin(), text.end(), '/', '\\');
    // The full Unicode mapping: the system's own per-unit mapping leaves characters outside
    // the basic plane, and those that lower-case to two, as they are.
    text = core::text::to_lower(text);
    if (text.starts_with("\\\\?\\unc\\"))
        text = "\\\\" + text.substr(8);
    else if (text.starts_with("\\\\?\\"))
        text = text.substr(4);
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return text;
}

bool is_path_under_directory(const std::filesystem::path& image, const std::filesystem::path& dir) {
    const std::string a = normalize_process_path(image);
    const std::string b = normalize_process_path(dir);
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    return a.size() > b.size() && a.starts_with(b) && a[b.size()] == '\\';
}

namespace detail {

Result<HeldInstallProcesses> hold_install_processes(const std::filesystem::path& dir) {
    win::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return snapshot_error("create process snapshot");
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    HeldInstallProcesses held;
    if (!::Process32FirstW(snapshot.get(), &entry)) {
        if (::GetLastError() == ERROR_NO_MORE_FILES) return held;
        return snapshot_error("read first process snapshot entry");
    }
    const DWORD self = ::GetCurrentProcessId();
    for (;;) {
        if (entry.th32ProcessID != self) {
            win::Handle process(
                ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
            if (process) {
                auto image = process_image_path(process.get());
                if (image && is_path_under_directory(std::filesystem::path(*image), dir)) {
                    install_process_log()->info("managed install process discovered pid={} image={}",
                                                entry.th32ProcessID, win::from_wide_lossy(*image));
                    win::Handle stronger(
                        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                                      entry.th32ProcessID));
                    const bool can_terminate = static_cast<bool>(stronger);
                    held.push_back(std::make_unique<WindowsInstallProcess>(
                        can_terminate ? std::move(stronger) : std::move(process), entry.th32ProcessID, can_terminate));
                }
            }
        }
        if (!::Process32NextW(snapshot.get(), &entry)) {
            if (::GetLastError() == ERROR_NO_MORE_FILES) break;
            // The handles collected so far close with `held`.
            return snapshot_error("read next process snapshot entry");
        }
    }
    return held;
}

void request_close(const HeldInstallProcesses& processes) {
    // Each process is asked whether it still runs once, then its windows are looked for: a
    // wait that fails is one warning for the process, not one for each of its windows.
    for (const auto& p : processes)
        if (p->running()) ::EnumWindows(post_close_to_process_window, static_cast<LPARAM>(p->pid()));
}

} // namespace detail
} // namespace quvix::platform
