#pragma once
// What the crash handler needs from the OS: interception of fatal signals (hardware
// faults and aborts), the calling thread's call stack and name, and a description of a
// code address. The report itself is written by the shell's crash handler.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace quvix::platform {

// One fatal signal as the crash handler sees it.
struct FatalSignal {
    int number = 0;                   // the signal (POSIX) or exception code (Windows)
    std::string name;                 // "SIGSEGV"
    std::string description;          // "segmentation fault"
    std::uintptr_t fault_address = 0; // the address that was accessed, when the OS says
    std::uintptr_t instruction = 0;   // the failing instruction, when the OS says (0: unknown)
};

// Runs on the failing thread, inside the signal handler.
using FatalSignalHook = void (*)(const FatalSignal&);

// Installs `hook` for SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL. When the hook returns,
// the handler that was installed before runs; when that was the default, the process ends
// with the signal as it would have without us. Installing again replaces the hook.
Result<void> install_fatal_signal_hook(FatalSignalHook hook);

// Gives the calling thread its own signal stack, so a stack overflow on it can still be
// reported. install_fatal_signal_hook does this for the installing thread.
void ensure_signal_stack();

// The calling thread's call stack, innermost frame first, one line per frame, without
// the `skip` innermost frames (and without this function's own frame).
std::string capture_backtrace(int skip);

// Where a code address lies: "<object> (<symbol>+0x<offset>)", or "<object> (+0x<offset>)"
// when the symbol is unknown, or the bare address.
std::string describe_code_address(std::uintptr_t address);

// True on the process's first thread.
bool is_main_thread();

// The calling thread's own name; none when it was never given one.
std::optional<std::string> current_thread_name();

// Names the calling thread (truncated to what the OS keeps, 15 bytes on Linux).
void set_current_thread_name(const std::string& name);

} // namespace quvix::platform
