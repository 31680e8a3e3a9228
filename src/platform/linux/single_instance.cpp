#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/codec/json.h"
#include "core/text/unicode.h"

namespace quvix::platform {
namespace {

constexpr const char* kSingleInstanceLockName = "quvixhub.lock";
constexpr const char* kSingleInstanceSocketName = "quvixhub.sock";
// A command line is small; anything bigger is not a launch of ours.
constexpr std::uint32_t kMaxLaunchMessageBytes = 1 << 20;

AppError single_instance_io(std::string_view what, int err) {
    return AppError::io_context(std::string(what), IoError::from_errno(err));
}

// The socket's address, and the descriptor it may go through, held until bind or connect is
// done with it.
struct InstanceAddress {
    sockaddr_un addr{};
    int dir_fd = -1;

    InstanceAddress() = default;
    InstanceAddress(InstanceAddress&& other) noexcept : addr(other.addr), dir_fd(std::exchange(other.dir_fd, -1)) {}
    InstanceAddress& operator=(InstanceAddress&&) = delete;
    ~InstanceAddress() {
        if (dir_fd >= 0) ::close(dir_fd);
    }
};

// An address holds a path of at most 107 bytes, and a data directory may lie deeper than that.
// Its socket is then named through a descriptor of the directory (/proc/self/fd/N/...): it stays
// in the directory, where every launch for that directory looks for it.
Result<InstanceAddress> single_instance_address(const std::filesystem::path& dir) {
    InstanceAddress out;
    out.addr.sun_family = AF_UNIX;
    std::string text = core::text::path_to_utf8(dir / kSingleInstanceSocketName);
    if (text.size() >= sizeof(out.addr.sun_path)) {
        out.dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (out.dir_fd < 0) return single_instance_io(core::text::path_to_utf8(dir), errno);
        text = fmt::format("/proc/self/fd/{}/{}", out.dir_fd, kSingleInstanceSocketName);
    }
    std::memcpy(out.addr.sun_path, text.c_str(), text.size() + 1);
    return out;
}

bool single_instance_read_all(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool single_instance_write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

using InstanceClock = std::chrono::steady_clock;

// A launch writes its whole message as soon as it connects, so a connection still short of
// one after this long is not a launch that will ever finish.
constexpr std::chrono::milliseconds kLaunchConnectionDeadline{2000};
// Connections read at once; a further one pushes out the oldest (the one nearest its
// deadline anyway), so idle connections cannot crowd out a launch that just arrived.
constexpr std::size_t kMaxOpenLaunchConnections = 32;
constexpr std::chrono::milliseconds kAcceptPauseWhenOutOfDescriptors{100};

// One connection being read: a 4-byte little-endian length, then a JSON object with "args"
// and "cwd"; answered with one byte once taken.
struct LaunchConnection {
    int fd = -1;
    InstanceClock::time_point deadline;
    std::string bytes;
};

enum class LaunchRead : std::uint8_t { More, Complete, Drop };

LaunchRead read_launch_bytes(LaunchConnection& c) {
    char buf[8192];
    for (;;) {
        std::size_t want = sizeof(buf);
        if (c.bytes.size() >= 4) {
            const auto* size_bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
            std::uint32_t size = size_bytes[0] | (size_bytes[1] << 8) | (size_bytes[2] << 16) |
                                 (static_cast<std::uint32_t>(size_bytes[3]) << 24);
            if (size > kMaxLaunchMessageBytes) return LaunchRead::Drop;
            std::size_t total = 4 + static_cast<std::size_t>(size);
            if (c.bytes.size() == total) return LaunchRead::Complete;
            want = std::min(want, total - c.bytes.size());
        } else {
            want = 4 - c.bytes.size();
        }
        ssize_t n = ::recv(c.fd, buf, want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return LaunchRead::More;
        if (n <= 0) return LaunchRead::Drop;
        c.bytes.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<SecondLaunch> parse_launch_message(std::string_view body) {
    auto json = parse_json(body);
    if (!json || !json->is_object()) return std::nullopt;
    SecondLaunch launch;
    auto args = json->find("args");
    auto cwd = json->find("cwd");
    if (args == json->end() || !args->is_array() || cwd == json->end() || !cwd->is_string()) return std::nullopt;
    for (const auto& a : *args) {
        if (!a.is_string()) return std::nullopt;
        launch.args.push_back(a.get<std::string>());
    }
    launch.cwd = cwd->get<std::string>();
    return launch;
}

class LinuxSingleInstanceGuard final : public SingleInstanceGuard {
  public:
    LinuxSingleInstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                             std::function<void(SecondLaunch)> on_second_launch)
        : m_lock_fd(lock_fd), m_listen_fd(listen_fd), m_socket_path(std::move(socket_path)),
          m_on_second_launch(std::move(on_second_launch)) {
        if (::pipe2(m_stop, O_CLOEXEC) != 0) m_stop[0] = m_stop[1] = -1;
        m_thread = std::thread([this] { listen_loop(); });
    }

    ~LinuxSingleInstanceGuard() override { release(); }

    void release() override {
        std::lock_guard lock(m_release_mutex);
        if (m_released) return;
        m_released = true;
        if (m_stop[1] >= 0) (void)!::write(m_stop[1], "x", 1);
        if (m_thread.joinable()) m_thread.join();
        for (const auto& c : m_open) ::close(c.fd);
        m_open.clear();
        ::close(m_listen_fd);
        std::error_code ec;
        std::filesystem::remove(m_socket_path, ec);
        for (int fd : m_stop)
            if (fd >= 0) ::close(fd);
        ::close(m_lock_fd); // releases the lock
    }

  private:
    // Every connection is read as its bytes come, side by side with the others and with
    // the listening socket: no one connection, however slow, holds up the next launch.
    void listen_loop() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            // Out of descriptors, the queue stays readable: it is left alone for a moment
            // instead of being polled in a busy loop.
            const bool accepting = InstanceClock::now() >= m_accept_paused_until;
            fds.push_back({accepting ? m_listen_fd : -1, POLLIN, 0});
            fds.push_back({m_stop[0], POLLIN, 0});
            for (const auto& c : m_open) fds.push_back({c.fd, POLLIN, 0});
            int timeout_ms = -1;
            std::optional<InstanceClock::time_point> nearest;
            if (!accepting) nearest = m_accept_paused_until;
            for (const auto& c : m_open) nearest = nearest ? std::min(*nearest, c.deadline) : c.deadline;
            if (nearest) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*nearest - InstanceClock::now());
                timeout_ms = static_cast<int>(std::max<std::int64_t>(0, left.count() + 1));
            }
            int n = ::poll(fds.data(), fds.size(), timeout_ms); // a missing stop pipe (-1) is skipped
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (m_stop[0] >= 0 && (fds[1].revents & POLLIN))) return;
            // The open connections first: the poll's view of them is for the list as it was.
            std::vector<SecondLaunch> taken;
            std::vector<LaunchConnection> still_open;
            const auto now = InstanceClock::now();
            for (std::size_t i = 0; i < m_open.size(); ++i) {
                auto& c = m_open[i];
                LaunchRead state = LaunchRead::More;
                if (fds[i + 2].revents != 0) state = read_launch_bytes(c);
                if (state == LaunchRead::Complete) {
                    if (auto launch = parse_launch_message(std::string_view(c.bytes).substr(4))) {
                        (void)!single_instance_write_all(c.fd, "1", 1);
                        taken.push_back(std::move(*launch));
                    }
                    ::close(c.fd);
                } else if (state == LaunchRead::Drop || c.deadline <= now) {
                    ::close(c.fd);
                } else {
                    still_open.push_back(std::move(c));
                }
            }
            m_open = std::move(still_open);
            if (fds[0].revents & POLLIN) accept_pending();
            for (auto& launch : taken)
                if (m_on_second_launch) m_on_second_launch(std::move(launch));
        }
    }

