#include "platform/fs.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/process.h"
#include "platform/stand_in.h"
#include "platform/windows/win_text.h"

#include <winioctl.h>

namespace quvix::platform {
namespace {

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

std::expected<void, ReplaceFailure> replace_or_rename(const std::filesystem::path& source,
                                                      const std::filesystem::path& target, bool rename_only) {
    if (!rename_only) {
        if (::ReplaceFileW(target.c_str(), source.c_str(), nullptr, 0, nullptr, nullptr)) {
            detail::note_fs(FsEvent{FsEvent::Kind::rename, source, target, std::nullopt});
            return {};
        }
        const DWORD err = ::GetLastError();
        // A new file has nothing to replace, and some file systems cannot replace at all:
        // the rename does it. Any other refusal of the replace call stands.
        if (err != ERROR_NOT_SUPPORTED && err != ERROR_FILE_NOT_FOUND)
            return std::unexpected(ReplaceFailure{win::os_error(err), false});
    }
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        IoError error = win::last_os_error();
        const bool retry = rename_refusal_is_transient(error);
        return std::unexpected(ReplaceFailure{std::move(error), retry});
    }
    detail::note_fs(FsEvent{FsEvent::Kind::rename, source, target, std::nullopt});
    return {};
}

bool rename_refusal_is_transient(const IoError& error) {
    return error.code == ERROR_ACCESS_DENIED || error.code == ERROR_ALREADY_EXISTS || error.code == ERROR_FILE_EXISTS;
}

Result<void> sync_file(const std::filesystem::path& path) {
    // FlushFileBuffers needs write access to the handle.
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return os_failure(path);
    if (!::FlushFileBuffers(file.get())) return os_failure(path);
    detail::note_fs(FsEvent{FsEvent::Kind::sync_file, path, {}, std::nullopt});
    return ok();
}

// MOVEFILE_WRITE_THROUGH already makes the rename durable; directories need no flush.
Result<void> sync_dir(const std::filesystem::path& dir) {
    if (auto fault = detail::dir_sync_fault(dir))
        return app_error_io(win::from_wide_lossy(dir.native()), IoError::from_errno(*fault));
    detail::note_fs(FsEvent{FsEvent::Kind::sync_dir, dir, {}, std::nullopt});
    return ok();
}

Result<void> take_owner_of(const std::filesystem::path&, const std::filesystem::path&) { return ok(); }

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

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    std::wstring wide_mode;
    for (const char* c = mode; *c; ++c) wide_mode += static_cast<wchar_t>(*c);
    return ::_wfopen(path.c_str(), wide_mode.c_str());
}

std::expected<std::FILE*, IoError> create_c_file(const std::filesystem::path& path) {
    // What the C runtime's "wb" opens, shared for reading and writing as it shares.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win::last_os_error());
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        const int err = errno;
        ::CloseHandle(handle);
        return std::unexpected(IoError::from_errno(err));
    }
    // The descriptor owns the handle from here on, and the stream the descriptor.
    std::FILE* stream = ::_fdopen(fd, "wb");
    if (!stream) {
        const int err = errno;
        ::_close(fd);
        return std::unexpected(IoError::from_errno(err));
    }
    return stream;
}

std::expected<void, IoError> write_c_file(std::FILE* file, std::string_view bytes) {
    // Whatever the stream holds goes first, so that the bytes land in their order.
    if (std::fflush(file) != 0) return std::unexpected(IoError::from_errno(errno));
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(IoError::from_errno(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data() + done, chunk, &written, nullptr))
            return std::unexpected(win::last_os_error());
        done += written;
    }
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

namespace {

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

// The reparse data of a symbolic link or a mount point (junction), as the system returns it.
struct LinkReparseData {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
};

std::optional<DWORD> reparse_tag_of(const std::filesystem::path& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    ::FindClose(find);
    return data.dwReserved0;
}

} // namespace

std::expected<void, IoError> create_directory_link(const std::filesystem::path& target,
                                                   const std::filesystem::path& link) {
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                              SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return {};
    if (::GetLastError() != ERROR_INVALID_PARAMETER) return std::unexpected(win::last_os_error());
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) return {};
    return std::unexpected(win::last_os_error());
}

