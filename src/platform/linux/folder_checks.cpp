#include "platform/folder_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quvix::platform {
namespace {

// A folder held open, so that a name in it is checked without its path being walked again.
class OpenedFolder final : public FolderChecks {
  public:
    // `fd` -1: each name is checked by its whole path.
    explicit OpenedFolder(int fd) : m_fd(fd) {}
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;
    ~OpenedFolder() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool is_file(std::string_view name, const std::string& path) const override {
        struct stat info {};
        const int rc = m_fd >= 0 ? ::fstatat(m_fd, std::string(name).c_str(), &info, 0) : ::stat(path.c_str(), &info);
        return rc == 0 && S_ISREG(info.st_mode);
    }

  private:
    int m_fd;
};

#if defined(O_PATH)
constexpr int kFolderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

} // namespace

std::shared_ptr<const FolderChecks> open_folder_for_checks(const std::string& path) {
    const int fd = ::open(path.c_str(), kFolderOpenFlags);
    if (fd >= 0) return std::make_shared<OpenedFolder>(fd);
    // No folder there, or a file where it would be: no path through it is a file. Any other
    // failure (permissions, descriptors) leaves each name to be checked by its whole path.
    if (errno == ENOENT || errno == ENOTDIR) return nullptr;
    return std::make_shared<OpenedFolder>(-1);
}

std::string_view folder_name_separators() { return "/"; }

bool may_run_file(const std::filesystem::path& path) { return ::access(path.c_str(), X_OK) == 0; }

} // namespace quvix::platform
