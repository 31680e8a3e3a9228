#include "platform/wsl.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace quvix::platform {

detail::WslProgramOverride& detail::wsl_program_cell() {
    static WslProgramOverride cell;
    return cell;
}

std::optional<std::filesystem::path> detail::wsl_program_override() {
    auto& cell = wsl_program_cell();
    std::lock_guard lock(cell.mutex);
    return cell.program;
}

Result<std::unique_ptr<ChildProcess>> detail::start_wsl_program(const std::filesystem::path& program,
                                                                const std::vector<std::string>& args) {
    SpawnOptions options;
    options.program = program;
    options.args = args;
    // No `stdin_data`: nothing is ever sent, so standard input is the null device, and neither
    // wsl.exe nor the program it runs takes a pipe for input that may still come.
    return spawn_process(options);
}

Result<ProcessOutput> detail::run_wsl_program(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds deadline) {
    auto child = start_wsl_program(program, args);
    if (!child) return std::unexpected(child.error());
    return (*child)->wait(deadline);
}

Result<ProcessOutput> detail::stream_wsl_program(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds deadline, const WslOutputChunk& on_output,
                                                 const WslStreamEnd& on_end) {
    SpawnOptions options;
    options.program = program;
    options.args = args;
    // Each stream on a pipe of its own: a failure is told from standard error, and a line half
    // written to one stream is never joined to the other's.
    options.error_to_pipe = true;
    // Nothing is ever sent: standard input is the null device, where a closed pipe would still
    // tell the tool (and wsl.exe, which relays it) that a script may arrive on it.
    options.input_from_null = true;
    auto started = spawn_piped_process(options);
    if (!started) return std::unexpected(started.error());
    auto& child = **started;
    const auto until = std::chrono::steady_clock::now() + deadline;
    ProcessOutput out;
    const auto keep = [&options](std::string& data, std::string_view chunk) {
        if (data.size() < options.max_output_bytes)
            data.append(chunk.substr(0, options.max_output_bytes - data.size()));
    };
    // The chunks of the two streams in the order they came.
    out.timed_out = read_both_streams(
        child, until,
        [&](std::string_view chunk, bool is_error) {
            keep(is_error ? out.stderr_data : out.stdout_data, chunk);
            on_output(chunk, is_error);
        },
        on_end);
    // The output has ended; the exit status follows within moments (bounded by the deadline).
    std::optional<PipedChild::Exit> exit;
    if (!out.timed_out) {
        auto status = wait_streamed_exit(child, until);
        // A status that cannot be read leaves no exit code to judge the run by: told like a
        // start that failed, not as a run that failed with an unknown code.
        if (!status) {
            child.kill_tree();
            return std::unexpected(status.error());
        }
        exit = *status;
        out.timed_out = !exit;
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
    explicit PipedWslStdout(std::unique_ptr<PipedChild> child) : m_child(std::move(child)) {}

    ~PipedWslStdout() override { m_child->kill_tree(); }

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        return take(m_output, buffer, size, [this] { return m_child->try_read_output(milliseconds(500)); });
    }

    Result<std::size_t> read_error(char* buffer, std::size_t size) override {
        return take(m_error, buffer, size, [this] { return m_child->try_read_error(milliseconds(500)); });
    }

    Result<std::optional<PipedChild::Exit>> poll_exit() override { return m_child->try_exit_status(); }

    void kill() override {
        m_child->kill_tree();
        // The tree is ending: its status follows within moments.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!m_child->exit_status() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(milliseconds(5));
    }

  private:
    // Bytes taken from one pipe, not yet read.
    struct Pending {
        std::string chunk;
        std::size_t pos = 0;
        bool ended = false;
    };

    template <typename Pull>
    static Result<std::size_t> take(Pending& pending, char* buffer, std::size_t size, const Pull& pull) {
        if (size == 0) return std::size_t{0};
        while (pending.pos == pending.chunk.size()) {
            if (pending.ended) return std::size_t{0};
            auto chunk = pull();
            if (!chunk) {
                pending.ended = true;
                return std::unexpected(std::move(chunk).error());
            }
            if (!*chunk) {
                pending.ended = true;
                return std::size_t{0};
            }
            pending.chunk = std::move(**chunk);
            pending.pos = 0;
        }
        const std::size_t n = std::min(size, pending.chunk.size() - pending.pos);
        std::memcpy(buffer, pending.chunk.data() + pending.pos, n);
        pending.pos += n;
        return n;
    }

    std::unique_ptr<PipedChild> m_child;
    Pending m_output; // the caller's output thread only
    Pending m_error;  // the caller's error thread only
};

} // namespace

Result<std::unique_ptr<WslStdout>> detail::open_wsl_stdout_program(const std::filesystem::path& program,
                                                                   const std::vector<std::string>& args) {
    SpawnOptions options;
    options.program = program;
    options.args = args;
    options.error_to_pipe = true;
    // Nothing is ever sent to the reader: its standard input is the null device.
    options.input_from_null = true;
    // The answer is decoded as it comes: no more of it waits here than a pipe read or two.
    options.read_ahead_limit = 64 * 1024;
    auto started = spawn_piped_process(options);
    if (!started) return std::unexpected(started.error());
    return std::unique_ptr<WslStdout>(new PipedWslStdout(std::move(*started)));
}

} // namespace quvix::platform
