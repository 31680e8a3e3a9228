#include "clients/agy/launch.h"

#include "clients/agy/key_profile.h"
#include "core/text/unicode.h"

namespace quvix::clients::agy {

std::expected<TerminalLaunchPlan, std::string> build_antigravity_launch(const Provider& provider) {
    auto profile = validate_gemini_provider_env(provider);
    if (!profile) return std::unexpected(profile.error().display());
    TerminalLaunchPlan plan;
    plan.env = std::move(profile->env);
    plan.program = "agy";
    if (profile->gemini_dir) {
        plan.command = R"(agy "--gemini_dir=%TANDRO_AGY_DIR%")";
        plan.fixed_env.emplace_back("TANDRO_AGY_DIR", core::text::path_to_text(*profile->gemini_dir));
        plan.config_path = profile->gemini_dir;
        plan.banner = "Using a private Antigravity profile for this provider:";
        return plan;
    }
    plan.banner = "Starting Antigravity CLI with your signed-in account";
    if (profile->model) {
        plan.command = R"(agy "--model=%TANDRO_AGY_MODEL%")";
        plan.fixed_env.emplace_back("TANDRO_AGY_MODEL", *profile->model);
    } else {
        plan.command = "agy";
    }
    return plan;
}

} // namespace quvix::clients::agy
