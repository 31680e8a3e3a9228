#pragma once
// What the platform tests shared by Linux and Windows need from the machine they run on:
// the system's error codes, child programs that behave the same way on both, and a look at
// processes and registry keys. Each OS implements it in tests/platform/<os>/, so one table
// of cases runs against both implementations.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"

namespace quvix::platform::test_os {

// The codes of the system's errors (errno on Linux, GetLastError on Windows).
struct ErrorCodes {
    int file_not_found; // ENOENT / ERROR_FILE_NOT_FOUND: both 2
    int file_exists;    // EEXIST / ERROR_FILE_EXISTS
    int folder_missing; // creating a file in a folder that does not exist
};
ErrorCodes error_codes();

// Child programs with the same behaviour on each OS (sh scripts on Linux, this test
// executable started again in a child role on Windows).
enum class Child {
    OutErrExit3,        // "out\n" to stdout, "err" to stderr, exit code 3
    ExitZero,           // nothing, exit code 0
    EchoStdinEnvCwd,    // stdin to stdout, then "$QUVIX_A|${QUVIX_GONE-unset}|<cwd>" to stderr
    ReadToEndThenDone,  // reads stdin to its end, then "done\n"
    Zeros100000,        // 100000 zero bytes to stdout
    ErrFloodThenOut,    // 300000 "e" bytes to stderr, then "out" to stdout
    GrandchildThenWait, // starts a sleeping grandchild holding stdout, prints its pid, waits
    GrandchildThenExit, // starts a sleeping grandchild holding stdout, prints its pid, exits
    ReadyThenLoop,      // "ready\n", then runs until killed (ignoring polite requests)
    PrintArgs,          // each argument it was given followed by a NUL byte (add them to args)
    StdinKind,          // "null\n" when its standard input is the null device, "pipe\n" for a pipe
};
SpawnOptions child(Child what);

// A program named without a folder, found on the default PATH, run so that it exits 0.
SpawnOptions bare_program_exiting_zero();

// Copies a program that behaves as GrandchildThenWait to `dir` under `image_name` (without
// extension; Windows adds ".exe") and returns how to start the copy.
SpawnOptions grandchild_program_copy(const std::filesystem::path& dir, const std::string& image_name);

// How long a child may take to start and print its first line (Wine starts a process in
// a few hundred milliseconds).
std::chrono::milliseconds startup_allowance();
// Waits until a ReadyThenLoop child has set up its handling of polite stop requests (on Linux,
// until its shell ignores SIGTERM), so a test that then stops it does not race the child's start.
void wait_until_ignoring_polite_stop(std::int64_t pid);
// Waits until a GrandchildThenWait child has started its grandchild, so a test that ends the
// tree does not race the shell's fork.
void wait_until_has_child(std::int64_t pid);

// Why ending processes by image name cannot be checked on this machine, if it cannot.
std::optional<std::string> image_kill_unavailable();

// Why directory links cannot be checked on this machine, if they cannot: Wine makes them as
// host symbolic links that it neither always follows nor always reports as reparse points.
std::optional<std::string> directory_links_unverifiable();

// How a killed child's output reports the kill: the signal on POSIX, none on Windows.
std::optional<int> killed_signal();

// Whether the process is still running (not ended, not a zombie).
bool process_is_running(std::int64_t pid);

// Removes a key of the current user's hive with everything below it (Linux's stand-in
// registry lives only as long as the process: nothing to do there).
void remove_current_user_key(const std::string& path);

} // namespace quvix::platform::test_os
