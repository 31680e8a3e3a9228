#include "services/accelerator_cleanup.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "platform/platform_error.h"

namespace quvix::services {

Result<Json> run_accelerator_cleanup_script(std::string_view action) {
    if (action != "Status" && action != "Disable") return AppError::message("Invalid acceleration action");
    // The leftovers only ever existed on Windows, and only Windows PowerShell can inspect
    // and remove them; the script runner comes with the Windows build of this feature.
    return platform::not_supported("Accelerator clean-up (Windows PowerShell)");
}

AccelerationFlagOutcome run_acceleration_cli_flag(std::span<const std::string> args) {
    auto has = [&](std::string_view flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
    auto fail = [](const AppError& error) {
        std::fprintf(stderr, "quvixhub: %s\n", error.display().c_str());
        return AccelerationFlagOutcome::Failed;
    };

    if (has("--quvix-acceleration-status")) {
        auto status = run_accelerator_cleanup_script("Status");
        if (!status) return fail(status.error());
        std::printf("%s\n", to_json_compact(*status).c_str());
        std::fflush(stdout);
        return AccelerationFlagOutcome::Handled;
    }
    if (has("--quvix-acceleration-uninstall")) {
        auto status = run_accelerator_cleanup_script("Status");
        if (!status) return fail(status.error());
        const Json& s = *status;
        if (s.is_object() && s.contains("ownerMatches") && s["ownerMatches"] == false)
            return AccelerationFlagOutcome::Handled;
        bool enabled = s.is_object() && s.contains("enabled") && s["enabled"] == true;
        bool has_ip = s.is_object() && s.contains("ip") && s["ip"].is_string();
        if (enabled || has_ip) {
            auto disabled = run_accelerator_cleanup_script("Disable");
            if (!disabled) return fail(disabled.error());
        }
        return AccelerationFlagOutcome::Handled;
    }
    return AccelerationFlagOutcome::Continue;
}

} // namespace quvix::services
