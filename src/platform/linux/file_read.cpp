#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

namespace quvix::platform {
namespace {

FileReadError read_failure(int err) {
    if (err == ENOENT || err == ENOTDIR) return {FileReadError::Kind::missing, IoError::from_errno(err)};
    return {FileReadError::Kind::io, IoError::from_errno(err)};
}

// A folder keeps the system's own "Is a directory" text, which users know; the other kinds
// have no error code of their own.
FileReadError not_regular(mode_t mode) {
    if (S_ISDIR(mode)) return {FileReadError::Kind::not_regular, IoError::from_errno(EISDIR)};
    return {FileReadError::Kind::not_regular, IoError::custom("不是普通文件")};
}

FileReadError too_large(std::uint64_t max_bytes) {
    return {FileReadError::Kind::too_large, IoError::custom(fmt::format("超过大小上限 {} 字节", max_bytes))};
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd;
};

} // namespace

namespace {

// The one open of a file someone else controls, for every reader here: the descriptor of
// the regular file at `path` and what fstat said of it.
std::expected<Descriptor, FileReadError> open_regular(const std::filesystem::path& path, struct stat& opened) {
    // The first look keeps devices from being opened at all (opening one can have effects
    // of its own); the look through the descriptor below is the one that counts.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return std::unexpected(read_failure(errno));
    if (!S_ISREG(named.st_mode)) return std::unexpected(not_regular(named.st_mode));

    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(read_failure(errno));
    Descriptor file(fd);
    if (::fstat(fd, &opened) != 0) return std::unexpected(read_failure(errno));
    if (!S_ISREG(opened.st_mode)) return std::unexpected(not_regular(opened.st_mode));
    return file;
}

std::expected<std::string, FileReadError> read_regular(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                       bool head_only) {
    struct stat opened {};
    auto file = open_regular(path, opened);
    if (!file) return std::unexpected(std::move(file).error());
    const int fd = file->get();
    if (!head_only && static_cast<std::uint64_t>(opened.st_size) > max_bytes)
        return std::unexpected(too_large(max_bytes));

    // O_NONBLOCK has no effect on a regular file's reads, so it can stay set.
    std::string bytes;
    bytes.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(opened.st_size), max_bytes)));
    char buffer[64 * 1024];
    for (;;) {
        const std::uint64_t room = max_bytes + (head_only ? 0 : 1) - bytes.size();
        if (room == 0) break;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, room));
        ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(read_failure(errno));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > max_bytes) return std::unexpected(too_large(max_bytes));
    }
    return bytes;
}

} // namespace

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes) {
    return read_regular(path, max_bytes, false);
}

std::expected<std::FILE*, FileReadError> open_regular_file(const std::filesystem::path& path) {
    struct stat opened {};
    auto file = open_regular(path, opened);
    if (!file) return std::unexpected(std::move(file).error());
    // A regular file's reads never wait anyway; the stream gets the plain blocking mode.
    ::fcntl(file->get(), F_SETFL, ::fcntl(file->get(), F_GETFL) & ~O_NONBLOCK);
    std::FILE* stream = ::fdopen(file->get(), "rb");
    if (!stream) return std::unexpected(read_failure(errno));
    file->release();
    return stream;
}

std::expected<std::ifstream, FileReadError> open_regular_file_stream(const std::filesystem::path& path) {
    struct stat opened {};
    auto file = open_regular(path, opened);
    if (!file) return std::unexpected(std::move(file).error());
    // The stream opens the descriptor's own file: a FIFO swapped in at the path meanwhile is
    // never reached, and a regular file's open does not wait.
    std::ifstream stream(fmt::format("/proc/self/fd/{}", file->get()), std::ios::binary);
    if (!stream) return std::unexpected(read_failure(errno));
    return stream;
}

std::expected<std::string, FileReadError> read_regular_file_head(const std::filesystem::path& path,
                                                                 std::uint64_t max_bytes) {
    return read_regular(path, max_bytes, true);
}

} // namespace quvix::platform
