#pragma once
// The installed version of a client tool, read from its own `--version`: found, present but
// broken, or not available. Every run has a deadline; a tool that never answers is ended with
// everything it started and reported as broken with the time-out.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "clients/tool_facts.h"
#include "core/result.h"
#include "platform/process.h"

namespace quvix::services::tools {

struct VersionFound {
    std::string version;
    bool operator==(const VersionFound&) const = default;
};
struct VersionFailed {
    std::string detail;
    bool operator==(const VersionFailed&) const = default;
};
struct VersionUnavailable {
    std::string detail;
    bool operator==(const VersionUnavailable&) const = default;
};
using ToolVersionProbe = std::variant<VersionFound, VersionFailed, VersionUnavailable>;

// How long one `--version` run may take before its process group is ended.
inline constexpr std::chrono::seconds kVersionRunDeadline{15};

// "`--version` printed nothing" for 0, else "`--version` exited with code N and printed nothing".
std::string empty_version_output_message(int exit_code);

// Runs `program --version` with PATH set to `path_value`, standard input closed.
Result<platform::ProcessOutput> run_version_command(const std::filesystem::path& program, std::string_view path_value,
                                                    std::chrono::milliseconds deadline);

// The outcome of a finished run (or the time-out text when it was ended).
ToolVersionProbe interpret_version_run(const platform::ProcessOutput& run, std::chrono::milliseconds deadline);

// The version of the tool PATH runs, else of the first candidate that answers.
ToolVersionProbe probe_tool_version(const clients::ToolFacts& tool, std::string_view path_value,
                                    std::chrono::milliseconds deadline = kVersionRunDeadline);
// Every candidate location in order, whatever PATH runs: Found at the first that answers, else
// the first failure's detail, else the first other error, else "command unavailable".
ToolVersionProbe probe_tool_version_candidates(const clients::ToolFacts& tool, std::string_view path_value,
                                               std::chrono::milliseconds deadline = kVersionRunDeadline);

} // namespace quvix::services::tools
