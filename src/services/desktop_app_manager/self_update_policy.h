#pragma once
// The Codex application's own updater, switched through CODEX_SPARKLE_ENABLED: in this
// process and, through Windows PowerShell, in the user environment. The setting
// disableCodexSelfUpdates is saved only after the environment carries the policy.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "services/desktop_app_manager/manager_error.h"

namespace quvix::services::desktop_app_manager {

struct SelfUpdatePolicyTransition {
    bool previous_disabled = false;
    bool requested_disabled = false;
    bool operator==(const SelfUpdatePolicyTransition&) const = default;
};

} // namespace quvix::services::desktop_app_manager

// Both keys required, in this order; unknown keys skipped.
namespace quvix::core::codec {
template <> struct Codec<services::desktop_app_manager::SelfUpdatePolicyTransition> {
    using R = services::desktop_app_manager::SelfUpdatePolicyTransition;
    static const RecordCodec<R>& codec() {
        static const RecordCodec<R> c = [] {
            RecordCodec<R> r("SelfUpdatePolicyTransition");
            r.required("previousDisabled", &R::previous_disabled).required("requestedDisabled", &R::requested_disabled);
            return r;
        }();
        return c;
    }
    static ReadResult<R> read(const Json& v) { return codec().read(v); }
    static Json write(const R& r) { return codec().write(r); }
};
} // namespace quvix::core::codec

namespace quvix::services::desktop_app_manager {

// What one PowerShell run gave: a start failure, or the exit code and standard error.
struct PowerShellRun {
    std::optional<std::string> spawn_error;
    int exit_code = 0;
    std::string stderr_text;
};
using PowerShellScriptRunner = std::function<PowerShellRun(std::string_view command)>;

// The runner that writes the user environment; without one set, Windows PowerShell of the
// system folder (WINDIR\System32\WindowsPowerShell\v1.0), else powershell.exe on PATH, runs
// `-NoProfile -NonInteractive -Command <text>`.
void set_powershell_runner(PowerShellScriptRunner runner);
// How long that system PowerShell may take before it is ended and the write counts as failed;
// none restores the two minutes (tests shorten it).
void set_powershell_deadline(std::optional<std::chrono::milliseconds> deadline);

ManagerResult<void> set_codex_self_update_env(bool disabled);
ManagerResult<void> apply_codex_self_update_policy(bool disabled);

} // namespace quvix::services::desktop_app_manager
