/*
 * Carries out file changes and path lookups with POSIX calls and std::filesystem. For a durable
 * replacement the pieces combine in order: write_new_file creates and syncs a new file,
 * replace_file or replace_or_rename renames it over the target, and sync_dir then syncs the folder
 * holding the name. Many of the changes report an FsEvent to detail::note_fs once their system
 * call has succeeded, and the detail hooks can also supply a directory sync fault or a fake
 * junction in place of the real thing.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/stand_in.h"

namespace quvix::platform {
namespace {

AppError os_error(const std::filesystem::path& path, int err) {
    return app_error_io(path.native(), IoError::from_errno(err));
}

// Opens the path just to sync it. `flags` also tells a folder from a file: O_DIRECTORY both makes
// the open refuse anything else and enables the tolerance below.
Result<void> fsync_path(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(path, errno);
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Taken before close, which may change errno; it is read only when rc is nonzero.
    int err = errno;
    ::close(fd);
    // Some file systems cannot sync a directory; that is no reason to fail the write.
    if (rc != 0 && !((flags & O_DIRECTORY) && (err == EINVAL || err == ENOTSUP))) return os_error(path, err);
    return ok();
}

} // namespace

// rename swaps the name in one step, so a reader of the target sees the old file or the new one.
// Both paths must be on the same file system, otherwise it fails with EXDEV and the source stays.
Result<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (::rename(source.c_str(), target.c_str()) != 0) return os_error(target, errno);
    detail::note_fs(FsEvent{FsEvent::Kind::rename, source, target, std::nullopt});
    return ok();
}

// Same rename as replace_file, but a failure also says whether trying again is worthwhile. The
// unnamed flag has no effect here.
std::expected<void, ReplaceFailure> replace_or_rename(const std::filesystem::path& source,
                                                      const std::filesystem::path& target, bool) {
    if (::rename(source.c_str(), target.c_str()) != 0) {
        IoError error = IoError::from_errno(errno);
        // Asked before the error is moved into the result on the next line.
        const bool retry = rename_refusal_is_transient(error);
        return std::unexpected(ReplaceFailure{std::move(error), retry});
    }
    detail::note_fs(FsEvent{FsEvent::Kind::rename, source, target, std::nullopt});
    return {};
}

bool rename_refusal_is_transient(const IoError& error) { return error.code == EACCES || error.code == EEXIST; }

Result<void> sync_file(const std::filesystem::path& path) {
    TRY_VOID(fsync_path(path, O_RDONLY));
    detail::note_fs(FsEvent{FsEvent::Kind::sync_file, path, {}, std::nullopt});
    return ok();
}

Result<void> sync_dir(const std::filesystem::path& dir) {
    // The parent_path of a bare name such as "a.txt" is empty, which open would refuse; it means
    // the current folder.
    std::filesystem::path target = dir.empty() ? std::filesystem::path(".") : dir;
    // An injected fault ends the call before the folder is opened, so neither a sync nor an event
    // happens.
    if (auto fault = detail::dir_sync_fault(target)) return os_error(target, *fault);
    TRY_VOID(fsync_path(target, O_RDONLY | O_DIRECTORY));
    detail::note_fs(FsEvent{FsEvent::Kind::sync_dir, target, {}, std::nullopt});
    return ok();
}

// The model is followed through links, while `path` is examined and changed as the entry itself,
// so a link there never passes the change on to its target.
Result<void> take_owner_of(const std::filesystem::path& path, const std::filesystem::path& model) {
    struct stat wanted {};
    struct stat made {};
    if (::stat(model.c_str(), &wanted) != 0) return os_error(model, errno);
    if (::lstat(path.c_str(), &made) != 0) return os_error(path, errno);
    if (made.st_uid == wanted.st_uid && made.st_gid == wanted.st_gid) return ok();
    // Root gives both back; any other user may still give back a group it belongs to.
    if (::lchown(path.c_str(), wanted.st_uid, wanted.st_gid) == 0) return ok();
    // EPERM is tolerated: the file then keeps its present owner, and ok is still returned. Other
    // errors are reported.
    if (errno != EPERM) return os_error(path, errno);
    // An owner of -1 means unchanged, so this second attempt asks for the group alone.
    if (made.st_gid != wanted.st_gid && ::lchown(path.c_str(), static_cast<uid_t>(-1), wanted.st_gid) != 0 &&
        errno != EPERM)
        return os_error(path, errno);
    return ok();
}

// Creates the file, writes all bytes and syncs them. O_EXCL makes an existing name, even a
// dangling link, fail with EEXIST, and that file is left untouched; failures after the open remove
// the new file again.
std::expected<void, IoError> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                            std::optional<std::filesystem::perms> perms) {
    // A file with chosen permissions starts owner-only, so nothing can open it before it
    // has them; a plain new file takes the default mode (0666 less the umask).
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perms ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    // `err` is passed by value, so the caller's errno is captured before close and unlink can
    // change it.
    auto fail = [&](int err) -> std::expected<void, IoError> {
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(IoError::from_errno(err));
    };
    // Read before fchmod, so the write event reports the mode the file was created with, for
    // example 0600, rather than the requested one.
    struct stat created {};
    if (::fstat(fd, &created) != 0) return fail(errno);
    // The umask cannot widen the mode, but an inherited ACL default could; set it plainly.
    if (perms && ::fchmod(fd, static_cast<mode_t>(*perms) & 07777) != 0) return fail(errno);
    detail::note_fs(
        FsEvent{FsEvent::Kind::write, path, {}, static_cast<std::filesystem::perms>(created.st_mode & 07777)});
    std::size_t done = 0;
    // write may take fewer bytes than offered, so each round continues after `done`. Empty input
    // skips the loop and still yields a synced empty file.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(errno);
    detail::note_fs(FsEvent{FsEvent::Kind::sync_file, path, {}, std::nullopt});
    // Does not go through `fail`, which would close the descriptor a second time; by then the
    // number could belong to another thread's file.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        return std::unexpected(IoError::from_errno(err));
    }
    return {};
}

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

// fwrite fills the stream's buffer, so success here does not mean the bytes have reached the file;
// a later flush or fclose can still fail.
std::expected<void, IoError> write_c_file(std::FILE* file, std::string_view bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

// Mode "wb" empties an existing file, unlike write_new_file, which refuses one.
std::expected<std::FILE*, IoError> create_c_file(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return std::unexpected(IoError::from_errno(errno));
    return file;
}

// A name already gone counts as success, but no remove event is noted for it.
Result<void> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return ok();
        return os_error(path, errno);
    }
    detail::note_fs(FsEvent{FsEvent::Kind::remove, path, {}, std::nullopt});
    return ok();
}

Result<void> restrict_to_owner(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) return os_error(path, errno);
    return ok();
}

// Missing parents get the default mode; only the last folder is made private.
Result<void> make_private_dir(const std::filesystem::path& dir) {
    if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return app_error_io(parent.native(), IoError::from_error_code(ec));
    }
    // mkdir's mode is narrowed by the umask, never widened, so a new folder is 0700 at once.
    if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return os_error(dir, errno);
    // mkdir also reports EEXIST for a file or a link, so the type is checked here. stat follows
    // links: a link to a folder is accepted, and the chmod below then acts on its target.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return os_error(dir, errno);
    if (!S_ISDIR(st.st_mode)) return os_error(dir, ENOTDIR);
    // A folder made by an earlier version (0755) keeps its owner's bits and loses the rest.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(dir.c_str(), st.st_mode & S_IRWXU) != 0)
        return os_error(dir, errno);
    return ok();
}

// Nothing is attempted on Linux; the empty optional keeps that apart from a junction that was
// tried and failed.
std::optional<Result<void>> create_directory_junction(const std::filesystem::path&, const std::filesystem::path&) {
    return std::nullopt;
}

std::expected<void, IoError> create_directory_link(const std::filesystem::path& target,
                                                   const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_directory_symlink(target, link, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    return {};
}

// True for a symbolic link whatever it points to, even a file or nothing. A path that cannot be
// examined gives false.
bool is_directory_link(const std::filesystem::path& path) {
    if (detail::is_fake_junction(path)) return true;
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

Result<void> remove_directory_link(const std::filesystem::path& path) {
    // An empty optional means the path is no fake junction and the real removal follows; otherwise
    // it holds the error code of the removal, zero for success.
    if (auto removed = detail::remove_fake_junction(path)) {
        if (*removed) return os_error(path, removed->value());
        detail::note_fs(FsEvent{FsEvent::Kind::remove, path, {}, std::nullopt});
        return ok();
    }
    // unlink never removes a folder: a plain one is refused by the system itself.
    return remove_file(path);
}

std::optional<std::filesystem::path> final_path_of(const std::filesystem::path& path) {
    auto named = final_path_or_error(path);
    if (!named) return std::nullopt;
    return std::move(*named);
}

// canonical resolves links and dot parts and needs the whole path to exist; a missing last part is
// an error.
std::expected<std::filesystem::path, IoError> final_path_or_error(const std::filesystem::path& path) {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    return real;
}

std::expected<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path) {
    return final_path_or_error(path);
}

std::filesystem::path canonical_path(const std::filesystem::path& path, std::error_code& ec) {
    return std::filesystem::canonical(path, ec);
}

// Unlike canonical_path, this accepts a tail that does not exist: the existing front is resolved
// and the rest is normalised as text.
std::filesystem::path weakly_canonical_path(const std::filesystem::path& path, std::error_code& ec) {
    return std::filesystem::weakly_canonical(path, ec);
}

std::filesystem::file_status entry_status(const std::filesystem::path& path, std::error_code& ec) {
    return std::filesystem::symlink_status(path, ec);
}

// Gives the target as stored in the link, so it may be relative to the link's folder or name
// something that does not exist.
std::expected<std::filesystem::path, IoError> read_directory_link(const std::filesystem::path& path) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(path, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    return target;
}

} // namespace quvix::platform
