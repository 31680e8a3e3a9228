#include "platform/windows_shell.h"

#include "core/text/base64.h"
#include "core/text/unicode.h"
#include "platform/powershell.h"

namespace quvix::platform {

std::vector<std::filesystem::path>
windows_powershell_candidates(const std::optional<std::filesystem::path>& system_root) {
    // The PowerShell the user's PATH offers first, as a terminal would run it; the system's own
    // copy only when neither name is found there. The spawner never looks a bare name up in
    // the current folder, so only the PATH decides which program runs.
    std::vector<std::filesystem::path> out{"powershell.exe", "pwsh.exe"};
    if (system_root && !system_root->empty())
        out.push_back(*system_root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
    return out;
}

namespace {

// The program found, run as every PowerShell of these checks is run.
class ProgramPowerShell final : public PowerShellRunner {
  public:
    explicit ProgramPowerShell(std::filesystem::path program) : m_program(std::move(program)) {}
    Result<std::filesystem::path> executable() const override { return m_program; }
    Result<ProcessOutput> run(const std::vector<std::string>& args) const override {
        return run_within(args, PowerShellRunLimits{});
    }
    Result<ProcessOutput> run_within(const std::vector<std::string>& args,
                                     const PowerShellRunLimits& limits) const override {
        return run_powershell_program(m_program, args, limits);
    }

  private:
    std::filesystem::path m_program;
};

// A test's stand-in, handed on as a runner of its own.
class StandInPowerShell final : public PowerShellRunner {
  public:
    explicit StandInPowerShell(const PowerShellRunner& runner) : m_runner(runner) {}
    Result<std::filesystem::path> executable() const override { return m_runner.executable(); }
    Result<ProcessOutput> run(const std::vector<std::string>& args) const override { return m_runner.run(args); }
    Result<ProcessOutput> run_within(const std::vector<std::string>& args,
                                     const PowerShellRunLimits& limits) const override {
        return m_runner.run_within(args, limits);
    }

  private:
    const PowerShellRunner& m_runner;
};

} // namespace

Result<ProcessOutput> run_powershell_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                             const PowerShellRunLimits& limits) {
    SpawnOptions options;
    options.program = program;
    options.args = args;
    // Nothing to read: a script that asks for input gets end-of-file, not a wait.
    options.stdin_data = std::string();
    options.timeout = limits.deadline;
    options.keep_running = limits.keep_running;
    // The scripts print a short document; a runaway one must not grow memory.
    options.max_output_bytes = 8 * 1024 * 1024;
    return run_process(options);
}

std::unique_ptr<PowerShellRunner> located_windows_powershell() {
    if (const PowerShellRunner* fake = detail::powershell_override()) {
        if (!fake->executable()) return nullptr;
        return std::make_unique<StandInPowerShell>(*fake);
    }
    auto found = find_windows_powershell();
    if (!found) return nullptr;
    return std::make_unique<ProgramPowerShell>(std::move(*found));
}

std::unique_ptr<PowerShellRunner> windows_powershell_at(const std::filesystem::path& program) {
    if (const PowerShellRunner* fake = detail::powershell_override()) return std::make_unique<StandInPowerShell>(*fake);
    return std::make_unique<ProgramPowerShell>(program);
}

std::string encode_powershell_command(std::string_view script) {
    std::string bytes;
    const auto put = [&bytes](char32_t unit) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>((unit >> 8) & 0xFF);
    };
    for (char32_t cp : core::text::decode_utf8(script)) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return core::text::encode_base64(bytes);
}

std::vector<std::string> powershell_script_arguments(std::string_view script) {
    return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
            "Bypass",     "-EncodedCommand", encode_powershell_command(script)};
}

Result<ProcessOutput> run_powershell_script(std::string_view script, std::chrono::milliseconds deadline) {
    const auto arguments = powershell_script_arguments(script);
    if (const PowerShellRunner* fake = detail::powershell_override()) return fake->run(arguments);
    return detail::host_run_powershell(arguments, deadline);
}

bool is_plain_command_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.' || name.front() == '-') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

} // namespace quvix::platform
