#include "platform/fs.h"

#include <dirent.h>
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
    if (auto removed = detail::remove_fake_junction(path)) return *removed;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code{} : errno_code(errno);
    // A symbolic link is unlinked itself; only a real folder is entered.
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? std::error_code{} : errno_code(errno);
    std::vector<std::filesystem::path> children;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
        if (!dir) return errno_code(errno);
        errno = 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") children.push_back(path / std::string(name));
            errno = 0;
        }
        if (errno != 0) return errno_code(errno);
    }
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

// An open file never stops a rename or a deletion here: nothing is worth waiting for.
bool is_held_by_other_process(const std::error_code&) { return false; }

std::error_code remove_tree_not_following_links(const std::filesystem::path& path) { return remove_linux_tree(path); }

} // namespace quvix::platform
