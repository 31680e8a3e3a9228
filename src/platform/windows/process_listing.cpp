#include "platform/process_listing.h"

#include <limits>

#include <fmt/format.h>

// libstdc++ for MinGW already defines NOMINMAX (as 1); a second, different definition warns.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quvix::platform {
namespace {

// Named by full path so a program of the same name elsewhere on PATH is never the one run.
std::filesystem::path system_tool(const wchar_t* name) {
    wchar_t system_dir[MAX_PATH];
    UINT len = ::GetSystemDirectoryW(system_dir, MAX_PATH);
    return std::filesystem::path(std::wstring(system_dir, len)) / name;
}

Result<ProcessOutput> run_quiet(std::filesystem::path program, std::vector<std::string> args) {
    SpawnOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    options.max_output_bytes = std::numeric_limits<std::size_t>::max();
    return run_process(options);
}

} // namespace

Result<std::vector<ListedProcess>> list_processes_by_image(std::string_view stem) {
    auto run =
        run_quiet(system_tool(L"tasklist.exe"), {"/FO", "CSV", "/NH", "/FI", fmt::format("IMAGENAME eq {}.exe", stem)});
    if (!run) return AppError::message(fmt::format("启动 tasklist 失败: {}", run.error().display()));
    if (!run->success()) return AppError::message(describe_command_failure("tasklist", *run));
    return parse_tasklist_csv(run->stdout_data);
}

Result<void> force_kill_process_tree(const ListedProcess& process) {
    auto run = run_quiet(system_tool(L"taskkill.exe"), {"/PID", std::to_string(process.pid), "/F", "/T"});
    if (!run) return AppError::message(fmt::format("终止 PID {} 失败: {}", process.pid, run.error().display()));
    if (!run->success())
        return AppError::message(fmt::format("终止 {} (PID {}) 失败: {}", process.name, process.pid,
                                             describe_command_failure("taskkill", *run)));
    return {};
}

} // namespace quvix::platform
