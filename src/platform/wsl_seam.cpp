#include "platform/wsl.h"

#include <algorithm>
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
    options.error_to_output = true;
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
    for (;;) {
        const auto left = time_left();
        if (left <= std::chrono::milliseconds::zero()) {
            out.timed_out = true;
            break;
        }
        auto chunk = child.read_output(std::min(left, std::chrono::milliseconds(500)));
        if (!chunk) break;
        if (chunk->empty()) continue;
        if (out.stdout_data.size() < options.max_output_bytes)
            out.stdout_data.append(chunk->substr(0, options.max_output_bytes - out.stdout_data.size()));
        on_output(*chunk);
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

} // namespace quvix::platform
