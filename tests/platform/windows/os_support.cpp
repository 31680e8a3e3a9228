/*
 * Gives the platform tests their Windows answers: which children to start, which error numbers to
 * expect, how long to wait and why a check cannot run here. Most children are this test program
 * started again with a role argument, so no helper program has to be built beside it. The
 * functions keep no state between calls.
 */
#include "platform/os_support.h"

#include <thread>

#include "platform/known_folders.h"
#include "platform/windows/win_text.h"

namespace quvix::platform::test_os {
namespace {

SpawnOptions win_child_role(const char* role) {
    SpawnOptions o;
    o.program = executable_path().value();
    o.args = {"--quvix-test-child", role};
    return o;
}

} // namespace

// Filled by position: 2 for a missing file, 80 for a file already there, 3 for a missing folder.
ErrorCodes error_codes() { return {ERROR_FILE_NOT_FOUND, ERROR_FILE_EXISTS, ERROR_PATH_NOT_FOUND}; }

SpawnOptions child(Child what) {
    switch (what) {
    case Child::OutErrExit3:
        return win_child_role("out-err-exit3");
    case Child::ExitZero:
        return win_child_role("exit-zero");
    case Child::EchoStdinEnvCwd:
        return win_child_role("echo-stdin-env-cwd");
    case Child::ReadToEndThenDone:
        return win_child_role("read-to-end-then-done");
    case Child::Zeros100000:
        return win_child_role("zeros-100000");
    case Child::ErrFloodThenOut:
        return win_child_role("err-flood-then-out");
    case Child::GrandchildThenWait:
        return win_child_role("grandchild-then-wait");
    case Child::GrandchildThenExit:
        return win_child_role("grandchild-then-exit");
    case Child::ReadyThenLoop:
        return win_child_role("ready-then-loop");
    case Child::PrintArgs:
        return win_child_role("print-args");
    case Child::StdinKind:
        return win_child_role("stdin-kind");
    }
    // Reached by a value without a case above; with no default label, the compiler can warn about
    // a forgotten one.
    return {};
}

SpawnOptions bare_program_exiting_zero() {
    SpawnOptions o;
    o.program = "cmd";
    // `/d` skips the user's AutoRun commands, which could otherwise add output or side effects.
    o.args = {"/d", "/c", "exit 0"};
    return o;
}

SpawnOptions grandchild_program_copy(const std::filesystem::path& dir, const std::string& image_name) {
    // `image_name` comes without its extension: "abc" gives "abc.exe". The copy's own name tells
    // it apart from the running test program.
    auto copy = dir / (image_name + ".exe");
    std::filesystem::copy_file(executable_path().value(), copy, std::filesystem::copy_options::overwrite_existing);
    SpawnOptions o = child(Child::GrandchildThenWait);
    o.program = copy;
    return o;
}

std::chrono::milliseconds startup_allowance() { return std::chrono::milliseconds(2000); }

// A Windows child has no polite-stop handler to wait for; giving it its start-up time is enough.
void wait_until_ignoring_polite_stop(std::int64_t) { std::this_thread::sleep_for(startup_allowance()); }

// Windows keeps no list of a process's children to ask; the start-up time stands in.
void wait_until_has_child(std::int64_t) { std::this_thread::sleep_for(startup_allowance()); }

// Wine 8's taskkill knows no /T (the tree), so it refuses the whole call.
std::optional<std::string> image_kill_unavailable() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and Windows' does not; an empty result means the check
    // can run.
    if (ntdll && ::GetProcAddress(ntdll, "wine_get_version")) return "Wine's taskkill has no /T";
    return std::nullopt;
}

std::optional<std::string> directory_links_unverifiable() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll && ::GetProcAddress(ntdll, "wine_get_version"))
        return "Wine makes directory links as host symbolic links that it neither always follows nor always "
               "reports as reparse points; they can be checked on a real Windows file system only";
    return std::nullopt;
}

std::optional<int> killed_signal() { return std::nullopt; }

bool process_is_running(std::int64_t pid) {
    win::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process) return false;
    // An ended process can still be opened while someone holds a handle to it, so the zero-length
    // wait decides: a timeout means still running.
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Everything below `path` goes too. Both results are ignored, so a key already gone is no failure.
void remove_current_user_key(const std::string& path) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, win::to_wide(path).c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, win::to_wide(path).c_str());
}

} // namespace quvix::platform::test_os
