#include "clients/claude_desktop/claude_desktop_import.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clients/predicates.h"
#include "clients/shared/current_provider.h"
#include "clients/switch_result.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "database/dao/official_seeds.h"
#include "database/dao/providers.h"

namespace quvix::clients::claude_desktop {

namespace {

// The Claude model names the provider's env selects, without the "[1M]" marks, in byte
// order and each once.
Json cd_models_from_env(const Json& settings) {
    std::vector<std::string> names;
    if (auto env = settings.find("env"); settings.is_object() && env != settings.end() && env->is_object())
        for (const char* key : {"ANTHROPIC_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL",
                                "ANTHROPIC_DEFAULT_HAIKU_MODEL"})
            if (auto value = env->find(key); value != env->end() && value->is_string())
                if (auto name = quvix::clients::strip_1m_model_suffix(value->get_ref<const std::string&>()))
                    names.push_back(*name);
    // Plain byte order: the routes written to Claude Desktop get their family order later.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return Json(names);
}

} // namespace

Result<std::size_t> import_claude_desktop_providers_command(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    auto claude = TRY(database::dao::query_providers_of_app(db, "claude"));
    auto desktop_ids = TRY(database::dao::query_provider_ids_of_app(db, "claude-desktop"));
    std::size_t copied = 0;
    for (const auto& [id, provider] : claude) {
        if (desktop_ids.contains(id)) continue;
        Provider copy = provider;
        copy.inFailoverQueue = false;
        ProviderMeta& meta = ensure_provider_meta(copy);
        meta.claudeDesktopMode = ClaudeDesktopMode::Direct;
        meta.claudeDesktopModelRoutes.clear();
        // Settings of null are an empty object that carries the models; any other non-object
        // cannot, and fails the check below.
        if (copy.settingsConfig.is_null()) copy.settingsConfig = Json::object();
        if (copy.settingsConfig.is_object()) copy.settingsConfig["models"] = cd_models_from_env(copy.settingsConfig);
        if (!validate_claude_desktop_direct_provider(copy)) continue;
        TRY_VOID(database::dao::upsert_provider_row(db, "claude-desktop", copy, database::dao::ReplaceEndpoints::No));
        ++copied;
    }
    if (auto seeded =
            database::dao::ensure_official_provider_seed(db, "claude-desktop-official", AppType::ClaudeDesktop);
        !seeded)
        core::log::live_logger("quvix_lib::commands::provider")
            ->warn("Failed to ensure claude-desktop-official seed during import: {}", seeded.error().display());
    return copied;
}

} // namespace quvix::clients::claude_desktop
