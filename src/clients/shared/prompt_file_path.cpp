#include "clients/shared/prompt_file_path.h"

#include "clients/copilot/paths.h"
#include "clients/dsh/paths.h"
#include "clients/hermes/paths.h"
#include "clients/kimi/paths.h"
#include "clients/mcode/paths.h"
#include "clients/omp/paths.h"
#include "clients/openclaw/paths.h"
#include "clients/opencode/paths.h"
#include "clients/pi/paths.h"
#include "clients/codex/codex_config.h"
#include "clients/claude/paths.h"
#include "config/paths.h"
#include "clients/gemini/paths.h"
#include "clients/grokbuild/paths.h"

namespace quvix::app_config {

Result<std::filesystem::path> get_prompt_file_path(AppType app) {
    switch (app) {
    case AppType::Claude:
        return config::resolve_claude_settings_path().parent_path() / "CLAUDE.md";
    case AppType::ClaudeDesktop:
        return app_error_localized("app.prompts_unsupported", "当前应用暂不支持 Prompts",
                                   "This app does not support Prompts.");
    case AppType::Codex:
        return codex_config::get_codex_auth_json_path().parent_path() / "AGENTS.md";
    case AppType::Gemini:
        return gemini_config::get_gemini_config_dir() / "GEMINI.md";
    case AppType::Grokbuild:
        return grokbuild_config::get_grok_build_config_dir() / "AGENTS.md";
    case AppType::Opencode:
        return client_paths::get_opencode_config_dir() / "AGENTS.md";
    case AppType::Openclaw:
        return client_paths::get_openclaw_config_dir() / "AGENTS.md";
    case AppType::Hermes:
        return client_paths::get_hermes_home_dir() / "SOUL.md";
    case AppType::Pi:
        return TRY(client_paths::resolve_pi_agent_dir()) / "AGENTS.md";
    case AppType::Mcode:
        return client_paths::get_mcode_data_dir() / "AGENTS.md";
    case AppType::Kimi:
        return client_paths::get_kimi_code_home_dir() / "AGENTS.md";
    case AppType::Dsh:
        return client_paths::get_dsh_home_dir() / "AGENTS.md";
    case AppType::Agy:
        // Antigravity's shared folder, not its CLI folder.
        return config::resolve_home_dir() / ".gemini" / "config" / "AGENTS.md";
    case AppType::Omp:
        return TRY(client_paths::get_omp_agent_dir()) / "AGENTS.md";
    case AppType::Copilot:
        return client_paths::get_copilot_home_dir() / "copilot-instructions.md";
    }
    return app_error_localized("app.prompts_unsupported", "当前应用暂不支持 Prompts",
                               "This app does not support Prompts.");
}

} // namespace quvix::app_config
