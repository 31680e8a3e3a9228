/*
 * Asks a tool for its version by running it with `--version` and turns what comes back into found,
 * failed or unavailable. The program PATH resolves to is tried first, and the search through the
 * candidate folders starts only when none resolves or its run cannot be started. Both routes go
 * through the same run and interpretation steps, so a time-out, a bad exit code or silent output
 * reads the same whichever route met it. The PATH text and the deadline are handed down unchanged,
 * except that the search puts each candidate's folder in front.
 */
#include "services/tools/version_probe.h"

#include <optional>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "services/tools/tool_locate.h"
#include "services/tools/tool_versions.h"

namespace quvix::services::tools {

namespace {

std::string probe_timeout_text(std::chrono::milliseconds deadline) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
    // The cast drops fractions, so 1500 ms reads as 1s; a deadline of 300 ms would give 0 and is
    // raised to 1s.
    return fmt::format("Command timed out after {}s", std::max<long long>(seconds, 1));
}

struct RunTexts {
    std::string out;
    std::string err;
};

RunTexts decoded(const platform::ProcessOutput& run) {
    return {std::string(core::text::trim_white_space(platform::decode_process_output(run.stdout_data))),
            std::string(core::text::trim_white_space(platform::decode_process_output(run.stderr_data)))};
}

// A run ended by a signal has no exit code: it counts as a failure with the shell's code.
int exit_code_of(const platform::ProcessOutput& run) {
    if (run.exit_code) return *run.exit_code;
    // Signal 9 gives 137. With neither an exit code nor a signal the result is 128, which still
    // counts as a failure.
    return 128 + run.signal.value_or(0);
}

} // namespace

std::string empty_version_output_message(int exit_code) {
    if (exit_code == 0) return "`--version` printed nothing";
    return fmt::format("`--version` exited with code {} and printed nothing", exit_code);
}

Result<platform::ProcessOutput> run_version_command(const std::filesystem::path& program, std::string_view path_value,
                                                    std::chrono::milliseconds deadline) {
    auto command = build_tool_command(program, {"--version"}, path_value);
    if (!command) return AppError::invalid_input(command.error());
    platform::SpawnOptions options = std::move(*command);
    options.stdin_data = std::string();
    options.timeout = deadline;
    // A version line is short; a tool that floods its output is not read to the end.
    options.max_output_bytes = 1024 * 1024;
    return platform::run_process(options);
}

ToolVersionProbe interpret_version_run(const platform::ProcessOutput& run, std::chrono::milliseconds deadline) {
    // Tested before the output and exit code, so partial text from a run that was cut off is not
    // taken for a version.
    if (run.timed_out) return VersionFailed{probe_timeout_text(deadline)};
    const auto texts = decoded(run);
    const int code = exit_code_of(run);
    if (code != 0) {
        // On failure the error stream is preferred and standard output is the fallback; only the
        // last four lines at most are kept as the detail.
        const std::string& text = texts.err.empty() ? texts.out : texts.err;
        if (!text.empty()) return VersionFailed{join_last_lines(text, 4)};
        return VersionFailed{empty_version_output_message(code)};
    }
    if (!texts.out.empty()) return VersionFound{extract_version_text(texts.out)};
    // Some programs print their version on the error stream, so after exit code 0 that text counts
    // as well, but only when standard output is blank.
    if (!texts.err.empty()) return VersionFound{extract_version_text(texts.err)};
    return VersionFailed{empty_version_output_message(0)};
}

ToolVersionProbe probe_tool_version(const clients::ToolFacts& tool, std::string_view path_value,
                                    std::chrono::milliseconds deadline) {
    if (auto program = resolve_tool_on_path(tool, path_value)) {
        // Only a failed start falls through to the search. A program that starts and then fails is
        // reported as it is, so a working copy elsewhere does not hide the broken one that PATH
        // runs.
        if (auto run = run_version_command(*program, path_value, deadline))
            return interpret_version_run(*run, deadline);
    }
    return probe_tool_version_candidates(tool, path_value, deadline);
}

ToolVersionProbe probe_tool_version_candidates(const clients::ToolFacts& tool, std::string_view path_value,
                                               std::chrono::milliseconds deadline) {
    std::optional<std::string> failure_detail;
    std::optional<std::string> general_error;
    for (const auto& dir : tool_search_dirs(tool, path_value)) {
        // With its own folder first, a launcher that looks up a helper by name finds the one
        // installed beside it before any other on PATH.
        const std::string run_path = path_with_dir_first(dir, path_value);
        for (const auto& candidate : launcher_candidates(tool, dir)) {
            if (!is_runnable_file(candidate) || !tool.accepts_located(candidate)) continue;
            auto run = run_version_command(candidate, run_path, deadline);
            if (!run) {
                // The path is said once: the reason is the system's own words, not the start
                // error's whole text, which names the path again.
                if (!general_error)
                    general_error = fmt::format("failed to launch {}: {}", core::text::path_to_utf8(candidate),
                                                system_text(run.error()));
                continue;
            }
            auto outcome = interpret_version_run(*run, deadline);
            if (std::holds_alternative<VersionFound>(outcome)) return outcome;
            const auto texts = decoded(*run);
            const bool has_output = !texts.err.empty() || !texts.out.empty();
            // A non-zero exit with text explains more than a time-out or a silent run, so the two
            // kinds are kept apart, each holding its first case. If the first candidate times out
            // and the second exits with 1 and prints a message, that message is reported.
            if (!run->timed_out && exit_code_of(*run) != 0 && has_output) {
                if (!failure_detail) failure_detail = std::get<VersionFailed>(outcome).detail;
            } else if (!general_error) {
                general_error = std::get<VersionFailed>(outcome).detail;
            }
        }
    }
    if (failure_detail) return VersionFailed{*failure_detail};
    if (general_error) return VersionFailed{*general_error};
    return VersionUnavailable{"command unavailable"};
}

} // namespace quvix::services::tools
