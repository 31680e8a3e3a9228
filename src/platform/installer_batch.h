#pragma once
// A batch script run by `cmd.exe` as an installer: written into a fresh folder of its own that
// only the user may enter, started hidden with standard input empty and its two output streams
// read as they come, its whole tree ended at the deadline, and the folder removed afterwards
// whichever way the run ended. Windows only; elsewhere the run answers "not supported on this
// platform" (the folder part is shared and runs everywhere).

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace quvix::platform {

// The folder of one batch run, "tandro_lifecycle_" and six random letters or digits in the
// system's temporary folder: created owner-only, removed with everything in it when the
// object ends.
class BatchFolder {
  public:
    static std::expected<BatchFolder, std::string> create(const std::filesystem::path& parent);
    BatchFolder(BatchFolder&& other) noexcept;
    BatchFolder& operator=(BatchFolder&&) = delete;
    BatchFolder(const BatchFolder&) = delete;
    ~BatchFolder();
    const std::filesystem::path& path() const { return m_path; }
    // `<folder>/<label>.bat` created anew (never an existing file), owner-only, with the
    // script's bytes unchanged. A label is 1 to 64 letters, digits, "_" or "-".
    std::expected<std::filesystem::path, std::string> write_script(std::string_view label, std::string_view script);

  private:
    explicit BatchFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    std::filesystem::path m_path;
};

enum class BatchStep : std::uint8_t { Folder, Write, Start };
struct BatchFailure {
    BatchStep step;
    std::string text; // the system's error text
};

struct BatchOptions {
    std::map<std::string, std::string> env_set; // over the inherited environment
    std::chrono::milliseconds deadline{30 * 60 * 1000};
    // Every chunk of either stream as it is read (on the runner's thread).
    std::function<void(std::string_view chunk, bool is_error)> on_output;
    // A stream has ended: everything it gave was handed to `on_output`.
    std::function<void(bool is_error)> on_stream_end;
    // The run is over and its exit read, while the script and its folder are still there.
    std::function<void()> on_run_end;
};

// Runs the script as `<label>.bat` in a new batch folder: its exit code and both captured
// streams (`timed_out` when the deadline ended its tree), or the step that failed.
std::expected<ProcessOutput, BatchFailure> run_batch_script(std::string_view script, std::string_view label,
                                                            const BatchOptions& options);

// A runner standing in for `cmd.exe` (a test's fake of the installer).
class BatchRunner {
  public:
    virtual ~BatchRunner() = default;
    virtual std::expected<ProcessOutput, BatchFailure> run(std::string_view script, std::string_view label,
                                                           const BatchOptions& options) const = 0;
};

namespace detail {
// The host's own run, which `run_batch_script` uses unless a test has put a runner in place.
std::expected<ProcessOutput, BatchFailure> host_run_batch_script(std::string_view script, std::string_view label,
                                                                 const BatchOptions& options);
} // namespace detail

namespace detail {
// The stand-in a test has put in place of the installer's batch runner, if any: the guard of
// installer_batch_testing.h sets it.
std::atomic<const BatchRunner*>& batch_runner_override_slot();
} // namespace detail

} // namespace quvix::platform
