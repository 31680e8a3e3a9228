/*
 * Plays a child process from a written outcome. Both reads go through hand_out, each with its own
 * position, until their stream's bytes are used up; poll_exit answers without regard to how much
 * was read. For a run that hangs, kill sets the shared flag that releases waiting reads and lets
 * poll_exit report an end.
 */
#include "platform/fake/wsl_stdout_fake.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace quvix::platform::testing {

namespace {

class FakeWslStdout final : public WslStdout {
  public:
    explicit FakeWslStdout(FakeWslRun run) : m_run(std::move(run)) {}

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        if (m_run.output_throws) throw std::runtime_error("output reader failed");
        return hand_out(m_run.outcome.stdout_data, m_out_pos, buffer, size, m_run.stdout_error);
    }

    Result<std::size_t> read_error(char* buffer, std::size_t size) override {
        return hand_out(m_run.outcome.stderr_data, m_err_pos, buffer, size, m_run.stderr_error);
    }

    Result<std::optional<PipedChild::Exit>> poll_exit() override {
        // A poll error comes first, even after a kill.
        if (m_run.poll_error) return std::unexpected(*m_run.poll_error);
        std::lock_guard lock(m_mutex);
        if (*m_run.killed) return std::optional<PipedChild::Exit>(PipedChild::Exit{});
        if (m_run.outcome.timed_out) return std::optional<PipedChild::Exit>();
        return std::optional<PipedChild::Exit>(PipedChild::Exit{m_run.outcome.exit_code});
    }

    void kill() override {
        // Setting the flag under the lock keeps a reader from missing the wake-up between its
        // check and its wait.
        std::lock_guard lock(m_mutex);
        *m_run.killed = true;
        // Both streams may have a reader waiting, so all are woken.
        m_killed.notify_all();
    }

  private:
    Result<std::size_t> hand_out(const std::string& data, std::size_t& pos, char* buffer, std::size_t size,
                                 const std::optional<AppError>& failure) {
        if (size == 0) return std::size_t{0};
        if (pos == data.size()) {
            // A given failure is reported at once, without waiting for the kill.
            if (failure) return std::unexpected(*failure);
            // A hanging child keeps its pipes open until it is killed.
            std::unique_lock lock(m_mutex);
            if (m_run.outcome.timed_out) m_killed.wait(lock, [this] { return *m_run.killed; });
            return std::size_t{0};
        }
        // With piece 4, a 10-byte output and a buffer of 8, the reads give 4, 4 and 2 bytes, then
        // 0 for the end.
        const std::size_t n = std::min({size, m_run.piece, data.size() - pos});
        std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        return n;
    }

    FakeWslRun m_run;
    std::size_t m_out_pos = 0;
    std::size_t m_err_pos = 0;
    std::mutex m_mutex;
    std::condition_variable m_killed;
};

} // namespace

std::unique_ptr<WslStdout> fake_wsl_stdout(FakeWslRun run) { return std::make_unique<FakeWslStdout>(std::move(run)); }

} // namespace quvix::platform::testing