    // Takes every connection waiting on the socket (it does not block: the socket is
    // non-blocking) and reads what each has sent already.
    void accept_pending() {
        for (;;) {
            int conn = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (conn < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    m_accept_paused_until = InstanceClock::now() + kAcceptPauseWhenOutOfDescriptors;
                return; // nothing more waiting, or out of descriptors until some close
            }
            ucred peer{};
            socklen_t len = sizeof(peer);
            if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
                ::close(conn);
                continue;
            }
            if (m_open.size() >= kMaxOpenLaunchConnections) {
                auto oldest = std::min_element(m_open.begin(), m_open.end(),
                                               [](const auto& a, const auto& b) { return a.deadline < b.deadline; });
                ::close(oldest->fd);
                m_open.erase(oldest);
            }
            m_open.push_back({conn, InstanceClock::now() + kLaunchConnectionDeadline, {}});
        }
    }

    int m_lock_fd;
    int m_listen_fd;
    std::filesystem::path m_socket_path;
    std::function<void(SecondLaunch)> m_on_second_launch;
    int m_stop[2] = {-1, -1};
    std::vector<LaunchConnection> m_open; // the listener thread's own
    InstanceClock::time_point m_accept_paused_until{};
    std::thread m_thread;
    std::mutex m_release_mutex;
    bool m_released = false;
};

