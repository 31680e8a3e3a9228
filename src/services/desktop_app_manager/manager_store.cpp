#include "services/desktop_app_manager/manager_store.h"

#include <atomic>
#include <mutex>
#include <random>
#include <variant>

#include "config/atomic_write.h"
#include "core/error.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "platform/current_process.h"
#include "platform/file_lock.h"
#include "platform/fs.h"

namespace quvix::services::desktop_app_manager {

detail::ManagerReplaceFault& detail::manager_replace_fault() {
    static ManagerReplaceFault fault;
    return fault;
}

namespace {

std::mutex& manager_write_lock() {
    static std::mutex lock;
    return lock;
}
std::atomic<std::uint64_t> g_manager_write_counter{0};

bool path_present(const std::filesystem::path& path) {
    std::error_code ec;
    return platform::entry_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

ManagerError io_failure(const std::error_code& ec) {
    return ManagerError::internal(IoError::from_error_code(ec).text());
}

// The system's error of the final rename, without the path around it.
ManagerError replace_failure(const AppError& error) {
    if (const auto* io = std::get_if<IoError>(&error.cause())) return ManagerError::internal(io->text());
    return ManagerError::internal(error.display());
}

// Files only: a folder that stands where a backup or temporary file would go is not the
// writer's to take away, and the rename onto it then fails with the system's reason.
void remove_quietly(const std::filesystem::path& path) { (void)platform::remove_file(path); }

Result<void> final_rename(const std::filesystem::path& temp, const std::filesystem::path& target) {
    {
        auto& fault = detail::manager_replace_fault();
        std::lock_guard lock(fault.mutex);
        if (fault.error != 0 && fault.target.lexically_normal() == target.lexically_normal())
            return AppError::io(core::text::path_to_text(target), IoError::from_errno(fault.error));
    }
    return platform::replace_file(temp, target);
}

} // namespace

bool backup_file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    auto st = std::filesystem::status(backup_path_of(path), ec);
    return !ec && st.type() != std::filesystem::file_type::not_found;
}

std::string json_writer_text(const AppError& error) {
    if (const auto* cause = std::get_if<JsonError>(&error.cause())) return cause->text();
    return error.display();
}

ManagerResult<void> atomic_write_with_backup(const std::filesystem::path& target, std::string_view bytes) {
    std::lock_guard lock(manager_write_lock());
    if (!target.has_parent_path()) return std::unexpected(ManagerError::internal("atomic path has no parent"));
    const auto parent = target.parent_path();
    // The system's own refusal: a file where a folder should be is "File exists", not the
    // library's "Not a directory".
    if (auto made = platform::create_directory_tree(parent)) return std::unexpected(io_failure(made));
    const auto n = g_manager_write_counter.fetch_add(1);
    const auto temp =
        with_added_extension(target, "tmp-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(n));
    remove_quietly(temp);
    // Written, flushed and closed in one call; the commit below renames it and syncs the folder.
    if (auto written = platform::write_new_file(temp, bytes, std::nullopt); !written) {
        remove_quietly(temp);
        return std::unexpected(ManagerError::internal(written.error().text()));
    }
    const auto backup = backup_path_of(target);
    // A previous version is one whose content can be read: a link that leads nowhere has none
    // to keep, and is replaced like a missing file.
    std::error_code exists_ec;
    const bool had_target = std::filesystem::exists(target, exists_ec);
    if (had_target) {
        remove_quietly(backup);
        // The system's own code, which on Windows tells a file held open by another program.
        if (auto moved = platform::rename_path(target, backup); moved && path_present(target)) {
            remove_quietly(temp);
            return std::unexpected(io_failure(moved));
        }
    }
    // One rename with replacement (MoveFileEx on Windows), the writer's own: a refusal is final.
    auto replaced = final_rename(temp, target);
    if (!replaced) {
        if (!path_present(target) && path_present(backup)) (void)platform::rename_path(backup, target);
        remove_quietly(temp);
        return std::unexpected(replace_failure(replaced.error()));
    }
    // The new name survives a power loss once its folder is flushed; a folder that cannot be
    // flushed only weakens that, the write itself is done.
    (void)platform::sync_dir(parent);
    return {};
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = config::read_file_bounded(path, kMaxManagerFileBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<Json> read_json_file(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    auto parsed = parse_json(*text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

ManagerResult<std::uint64_t> available_disk_space(const std::filesystem::path& path) {
    std::filesystem::path probe = path;
    std::error_code ec;
    while (true) {
        auto st = platform::entry_status(probe, ec);
        if (!ec && st.type() == std::filesystem::file_type::directory) break;
        if (!probe.has_parent_path() || probe.parent_path() == probe) break;
        probe = probe.parent_path();
    }
    auto bytes = platform::available_space(probe);
    if (!bytes) {
        // The system's own words, without the path and kind the platform layer puts around them.
        const auto* io = std::get_if<IoError>(&bytes.error().cause());
        return std::unexpected(
            ManagerError::internal("读取磁盘剩余空间失败: " + (io ? io->text() : bytes.error().display())));
    }
    return *bytes;
}

std::string manager_new_uuid() { return core::text::unique_uuid_v4(); }

} // namespace quvix::services::desktop_app_manager
