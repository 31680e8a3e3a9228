#include "services/crash_handler.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "config/log_dir.h"
#include "core/text/unicode.h"
#include "platform/crash.h"
#include "platform/fs.h"
#include "platform/host_platform.h"
#include "platform/known_folders.h"

#ifndef QUVIX_VERSION
#define QUVIX_VERSION "1.0.55"
#endif

namespace quvix::services {
namespace fs = std::filesystem;

namespace {

const std::string kEquals(80, '=');
const std::string kDashes(40, '-');

// Serialises rotation and append across threads; several threads may fail at once.
std::mutex g_crash_log_mutex;

// Reports being written right now; a failing thread waits (briefly) for the others before
// it hands on to the handler that ends the process, so concurrent reports finish whole.
std::atomic<int> g_reports_in_progress{0};

std::atomic<std::uint64_t> g_next_thread_number{1};
thread_local std::uint64_t t_thread_number = 0;

// Set once this thread has reported: an abort that follows our own report (the default
// terminate handler aborts) must not write a second one, and a crash inside the handler
// must not re-enter it.
thread_local bool t_reported = false;

std::terminate_handler g_previous_terminate = nullptr;

const char* compiled_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#else
    return "unknown";
#endif
}

const char* compiled_os() { return platform::host_os_name(platform::host_os()).data(); }

const char* compiled_family() { return platform::host_os() == platform::HostOs::Windows ? "windows" : "unix"; }

std::string current_thread_label() {
    if (platform::is_main_thread()) return "main";
    if (auto name = platform::current_thread_name()) return *name;
    return "unnamed";
}

SystemInfo gather_system_info() {
    SystemInfo info;
    info.os = compiled_os();
    info.family = compiled_family();
    info.arch = compiled_arch();
    info.version = QUVIX_VERSION;
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (!ec) info.working_dir = core::text::path_to_utf8(cwd);
    info.thread_name = current_thread_label();
    info.thread_number = current_thread_number();
    return info;
}

void write_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Writes the report unless this thread has already reported.
void report_once(const CrashInfo& info) {
    if (t_reported) return;
    t_reported = true;
    write_crash_report(info);
}

void wait_for_other_reports() {
    for (int i = 0; i < 300 && g_reports_in_progress.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

const CrashLocation kUnknownLocation{"<unknown>", 0, 0};

void on_terminate() {
    CrashInfo info;
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            info.message = e.what();
        } catch (...) {
            info.message = "terminate called after throwing an exception that is not a std::exception";
        }
    } else {
        info.message = "terminate called without an active exception";
    }
    // The throw site is gone by now; the call stack below still leads to it.
    info.location = kUnknownLocation;
    info.backtrace = platform::capture_backtrace(1);
    report_once(info);
    wait_for_other_reports();
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

void on_fatal_signal(const platform::FatalSignal& sig) {
    if (!t_reported) {
        CrashInfo info;
        info.message = sig.fault_address != 0
                           ? fmt::format("{} ({}) at address {:#x}", sig.description, sig.name, sig.fault_address)
                           : fmt::format("{} ({})", sig.description, sig.name);
        // Without debug information the failing instruction's object and symbol are the
        // most precise location there is.
        info.location = sig.instruction != 0 ? CrashLocation{platform::describe_code_address(sig.instruction), 0, 0}
                                             : kUnknownLocation;
        info.backtrace = platform::capture_backtrace(0);
        report_once(info);
    }
    wait_for_other_reports();
}

} // namespace

std::uint64_t current_thread_number() {
    if (t_thread_number == 0) t_thread_number = g_next_thread_number.fetch_add(1);
    return t_thread_number;
}

std::string format_unix_timestamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto since = duration_cast<milliseconds>(now.time_since_epoch());
    if (since.count() < 0) return "unknown";
    return fmt::format("unix:{}.{:03}", since.count() / 1000, since.count() % 1000);
}

std::string format_crash_timestamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    try {
        auto ms = duration_cast<milliseconds>(now.time_since_epoch());
        auto secs = duration_cast<seconds>(ms);
        auto millis = ms - secs;
        if (millis.count() < 0) {
            millis += seconds(1);
            secs -= seconds(1);
        }
        std::tm local = fmt::localtime(static_cast<std::time_t>(secs.count()));
        return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03}", local, millis.count());
    } catch (...) {
        return format_unix_timestamp(now);
    }
}

std::string format_system_info(const SystemInfo& info) {
    return fmt::format("OS: {} ({})\nArch: {}\nApp Version: {}\nWorking Dir: {}\nThread: {} (ID: ThreadId({}))",
                       info.os, info.family, info.arch, info.version, info.working_dir.value_or("unknown"),
                       info.thread_name, info.thread_number);
}