Result<void> hand_over(const std::filesystem::path& dir, const SecondLaunch& self) {
    auto address = TRY(single_instance_address(dir));
    Json message = {{"args", self.args}, {"cwd", self.cwd}};
    std::string body = to_json_compact(message);
    unsigned char size_bytes[4] = {
        static_cast<unsigned char>(body.size()), static_cast<unsigned char>(body.size() >> 8),
        static_cast<unsigned char>(body.size() >> 16), static_cast<unsigned char>(body.size() >> 24)};
    // The running process may still be between taking the lock and listening.
    int last_error = 0;
    for (int attempt = 0; attempt < 30; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return single_instance_io("socket", errno);
        // A listener whose queue is full makes connect wait; not for ever.
        timeval send_timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address.addr), sizeof(address.addr)) == 0) {
            timeval timeout{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            char ack = 0;
            bool ok = single_instance_write_all(fd, reinterpret_cast<char*>(size_bytes), 4) &&
                      single_instance_write_all(fd, body.data(), body.size()) && single_instance_read_all(fd, &ack, 1);
            ::close(fd);
            if (ok) return {};
            return AppError::message("the running QuvixHub did not take this launch");
        }
        last_error = errno;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return single_instance_io("connect to the running QuvixHub", last_error);
}

} // namespace

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir, const SecondLaunch& self,
                                            std::function<void(SecondLaunch)> on_second_launch) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto lock_path = dir / kSingleInstanceLockName;
    auto socket_path = dir / kSingleInstanceSocketName;
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return single_instance_io(core::text::path_to_utf8(lock_path), errno);
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(lock_fd);
        if (err != EWOULDBLOCK) return single_instance_io(core::text::path_to_utf8(lock_path), err);
        TRY_VOID(hand_over(dir, self));
        InstanceClaim claim;
        claim.handed_over = true;
        return claim;
    }
    // We hold the lock: a socket file left here is from a process that is gone.
    auto address = single_instance_address(dir);
    if (!address) {
        ::close(lock_fd);
        return std::unexpected(address.error());
    }
    std::filesystem::remove(socket_path, ec);
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0) {
        int err = errno;
        ::close(lock_fd);
        return single_instance_io("socket", err);
    }
    // Only the user may connect (the peer's uid is checked as well).
    mode_t old_mask = ::umask(0177);
    int bound = ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address->addr), sizeof(address->addr));
    int bind_error = errno;
    ::umask(old_mask);
    if (bound != 0 || ::listen(listen_fd, SOMAXCONN) != 0) {
        int err = bound != 0 ? bind_error : errno;
        ::close(listen_fd);
        ::close(lock_fd);
        return single_instance_io(core::text::path_to_utf8(socket_path), err);
    }
    InstanceClaim claim;
    claim.guard =
        std::make_unique<LinuxSingleInstanceGuard>(lock_fd, listen_fd, socket_path, std::move(on_second_launch));
    return claim;
}

} // namespace quvix::platform
