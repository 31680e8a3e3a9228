#include "platform/installer_batch.h"

#include <thread>

#include "platform/known_folders.h"

namespace quvix::platform {

std::expected<ProcessOutput, BatchFailure>
detail::host_run_batch_script(std::string_view script, std::string_view label, const BatchOptions& options) {
    // The system's temporary folder as named, even when it is not there: making the run's
    // folder in it then fails with the system's words and number for the missing folder.
    auto folder = BatchFolder::create(system_temp_dir());
    if (!folder) return std::unexpected(BatchFailure{BatchStep::Folder, folder.error()});
    auto file = folder->write_script(label, script);
    if (!file) return std::unexpected(BatchFailure{BatchStep::Write, file.error()});
    // The script goes on its own before its folder, whichever way the run ends: a file the
    // script left that cannot be removed yet stops the folder's removal, never the script's.
    // A script that cannot be deleted either is left to the folder's removal.
    struct ScriptRemoval {
        const std::filesystem::path& file;
        ~ScriptRemoval() {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    } const script_removal{*file};
    // The process layer starts a batch file through `cmd.exe /s /c` itself, quoting its path
    // as one word, hidden and inside a job that ends with this program; the user's AutoRun
    // commands run first, as in every console of theirs.
    SpawnOptions spawn;
    spawn.program = *file;
    spawn.batch_autorun = true;
    spawn.env_set = options.env_set;
    // Each stream keeps a pipe of its own: the failure text reads standard error first, and a
    // line half written to one stream is never joined to a line of the other.
    spawn.error_to_pipe = true;
    // Nothing is ever sent to an installer: the null device, so a package manager that looks
    // at its input sees no pipe to wait on or read a script from.
    spawn.input_from_null = true;
    auto child = spawn_piped_process(spawn);
    // The caller words the step ("the installer could not be started: ..."): the system's own
    // words follow it, not our description of the command line.
    if (!child) return std::unexpected(BatchFailure{BatchStep::Start, system_text(child.error())});
    ProcessOutput out;
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    // The chunks of the two streams in the order they came, so the progress lines of a run
    // follow the order in which the installer wrote them.
    out.timed_out = read_both_streams(
        **child, deadline,
        [&](std::string_view chunk, bool is_error) {
            append_output_tail(is_error ? out.stderr_data : out.stdout_data, chunk, kInstallerOutputTailBytes);
            if (options.on_output) options.on_output(chunk, is_error);
        },
        options.on_stream_end);
    if (out.timed_out) (*child)->kill_tree();
    // The output ends a moment before the exit status can be read.
    auto status = out.timed_out ? (*child)->try_exit_status() : wait_streamed_exit(**child, deadline);
    // A wait that cannot be done is told like a start that failed: no exit code to judge.
    if (!status) {
        (*child)->kill_tree();
        return std::unexpected(BatchFailure{BatchStep::Start, system_text(status.error())});
    }
    // An exit that did not follow before the deadline is the run's time-out.
    if (!*status) out.timed_out = true;
    if (*status && !out.timed_out) out.exit_code = (*status)->code;
    // What the run still has to show is shown before its script goes.
    if (options.on_run_end) options.on_run_end();
    (*child)->kill_tree();
    // An ended tree lets go of the script file a moment later; the folder goes after it.
    const auto released = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(*child)->exit_status() && std::chrono::steady_clock::now() < released)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return out;
}

} // namespace quvix::platform
