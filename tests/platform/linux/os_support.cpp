/*
 * Supplies the Linux answers that the shared platform tests ask for: small shell scripts that act
 * as child processes, and probes that read process state from /proc. A test picks a behaviour
 * through child(), spawns it, and then uses the wait functions with the pid to learn when the
 * process has reached the state it needs. The waits poll for a limited time and return without
 * reporting a timeout, so a caller's own checks must notice a state that never came.
 */
#include "platform/os_support.h"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include <fmt/format.h>

namespace quvix::platform::test_os {
namespace {

SpawnOptions linux_sh(std::string script) {
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", std::move(script)};
    return o;
}

} // namespace

ErrorCodes error_codes() { return {ENOENT, EEXIST, ENOENT}; }

SpawnOptions child(Child what) {
    switch (what) {
    case Child::OutErrExit3:
        return linux_sh("printf 'out\\n'; printf 'err' >&2; exit 3");
    case Child::ExitZero:
        return linux_sh("true");
    case Child::EchoStdinEnvCwd:
        // Standard input goes back out on stdout and the rest goes to stderr, so the two can be
        // checked apart. The form ${QUVIX_GONE-unset} prints "unset" only if the variable is
        // missing; an empty one would print nothing.
        return linux_sh("cat; printf '%s|%s|%s' \"$QUVIX_A\" \"${QUVIX_GONE-unset}\" \"$(pwd)\" >&2");
    case Child::ReadToEndThenDone:
        return linux_sh("cat; echo done");
    case Child::Zeros100000:
        return linux_sh("head -c 100000 /dev/zero");
    case Child::ErrFloodThenOut:
        // 300000 bytes are more than a pipe holds by default (64 KiB), so the child blocks until
        // someone drains stderr. A parent that reads stdout to its end first would wait forever.
        return linux_sh("head -c 300000 /dev/zero | tr '\\0' e >&2; printf out");
    case Child::GrandchildThenWait:
        // The printed number is the pid of the sleep, which lets a test check on the grandchild.
        // wait keeps the shell alive as its parent; in the next case the shell exits and leaves
        // the sleep running.
        return linux_sh("sleep 30 & echo $!; wait");
    case Child::GrandchildThenExit:
        return linux_sh("sleep 30 & echo $!");
    case Child::ReadyThenLoop:
        // The trap is set before "ready" is printed, so whoever has read that line knows SIGTERM
        // is ignored. The sleeps inherit this.
        return linux_sh("trap '' TERM; echo ready; while :; do sleep 1; done");
    case Child::StdinKind:
        return linux_sh("case \"$(readlink /proc/self/fd/0)\" in /dev/null) echo null;; pipe:*) echo pipe;; "
                        "*) echo other;; esac");
    case Child::PrintArgs: {
        // "for a" without a list walks the script's arguments. They end in a null byte, not a
        // newline, so arguments that contain line breaks stay whole.
        auto o = linux_sh("for a; do printf '%s\\0' \"$a\"; done");
        // The first argument after a -c script becomes $0, so this placeholder takes that slot and
        // the arguments a caller appends start at $1.
        o.args.push_back("sh"); // $0
        return o;
    }
    }
    return {};
}

SpawnOptions bare_program_exiting_zero() { return linux_sh("exit 0"); }

SpawnOptions grandchild_program_copy(const std::filesystem::path& dir, const std::string& image_name) {
    auto copy = dir / image_name;
    std::filesystem::copy_file("/bin/sh", copy, std::filesystem::copy_options::overwrite_existing);
    // The arguments of the ready-made child are kept and just the program changes, so the process
    // shows the copy as its image while the grandchild is still the ordinary sleep.
    SpawnOptions o = child(Child::GrandchildThenWait);
    o.program = copy;
    return o;
}

std::chrono::milliseconds startup_allowance() { return std::chrono::milliseconds(200); }

void wait_until_ignoring_polite_stop(std::int64_t pid) {
    // SigIgn in /proc/PID/status is a hex mask; SIGTERM is bit SIGTERM-1. A loaded machine can
    // take far longer than any fixed sleep to start the shell, so ask rather than guess.
    const auto bit = 1ull << (SIGTERM - 1);
    // SIGTERM is 15, so the bit tested is 14, or 0x4000. A mask of 0000000000004000 ends the wait;
    // 1000 rounds of 10 ms limit it to about ten seconds plus the reads.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream status(fmt::format("/proc/{}/status", pid));
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("SigIgn:") && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void wait_until_has_child(std::int64_t pid) {
    // The kernel lists a task's children; a busy machine may start the shell late, so ask.
    const auto list = fmt::format("/proc/{}/task/{}/children", pid, pid);
    // The list stays empty until the shell has started something, so one readable word is enough.
    // The limit is about a minute.
    for (int i = 0; i < 6000; ++i) {
        std::ifstream children(list);
        std::string first;
        if (children >> first) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<std::string> image_kill_unavailable() { return std::nullopt; }

std::optional<std::string> directory_links_unverifiable() { return std::nullopt; }

std::optional<int> killed_signal() { return SIGKILL; }

bool process_is_running(std::int64_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The program name stands in parentheses and may itself contain spaces or ")", so the last ")"
    // is the one that counts. In "42 (a) b) S 1" the state letter S is two characters after it. Z
    // marks a process that has ended but hasn't been reaped, which counts as not running.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

void remove_current_user_key(const std::string&) {}

} // namespace quvix::platform::test_os