bool is_directory_link(const std::filesystem::path& path) {
    if (detail::is_fake_junction(path)) return true;
    if (auto tag = reparse_tag_of(path)) return IsReparseTagNameSurrogate(*tag);
    // Where the file system reports no reparse data for a link (compatibility layers), the
    // library's own view of the entry decides.
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

Result<void> remove_directory_link(const std::filesystem::path& path) {
    if (auto removed = detail::remove_fake_junction(path)) {
        if (*removed) return app_error_io(win::from_wide_lossy(path.native()), IoError::from_error_code(*removed));
        detail::note_fs(FsEvent{FsEvent::Kind::remove, path, {}, std::nullopt});
        return ok();
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return ok();
        return os_failure(path);
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return app_error_io(win::from_wide_lossy(path.native()), win::os_error(ERROR_NOT_A_REPARSE_POINT));
    // RemoveDirectory on a junction or directory link removes the reparse point alone.
    const BOOL removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    if (!removed) return os_failure(path);
    detail::note_fs(FsEvent{FsEvent::Kind::remove, path, {}, std::nullopt});
    return ok();
}

namespace {

std::expected<std::wstring, IoError> final_name_of(const std::filesystem::path& path) {
    // No access asked for: naming the file needs none, and a file another program holds open
    // for writing is named all the same. Backup semantics let a folder be opened too.
    win::Handle handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return std::unexpected(win::last_os_error());
    std::wstring name(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle.get(), name.data(), static_cast<DWORD>(name.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::unexpected(win::last_os_error());
        // Too small: the answer is the size needed, the terminating null included.
        if (length >= name.size()) {
            name.assign(length + 1, L'\0');
            continue;
        }
        name.resize(length);
        return name;
    }
    // The name kept growing between the asks: the file is being renamed over and over.
    return std::unexpected(win::os_error(ERROR_INSUFFICIENT_BUFFER));
}

} // namespace

std::optional<std::filesystem::path> final_path_of(const std::filesystem::path& path) {
    auto named = final_name_of(path);
    if (!named) return std::nullopt;
    return std::filesystem::path(std::move(*named));
}

std::expected<std::filesystem::path, IoError> final_path_or_error(const std::filesystem::path& path) {
    auto named = final_name_of(path);
    if (!named) return std::unexpected(std::move(named).error());
    return std::filesystem::path(std::move(*named));
}

std::expected<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path) {
    auto named = final_name_of(path);
    if (!named) return std::unexpected(std::move(named).error());
    std::wstring& name = *named;
    // The standard library's calls do not take the verbatim prefix the system answers with.
    if (name.starts_with(LR"(\\?\UNC\)"))
        name = LR"(\\)" + name.substr(8);
    else if (name.starts_with(LR"(\\?\)"))
        name = name.substr(4);
    return std::filesystem::path(std::move(name));
}

std::filesystem::path canonical_path(const std::filesystem::path& path, std::error_code& ec) {
    auto named = canonical_path(path);
    if (!named) {
        ec.assign(named.error().code ? named.error().code : ERROR_GEN_FAILURE, std::system_category());
        return {};
    }
    ec.clear();
    return std::move(*named);
}

std::filesystem::path weakly_canonical_path(const std::filesystem::path& path, std::error_code& ec) {
    std::filesystem::path head = std::filesystem::absolute(path, ec);
    if (ec) return {};
    std::filesystem::path tail;
    for (;;) {
        std::error_code probe;
        std::filesystem::path named = canonical_path(head, probe);
        if (!probe) {
            ec.clear();
            return tail.empty() ? named : (named / tail).lexically_normal();
        }
        // Only a missing part moves the search up; any other failure (a folder that cannot be
        // opened) is the answer, as a guess past it could name a place a link leads out to.
        const int code = probe.value();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            ec = probe;
            return {};
        }
        if (!head.has_relative_path()) {
            ec.clear();
            return (tail.empty() ? head : head / tail).lexically_normal();
        }
        if (!head.filename().empty()) tail = tail.empty() ? head.filename() : head.filename() / tail;
        head = head.parent_path();
    }
}

std::filesystem::file_status entry_status(const std::filesystem::path& path, std::error_code& ec) {
    if (detail::is_fake_junction(path)) {
        ec.clear();
        return std::filesystem::file_status(std::filesystem::file_type::symlink, std::filesystem::perms::all);
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A reparse point whose kind cannot be read (no tag, or the reserved tag 0 that Wine
        // gives a link made on the host side) counts as a link: it is then left alone, never
        // walked into. Another kind (a cloud placeholder, a deduplicated file) is its own entry.
        const auto tag = reparse_tag_of(path);
        if (!tag || *tag == 0 || IsReparseTagNameSurrogate(*tag)) {
            ec.clear();
            return std::filesystem::file_status(std::filesystem::file_type::symlink, std::filesystem::perms::all);
        }
    }
    // Not a link: the library's view of the entry is its own type.
    return std::filesystem::symlink_status(path, ec);
}

std::expected<std::filesystem::path, IoError> read_directory_link(const std::filesystem::path& path) {
    win::Handle handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                     nullptr));
    if (!handle) {
        IoError opened = win::last_os_error();
        std::error_code ec;
        auto target = std::filesystem::read_symlink(path, ec);
        if (!ec) return target;
        return std::unexpected(opened);
    }
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD returned = 0;
    if (!::DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &returned, nullptr))
        return std::unexpected(win::last_os_error());
    if (returned < sizeof(LinkReparseData)) return std::unexpected(win::os_error(ERROR_NOT_A_REPARSE_POINT));
    LinkReparseData head;
    std::memcpy(&head, buffer.data(), sizeof(head));
    // A symbolic link carries a flags word before its path buffer; a junction does not.
    std::size_t path_buffer = sizeof(LinkReparseData);
    if (head.tag == IO_REPARSE_TAG_SYMLINK)
        path_buffer += sizeof(ULONG);
    else if (head.tag != IO_REPARSE_TAG_MOUNT_POINT)
        return std::unexpected(win::os_error(ERROR_NOT_A_REPARSE_POINT));
    // The printable name is the target as the user wrote it; the substitute name may carry the
    // \??\ prefix of the object manager.
    USHORT offset = head.print_length ? head.print_offset : head.substitute_offset;
    USHORT length = head.print_length ? head.print_length : head.substitute_length;
    if (path_buffer + offset + length > returned) return std::unexpected(win::os_error(ERROR_INVALID_DATA));
    std::wstring target(length / sizeof(wchar_t), L'\0');
    std::memcpy(target.data(), buffer.data() + path_buffer + offset, length);
    if (!head.print_length && target.starts_with(L"\\??\\")) target.erase(0, 4);
    return std::filesystem::path(target);
}

} // namespace quvix::platform
