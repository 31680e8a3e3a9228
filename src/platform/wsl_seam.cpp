#include "platform/wsl.h"

#include <mutex>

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

} // namespace quvix::platform
