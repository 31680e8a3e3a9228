/*
 * Renames, creates, reads and deletes through the filesystem and POSIX calls, and returns system
 * errors as values. Deletion works depth first: a folder is listed, its children are removed one
 * by one, and the emptied folder goes last. Creation climbs from the wanted folder to the nearest
 * one that exists and makes the missing levels on the way back down. The calls share no state.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/stand_in.h"

namespace quvix::platform {
namespace {

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

std::error_code remove_linux_tree(const std::filesystem::path& path) {
    // Any result here, success included, is final: the path is not touched again below.
    if (auto removed = detail::remove_fake_junction(path)) return *removed;
    struct stat st {};
    // A path that is already gone counts as removed, so a repeated deletion succeeds.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code{} : errno_code(errno);
    // A symbolic link is unlinked itself; only a real folder is entered.
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? std::error_code{} : errno_code(errno);
    std::vector<std::filesystem::path> children;
    {
        // The inner block closes this stream before the recursion; otherwise each level of a deep
        // tree would hold a descriptor open.
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
        if (!dir) return errno_code(errno);
        // readdir returns null both at the end and on failure; only an errno cleared before each
        // call tells them apart.
        errno = 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") children.push_back(path / std::string(name));
            errno = 0;
        }
        if (errno != 0) return errno_code(errno);
    }
    // The first failure stops the walk, and what was deleted before it stays deleted.
    for (const auto& child : children)
        if (auto error = remove_linux_tree(child)) return error;
    return ::rmdir(path.c_str()) == 0 ? std::error_code{} : errno_code(errno);
}

} // namespace

std::error_code rename_path(const std::filesystem::path& source, const std::filesystem::path& destination) {
    std::error_code ec;
    std::filesystem::rename(source, destination, ec);
    return ec;
}

std::error_code create_directory_tree(const std::filesystem::path& path) {
    if (path.empty()) return {};
    const auto is_folder = [&] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    const int first = errno;
    // An existing folder gives EEXIST and passes as success; a plain file of that name keeps the
    // error.
    if (first != ENOENT) return is_folder() ? std::error_code{} : errno_code(first);
    // A folder above is missing: it is made first, then this one again.
    const std::filesystem::path parent = path.parent_path();
    // Stops the climb at the root, which is its own parent, and at a bare relative name.
    if (parent.empty() || parent == path) return errno_code(first);
    if (const auto above = create_directory_tree(parent)) return above;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    // Saved before is_folder, whose stat may overwrite errno. Another process may have made the
    // folder meanwhile, which is fine.
    const int second = errno;
    return is_folder() ? std::error_code{} : errno_code(second);
}

std::expected<void, PieceReadError> read_file_in_pieces(const std::filesystem::path& path, std::size_t piece,
                                                        const std::function<void(std::string_view)>& take) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(PieceReadError{true, IoError::from_errno(errno)});
    const std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    std::vector<char> buffer(piece);
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(PieceReadError{false, IoError::from_errno(errno)});
        if (n == 0) return {};
        // The view points into the buffer that the next read overwrites, so take must copy what it
        // keeps.
        take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

// An open file never stops a rename or a deletion here: nothing is worth waiting for.
bool is_held_by_other_process(const std::error_code&) { return false; }

std::error_code remove_tree_not_following_links(const std::filesystem::path& path) { return remove_linux_tree(path); }

} // namespace quvix::platform
