#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quvix::platform {
namespace {

// Self-pipe: the handler may only do async-signal-safe work, so it writes the signal
// number into a pipe and the waiting thread reads it. The write end is non-blocking so a
// burst of signals can never block inside the handler.
std::atomic<int> g_read_fd{-1};
std::atomic<int> g_write_fd{-1};

void on_termination_signal(int signo) {
    int saved = errno;
    int fd = g_write_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        unsigned char byte = static_cast<unsigned char>(signo);
        [[maybe_unused]] auto n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

Result<void> install_termination_handlers() {
    if (g_read_fd.load() >= 0) return ok();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return app_error_io("termination pipe", IoError::from_errno(errno));
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    g_read_fd.store(fds[0]);
    g_write_fd.store(fds[1]);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        if (::sigaction(signo, &action, nullptr) != 0)
            return app_error_io("termination signal handler", IoError::from_errno(errno));
    }
    // A page or client that goes away mid-write must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    return ok();
}

int wait_for_termination() {
    int fd = g_read_fd.load();
    if (fd < 0) return 0;
    for (;;) {
        unsigned char byte = 0;
        auto n = ::read(fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return 0; // the pipe is gone: treat as a request to end
    }
}

void request_termination() { on_termination_signal(0); }

void end_process_abruptly() {
    ::kill(::getpid(), SIGKILL);
    // Not reached: SIGKILL cannot be caught, and it is delivered before kill() returns.
    ::_exit(128 + SIGKILL);
}

} // namespace quvix::platform
