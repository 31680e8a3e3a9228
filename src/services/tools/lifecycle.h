#pragma once
// Installing and updating client tools on a POSIX host: one `sh` script for the action's
// tools (an echo line with the tool's name, its line, `|| exit $?`), run with its output
// streamed as progress lines, then every tool checked with `--version`. The stage records and
// the line records are the two progress channels of the Apps page.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "core/codec/json.h"
#include "network/http_client.h"
#include "platform/host_platform.h"
#include "services/tools/tool_catalogue.h"

namespace quvix::services::tools {

// Where a run is on "tool-lifecycle-progress": waiting for the job before it, started, or a
// line its installer printed. Written as "queued", "running" and "output".
enum class ToolLifecycleStage : std::uint8_t { Queued, Running, Output };

std::string_view tool_lifecycle_stage_name(ToolLifecycleStage stage);

// One "tool-lifecycle-progress": the action's tools, the stage, and the line of an "output".
struct ToolLifecycleProgress {
    std::vector<std::string> tools;
    ToolLifecycleStage stage = ToolLifecycleStage::Running;
    std::optional<std::string> line;
};

struct ToolLifecycleReporter {
    using Publish = std::function<void(const ToolLifecycleProgress& progress)>;

    // "quvix-tool-lifecycle-progress": {tool, stage, percent, message}.
    std::function<void(std::string_view tool, std::string_view stage, int percent, const std::string& message)> stage;
    // The action's tools, in catalogue order: every progress of the run names them all.
    std::vector<std::string> tools;
    // Where "tool-lifecycle-progress" goes; every copy of the reporter shares it, and the
    // process runners' reading threads call it as well as the job's.
    std::shared_ptr<const Publish> publish;

    void publish_to(Publish to) { publish = std::make_shared<const Publish>(std::move(to)); }
};

// Hands the reporter's `publish` the progress of its run's tools ("tool-lifecycle-progress");
// without one the progress goes nowhere.
void report_lifecycle_progress(const ToolLifecycleReporter& reporter, ToolLifecycleStage stage,
                               std::optional<std::string> line = std::nullopt);

struct LifecycleOptions;

// The outcome of one streamed script: its exit status (none when it never reported one), the
// output it printed (both streams, its status line removed) and whether its deadline ended it.
struct ScriptRun {
    std::optional<int> status;
    std::string captured;
    bool timed_out = false;
};

// The first lines every streamed script starts with: its error stream joined to its output
// and its status printed at the end.
std::string streamed_script_prelude();

// Runs the script under `/bin/sh` with the options' PATH and registry, every output line
// passed to the sink as an "output" line (throttled), the whole group ended at the deadline.
std::expected<ScriptRun, std::string> run_streamed_script(const std::string& script, const LifecycleOptions& options,
                                                          const ToolLifecycleReporter& sink);

// The text of a failed run: the time-out, or the exit code with the last lines it printed.
std::string summarize_script_failure(const ScriptRun& run);

// `npm i -g <package>@latest` with the tool's flags; none for a tool outside npm.
std::optional<std::vector<std::string>> npm_install_argv(const clients::ToolFacts& tool);

// The shell a tool's install or update line is written for: `cmd.exe` on Windows, or a POSIX
// shell (inside a WSL distribution, or on this host).
enum class CommandFlavour : std::uint8_t { Windows, Posix };

// "<id> <subcommand>" (the id is also the command's name); none without a subcommand.
std::optional<std::string> tool_self_update_command(const clients::ToolFacts& tool);

// Whether a generic update tries the tool's own updater before reinstalling it.
bool tool_prefers_own_updater(const clients::ToolFacts& tool, CommandFlavour flavour);

// "<first> || call <fallback>" for `cmd.exe` (a fallback that is a batch file, npm.cmd, then
// returns to the script), "<first> || <fallback>" for a POSIX shell; the first alone when the
// fallback is blank.
std::string chain_fallback_command(std::string_view first, std::string_view fallback, CommandFlavour flavour);

// "<script> || <npm line>" for a tool that installs from npm, else the script alone.
std::string vendor_script_with_npm_fallback(std::string_view script, const clients::ToolFacts& tool);

// One tool's line in an action's script: the vendor's install script (then npm where the
// tool allows), npm, or for an update the tool's own updater first.
struct ToolCommandLine {
    std::string line;
    bool needs_npm = false; // npm is the only way, so it must be there
};
std::expected<ToolCommandLine, std::string> tool_command_line(const clients::ToolFacts& tool, bool update);

// The vendor script's address from the endpoint table; none when this build knows none, when
// it is not a plain https address, or on a test home when it is not on loopback.
std::optional<std::string> vendor_script_url(const clients::ToolFacts& tool);

// The script of one action: its text, or the refusal of a tool that cannot be installed here.
// An update of a tool that prefers its own updater tries it first: "<id> <subcommand> || <npm line>".
std::expected<std::string, std::string>
build_posix_lifecycle_script(const std::vector<const clients::ToolFacts*>& tools, bool update = false);

struct LifecycleOptions {
    std::string path_value;   // PATH of the installer and of the verification
    std::string npm_registry; // NPM_CONFIG_REGISTRY
    // The installer's download proxy (HTTP_PROXY and its three spellings, set for the script's
    // children and the Windows batch alike); none: the inherited environment's. An update's
    // source check goes through it too.
    std::optional<std::string> proxy;
    std::chrono::minutes deadline{30};
    std::chrono::milliseconds version_deadline{15'000};
    // The client an update's source check goes through without a proxy; none: no check.
    const network::HttpClient* http = nullptr;
    // The flavour of the run: a `cmd.exe` batch on Windows, `sh` elsewhere.
    platform::HostOs host = platform::host_os();
};

// The install-or-update body, from `running` to `completed`; the first failure's text. A
// Windows host runs its own flavour (windows_lifecycle.h).
std::expected<void, std::string> install_or_update_tools(const std::vector<std::string>& tool_ids,
                                                         ToolLifecycleAction action, const ToolLifecycleReporter& sink,
                                                         const LifecycleOptions& options);

} // namespace quvix::services::tools
