#include "platform/crash.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace quvix::platform {
namespace {

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

std::atomic<FatalSignalHook> g_fatal_signal_hook{nullptr};
struct sigaction g_previous[NSIG];
std::once_flag g_install_once;

const char* signal_name(int signo) {
    switch (signo) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

const char* signal_description(int signo) {
    switch (signo) {
    case SIGSEGV:
        return "segmentation fault (invalid memory access)";
    case SIGABRT:
        return "aborted";
    case SIGBUS:
        return "bus error (misaligned or unmapped memory access)";
    case SIGFPE:
        return "arithmetic fault";
    case SIGILL:
        return "illegal instruction";
    default:
        return "fatal signal";
    }
}

std::uintptr_t instruction_of(void* context) {
    if (!context) return 0;
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

bool has_fault_address(int signo) { return signo == SIGSEGV || signo == SIGBUS || signo == SIGFPE || signo == SIGILL; }

// Hands the signal on to whatever handled it before us. For the default action the
// signal is re-raised: it stays blocked until this handler returns, then ends the process
// (a hardware fault would also recur when the instruction is retried).
void chain_to_previous(int signo, siginfo_t* info, void* context) {
    const struct sigaction& prev = g_previous[signo];
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) {
            prev.sa_sigaction(signo, info, context);
            return;
        }
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
        prev.sa_handler(signo);
        return;
    }
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signo, &dfl, nullptr);
    ::raise(signo);
}

void on_fatal_signal(int signo, siginfo_t* info, void* context) {
    int saved = errno;
    // The report is written with ordinary library calls; should one of them deadlock
    // (the fault hit inside the allocator, say), the alarm still ends the process.
    ::alarm(10);
    if (FatalSignalHook hook = g_fatal_signal_hook.load()) {
        FatalSignal sig;
        sig.number = signo;
        sig.name = signal_name(signo);
        sig.description = signal_description(signo);
        if (info && info->si_code > 0 && has_fault_address(signo))
            sig.fault_address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        sig.instruction = instruction_of(context);
        hook(sig);
    }
    errno = saved;
    chain_to_previous(signo, info, context);
}

std::string demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && out) {
        std::string s(out);
        std::free(out);
        return s;
    }
    return name;
}

} // namespace

void ensure_signal_stack() {
    // 64 KiB is ample for the report; it is never freed, like the thread it serves.
    static thread_local bool done = false;
    if (done) return;
    stack_t current;
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp) {
        done = true;
        return;
    }
    constexpr std::size_t size = 64 * 1024;
    void* mem = std::malloc(size);
    if (!mem) return;
    stack_t ss;
    std::memset(&ss, 0, sizeof ss);
    ss.ss_sp = mem;
    ss.ss_size = size;
    if (::sigaltstack(&ss, nullptr) == 0)
        done = true;
    else
        std::free(mem);
}

Result<void> install_fatal_signal_hook(FatalSignalHook hook) {
    g_fatal_signal_hook.store(hook);
    int failed_errno = 0;
    std::call_once(g_install_once, [&] {
        // backtrace() loads libgcc lazily on first use; do it now, not inside a crash.
        void* frames[4];
        ::backtrace(frames, 4);
        ensure_signal_stack();
        for (int signo : kFatalSignals) {
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_sigaction = on_fatal_signal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            if (::sigaction(signo, &action, &g_previous[signo]) != 0) failed_errno = errno;
        }
    });
    if (failed_errno != 0) return app_error_io("fatal signal handler", IoError::from_errno(failed_errno));
    return ok();
}

std::string capture_backtrace(int skip) {
    constexpr int kMaxFrames = 128;
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    std::string out;
    int index = 0;
    for (int i = 1 + (skip > 0 ? skip : 0); i < count; ++i, ++index) {
        auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        out += fmt::format("{:>4}: {:#018x} - {}\n", index, address, describe_code_address(address));
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string describe_code_address(std::uintptr_t address) {
    Dl_info dl;
    std::memset(&dl, 0, sizeof dl);
    if (address == 0 || ::dladdr(reinterpret_cast<void*>(address), &dl) == 0 || !dl.dli_fname)
        return fmt::format("{:#x}", address);
    std::string object = dl.dli_fname;
    if (dl.dli_sname && dl.dli_saddr) {
        auto offset = address - reinterpret_cast<std::uintptr_t>(dl.dli_saddr);
        return fmt::format("{} ({}+{:#x})", object, demangle(dl.dli_sname), offset);
    }
    auto offset = address - reinterpret_cast<std::uintptr_t>(dl.dli_fbase);
    return fmt::format("{} (+{:#x})", object, offset);
}

bool is_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

std::optional<std::string> current_thread_name() {
    char buf[64] = {};
    if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return std::nullopt;
    std::string name(buf);
    // A thread that was never named carries the process's own (truncated) name.
    std::string process_name = program_invocation_short_name ? program_invocation_short_name : "";
    if (process_name.size() > 15) process_name.resize(15);
    if (name.empty() || name == process_name) return std::nullopt;
    return name;
}

void set_current_thread_name(const std::string& name) {
    std::string truncated = name.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), truncated.c_str());
}

} // namespace quvix::platform
