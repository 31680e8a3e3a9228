#include "platform/fs.h"

#include <algorithm>

#include "platform/fake/recording_fs.h"
#include "platform/process.h"
#include "platform/windows/win_text.h"

namespace quvix::platform {
namespace {
using testing::FsEvent;

AppError os_failure(const std::filesystem::path& path) {
    return app_error_io(win::from_wide_lossy(path.native()), win::last_os_error());
}
} // namespace

Result<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return os_failure(target);
    detail::note_fs(FsEvent{FsEvent::Kind::rename, source, target, std::nullopt});
    return ok();
}

Result<void> sync_file(const std::filesystem::path& path) {
    // FlushFileBuffers needs write access to the handle.
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return os_failure(path);
    if (!::FlushFileBuffers(file.get()))
        return os_failure(path);
    detail::note_fs(FsEvent{FsEvent::Kind::sync_file, path, {}, std::nullopt});
    return ok();
}

// MOVEFILE_WRITE_THROUGH already makes the rename durable; directories need no flush.
Result<void> sync_dir(const std::filesystem::path& dir) {
    detail::note_fs(FsEvent{FsEvent::Kind::sync_dir, dir, {}, std::nullopt});
    return ok();
}

// Files under the user's profile inherit an ACL that only the user (and administrators) can
// read, so the permission bits have no meaning here; CREATE_NEW refuses an existing file.
std::expected<void, IoError> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                            std::optional<std::filesystem::perms> perms) {
    win::Handle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(win::last_os_error());
    auto fail = [&]() -> std::expected<void, IoError> {
        IoError err = win::last_os_error();
        file.reset();
        ::DeleteFileW(path.c_str());
        return std::unexpected(err);
    };
    detail::note_fs(FsEvent{FsEvent::Kind::write, path, {}, perms});
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) return fail();
        done += written;
    }
    if (!::FlushFileBuffers(file.get())) return fail();
    detail::note_fs(FsEvent{FsEvent::Kind::sync_file, path, {}, std::nullopt});
    return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(path.c_str())) {
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return ok();
        return os_failure(path);
    }
    detail::note_fs(FsEvent{FsEvent::Kind::remove, path, {}, std::nullopt});
    return ok();
}

// Files under the user's profile inherit an ACL that only the user (and administrators)
// can read; nothing to tighten.
Result<void> restrict_to_owner(const std::filesystem::path&) { return ok(); }

std::optional<Result<void>> create_directory_junction(const std::filesystem::path& target,
                                                      const std::filesystem::path& link) {
    SpawnOptions options;
    options.program = "cmd";
    options.args = {"/C", "mklink", "/J", win::from_wide_lossy(link.native()), win::from_wide_lossy(target.native())};
    auto run = run_process(options);
    const std::string link_text = win::from_wide_lossy(link.native());
    if (!run) return Result<void>(AppError::io(link_text, IoError::custom(run.error().display())));
    if (!run->success()) return Result<void>(AppError::message("无法创建目录链接: " + link_text));
    return Result<void>(ok());
}

// A folder under the user's profile inherits an ACL that only the user (and administrators)
// can open; creating it is all there is to do.
Result<void> make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return app_error_io(win::from_wide_lossy(dir.native()), IoError::from_error_code(ec));
    if (!std::filesystem::is_directory(dir, ec))
        return app_error_io(win::from_wide_lossy(dir.native()), win::os_error(ERROR_DIRECTORY));
    return ok();
}

} // namespace quvix::platform