std::string format_crash_report(std::string_view timestamp, const std::optional<std::string>& system_info,
                                const CrashInfo& info) {
    std::string r;
    r.reserve(1024 + info.message.size() + info.backtrace.size());
    auto line = [&r](std::string_view s) {
        r.append(s);
        r.push_back('\n');
    };
    line("");
    line(kEquals);
    line(fmt::format("[CRASH REPORT] {}", timestamp));
    line(kEquals);
    line("");
    line(kDashes);
    line("System Information");
    line(kDashes);
    line(system_info ? *system_info : std::string("Failed to get system info"));
    line("");
    line(kDashes);
    line("Error Details");
    line(kDashes);
    line(fmt::format("Message: {}", info.message));
    line("");
    line(fmt::format("Location: File: {}", info.location.file));
    line(fmt::format("         Line: {}", info.location.line));
    line(fmt::format("         Column: {}", info.location.column));
    line("");
    line(kDashes);
    line("Stack Trace (Backtrace)");
    line(kDashes);
    if (!info.backtrace.empty()) line(info.backtrace);
    line("");
    line(kEquals);
    return r;
}

void rotate_crash_log(const fs::path& base_dir) {
    std::error_code ec;
    const fs::path log = base_dir / core::text::path_from_text(kCrashLogName);
    const fs::path one = base_dir / core::text::path_from_text(config::numbered_backup_name(kCrashLogName, 1));
    const fs::path two = base_dir / core::text::path_from_text(config::numbered_backup_name(kCrashLogName, 2));
    auto size = fs::file_size(log, ec);
    if (ec || size < kCrashLogRotateBytes) return;

    if (fs::exists(one, ec)) {
        if (fs::exists(two, ec)) {
            if (!fs::remove(two, ec) || ec) return;
        }
        fs::rename(one, two, ec);
        if (ec) return;
    }
    if (fs::exists(one, ec)) {
        if (!fs::remove(one, ec) || ec) return;
    }
    fs::rename(log, one, ec);
}

bool append_crash_report(const fs::path& base_dir, std::string_view report) {
    std::lock_guard lock(g_crash_log_mutex);
    rotate_crash_log(base_dir);
    // Opened by its path, not its text: on Windows a profile folder named outside the ANSI code
    // page (a Chinese user name on a Western system) has no narrow spelling the C runtime opens.
    std::FILE* file = platform::open_c_file(base_dir / core::text::path_from_text(kCrashLogName), "ab");
    if (!file) return false;
    // Unbuffered: the whole report goes out in one write.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::fwrite(report.data(), 1, report.size(), file);
    std::fclose(file);
    return true;
}

void write_crash_report(const CrashInfo& info) {
    g_reports_in_progress.fetch_add(1);
    fs::path base_dir;
    try {
        base_dir = config::default_log_dir();
    } catch (...) {
        base_dir = ".quvix";
    }
    std::error_code ec;
    fs::create_directories(base_dir, ec);

    std::string timestamp;
    try {
        timestamp = format_crash_timestamp(std::chrono::system_clock::now());
    } catch (...) {
        timestamp = "unknown";
    }
    std::optional<std::string> system_info;
    try {
        system_info = format_system_info(gather_system_info());
    } catch (...) {
        system_info.reset();
    }
    std::string report = format_crash_report(timestamp, system_info, info);

    bool opened = append_crash_report(base_dir, report);
    if (opened)
        write_stderr(fmt::format("\n[Quvix] Crash log saved to: {}\n",
                                 core::text::path_to_utf8(base_dir / core::text::path_from_text(kCrashLogName))));
    report.push_back('\n');
    write_stderr(report);
    g_reports_in_progress.fetch_sub(1);
}

void install_crash_handler() {
    (void)current_thread_number(); // the installing (main) thread is number 1
    auto existing = platform::env_var_strict(kBacktraceSwitch);
    if (!existing) platform::set_env_var(kBacktraceSwitch, "1");
    g_previous_terminate = std::set_terminate(on_terminate);
    if (auto r = platform::install_fatal_signal_hook(on_fatal_signal); !r)
        write_stderr(fmt::format("[Quvix] fatal signal handler not installed: {}\n", r.error().display()));
}

fs::path get_log_dir() { return config::default_log_dir() / "logs"; }

} // namespace quvix::services

// The report, then the default message of a fatal error, then abort. It is declared with
// the core's vocabulary, in quvix itself.
void quvix::fatal_error(std::string_view message, std::source_location where) {
    using namespace quvix::services;
    CrashInfo info;
    info.message = std::string(message);
    info.location = CrashLocation{where.file_name(), where.line(), where.column()};
    info.backtrace = platform::capture_backtrace(0);
    report_once(info);
    // The default message, as an unhandled fatal error would print it.
    std::string text = fmt::format("thread '{}' failed at {}:{}:{}:\n{}\n", current_thread_label(), where.file_name(),
                                   where.line(), where.column(), message);
    auto backtrace_switch = platform::env_var_lossy(kBacktraceSwitch);
    if (backtrace_switch && *backtrace_switch != "0") text += fmt::format("stack backtrace:\n{}\n", info.backtrace);
    write_stderr(text);
    wait_for_other_reports();
    std::abort();
}
