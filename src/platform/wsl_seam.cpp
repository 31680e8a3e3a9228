#include "platform/wsl.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace quvix::platform {

namespace {
std::mutex g_wsl_program_mutex;
std::optional<std::filesystem::path> g_wsl_program;
} // namespace

void testing::set_wsl_program(std::optional<std::filesystem::path> program) {
    std::lock_guard lock(g_wsl_program_mutex);
    g_wsl_program = std::move(program);
}

std::optional<std::filesystem::path> detail::wsl_program_override() {
    std::lock_guard lock(g_wsl_program_mutex);
    return g_wsl_program;
}

Result<ProcessOutput> detail::run_wsl_program(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds deadline) {
    SpawnOptions options;
    options.program = program;
    options.args = args;
    // An empty standard input: the reader never waits for input nobody sends.
    options.stdin_data = std::string();
    options.timeout = deadline;
    return run_process(options);
}

Result<ProcessOutput> detail::stream_wsl_program(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds deadline, const WslOutputChunk& on_output) {
    SpawnOptions options;
    options.program = program;
    options.args = args;
    // Each stream on a pipe of its own: a failure is told from standard error, and a line half
    // written to one stream is never joined to the other's.
    options.error_to_pipe = true;
    auto started = spawn_piped_process(options);
    if (!started) return std::unexpected(started.error());
    auto& child = **started;
    // An empty standard input: the reader never waits for input nobody sends.
    child.close_input();
    const auto until = std::chrono::steady_clock::now() + deadline;
    ProcessOutput out;
    const auto time_left = [&until] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    };
    const auto keep = [&options](std::string& data, const std::string& chunk) {
        if (data.size() < options.max_output_bytes)
            data.append(chunk.substr(0, options.max_output_bytes - data.size()));
    };
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        const auto left = time_left();
        if (left <= std::chrono::milliseconds::zero()) {
            out.timed_out = true;
            break;
        }
        bool got = false;
        if (out_open) {
            // While the other stream is open too, a short wait here keeps it answered promptly.
            auto chunk = child.read_output(std::min(left, std::chrono::milliseconds(err_open ? 20 : 500)));
            if (!chunk) {
                out_open = false;
            } else if (!chunk->empty()) {
                keep(out.stdout_data, *chunk);
                on_output(*chunk, false);
                got = true;
            }
        }
        if (err_open) {
            auto chunk = child.read_error(got || out_open ? std::chrono::milliseconds(0)
                                                          : std::min(left, std::chrono::milliseconds(500)));
            if (!chunk) {
                err_open = false;
            } else if (!chunk->empty()) {
                keep(out.stderr_data, *chunk);
                on_output(*chunk, true);
            }
        }
    }
    // The output has ended; the exit status follows within moments (bounded by the deadline).
    std::optional<PipedChild::Exit> exit;
    while (!out.timed_out && !(exit = child.exit_status())) {
        if (time_left() <= std::chrono::milliseconds::zero()) {
            out.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ends whatever the child left running, and the child itself on a time-out.
    child.kill_tree();
    if (exit) out.exit_code = exit->code;
    return out;
}

namespace {

using std::chrono::milliseconds;

class PipedWslStdout final : public WslStdout {
  public:
    PipedWslStdout(std::unique_ptr<PipedChild> child, milliseconds deadline, std::size_t error_head)
        : m_child(std::move(child)), m_until(std::chrono::steady_clock::now() + deadline), m_error_head(error_head) {
        // An empty standard input: the reader never waits for input nobody sends.
        m_child->close_input();
        m_drain = std::thread([this] { drain_errors(); });
    }

    ~PipedWslStdout() override { end_tree(); }

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        if (size == 0) return std::size_t{0};
        while (m_chunk_pos == m_chunk.size()) {
            if (m_output_ended) return std::size_t{0};
            const auto left = time_left();
            if (left <= milliseconds::zero()) {
                m_timed_out = true;
                return AppError::io_context("read the output of wsl.exe", IoError::custom("timed out"));
            }
            auto chunk = m_child->read_output(std::min(left, milliseconds(500)));
            if (!chunk) {
                m_output_ended = true;
                return std::size_t{0};
            }
            m_chunk = std::move(*chunk);
            m_chunk_pos = 0;
        }
        const std::size_t n = std::min(size, m_chunk.size() - m_chunk_pos);
        std::memcpy(buffer, m_chunk.data() + m_chunk_pos, n);
        m_chunk_pos += n;
        return n;
    }

    ProcessOutput finish() override {
        if (m_finished) return *m_finished;
        ProcessOutput out;
        out.timed_out = m_timed_out;
        std::optional<PipedChild::Exit> exit;
        // The output has ended: the exit status follows within moments (bounded by the
        // deadline). A reader that stopped early wants no more of the child.
        while (m_output_ended && !out.timed_out && !(exit = m_child->exit_status())) {
            if (time_left() <= milliseconds::zero()) {
                out.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        end_tree();
        if (exit) out.exit_code = exit->code;
        {
            std::lock_guard lock(m_error_mutex);
            out.stderr_data = std::move(m_errors);
        }
        m_finished = out;
        return out;
    }

  private:
    milliseconds time_left() const {
        return std::chrono::duration_cast<milliseconds>(m_until - std::chrono::steady_clock::now());
    }

    // Reads standard error to its end, keeping its head: a child that floods it neither
    // blocks nor grows the memory kept.
    void drain_errors() {
        while (auto chunk = m_child->read_error(milliseconds(500))) {
            std::lock_guard lock(m_error_mutex);
            if (m_errors.size() < m_error_head) m_errors.append(chunk->substr(0, m_error_head - m_errors.size()));
        }
    }

    // Ends whatever the child left running (the pipes close, the drain ends with them).
    void end_tree() {
        m_child->kill_tree();
        if (m_drain.joinable()) m_drain.join();
    }

    std::unique_ptr<PipedChild> m_child;
    std::chrono::steady_clock::time_point m_until;
    std::size_t m_error_head;
    std::string m_chunk; // output taken from the pipe, not yet read
    std::size_t m_chunk_pos = 0;
    bool m_output_ended = false;
    bool m_timed_out = false;
    std::optional<ProcessOutput> m_finished;
    std::mutex m_error_mutex;
    std::string m_errors;
    std::thread m_drain;
};

} // namespace

Result<std::unique_ptr<WslStdout>> detail::open_wsl_stdout_program(const std::filesystem::path& program,
                                                                   const std::vector<std::string>& args,
                                                                   std::chrono::milliseconds deadline,
                                                                   std::size_t error_head) {
    SpawnOptions options;
    options.program = program;
    options.args = args;
    options.error_to_pipe = true;
    auto started = spawn_piped_process(options);
    if (!started) return std::unexpected(started.error());
    return std::unique_ptr<WslStdout>(new PipedWslStdout(std::move(*started), deadline, error_head));
}

} // namespace quvix::platform
