#pragma once
// The file operations of the portable install and uninstall: a rename and a tree deletion
// retried while the system reports the path locked, a directory copy, a tree's size, and
// the rules that find the application's entry executable. No walk here follows a link or
// a junction, and a deletion removes a link itself, never what it points to.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "services/desktop_app_manager/win_engine/engine_error.h"

namespace quvix::services::desktop_app_manager::win_engine {

// The waits after failed attempts 1 to 8; a ninth failure is final.
inline constexpr int kPortableRetryDelaysMs[] = {50, 100, 200, 400, 800, 1600, 2500, 5000};

// What the retried operations do and how they wait; tests replace them.
struct PortableFsSeams {
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
    std::function<std::error_code(const std::filesystem::path&)> remove_tree;
    std::function<void(std::chrono::milliseconds)> sleep;
};
// The system's rename, the link-safe tree deletion below and a real sleep.
PortableFsSeams default_portable_fs_seams();

// Windows: access denied, sharing or lock violation (5, 32, 33) and nothing else; on POSIX
// systems, which have no such codes: permission denied, busy.
bool is_retryable_fs_error(const std::error_code& error);

std::error_code retry_portable_move_operation(std::string_view operation, const std::filesystem::path& source,
                                              const std::filesystem::path& destination,
                                              const PortableFsSeams& seams = default_portable_fs_seams());
std::error_code retry_portable_path_operation(std::string_view operation, const std::filesystem::path& path,
                                              const PortableFsSeams& seams = default_portable_fs_seams());

// Deletes the tree at `path`. A link or junction met on the way (the root included) is
// deleted itself; nothing behind it is touched. A missing path is success.
std::error_code remove_tree_without_following_links(const std::filesystem::path& path);

// Copies files and directories; links and junctions are skipped.
EngineResult<void> copy_directory_tree(const std::filesystem::path& source, const std::filesystem::path& destination);
std::uint64_t directory_size_kib(const std::filesystem::path& path);
// "ChatGPT.exe" anywhere in the tree first, then "Codex.exe".
EngineResult<std::optional<std::filesystem::path>> search_entry_executable(const std::filesystem::path& dir);
std::optional<std::filesystem::path> find_portable_entry_executable(const std::filesystem::path& install_root);

// "<step>: <system error text>" in the Io case.
WinEngineError io_step_error(std::string_view step, const std::error_code& error);

} // namespace quvix::services::desktop_app_manager::win_engine
