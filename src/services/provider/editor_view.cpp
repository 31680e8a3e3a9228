#include "services/provider/editor_view.h"

#include <fmt/format.h>

#include "app/application.h"
#include "clients/claude/claude_apply.h"
#include "clients/codex/codex_apply.h"
#include "clients/gemini/gemini_apply.h"
#include "clients/grokbuild/grokbuild_apply.h"
#include "database/dao/providers.h"
#include "clients/codex/codex_live_write.h"
#include "clients/gemini/gemini_projection.h"
#include "clients/predicates.h"

namespace quvix::services::provider {

namespace {

// Codex's official kind: the official category, or a card that uses Codex's own sign-in
// route (official or direct login).
bool editor_view_official_codex(const Provider& provider) {
    if (provider.category == std::optional<std::string>("official")) return true;
    return live::codex::uses_codex_official_login(provider);
}

bool editor_view_counts_as_official(AppType app, const Provider& provider) {
    switch (app) {
    case AppType::Codex:
        return editor_view_official_codex(provider);
    case AppType::Gemini:
        return live::gemini::is_official_or_direct_provider(provider);
    case AppType::Agy:
        return quvix::provider::is_official_provider(provider);
    case AppType::Copilot:
        return quvix::provider::is_official_or_without_provider_block(provider);
    default:
        return false;
    }
}

} // namespace

Result<std::optional<std::string>> resolve_editor_category(const store::AppState& state, AppType app,
                                                           const std::optional<std::string>& provider_id,
                                                           const std::optional<std::string>& category) {
    if (!provider_id) return category;
    if (!state.db) return AppError::database("数据库未打开");
    auto stored = TRY(database::dao::query_provider_by_id(*state.db, *provider_id, app_type_as_str(app)));
    if (stored && editor_view_counts_as_official(app, *stored)) return std::optional<std::string>("official");
    return category;
}

Result<Json> build_provider_editor_view(Application& app_handle, AppType app, const Json& settings,
                                        const std::optional<std::string>& category,
                                        const std::optional<std::string>& provider_id,
                                        const std::optional<ProviderMeta>& meta) {
    auto* state = app_handle.try_state<store::AppState>();
    switch (app) {
    case AppType::Claude:
        if (!state) return AppError::database("数据库未打开");
        return live::claude::claude_editor_view(*state, settings);
    case AppType::Codex: {
        auto view =
            TRY(live::codex::build_codex_editor_view_for_app(app_handle, settings, category, provider_id, meta));
        return live::write_provider_editor_view(view);
    }
    case AppType::Gemini:
        if (!state) return AppError::database("数据库未打开");
        return live::gemini::gemini_editor_view(*state, settings, category);
    case AppType::Grokbuild: {
        if (!state) return AppError::database("数据库未打开");
        auto view = TRY(live::grokbuild::grokbuild_editor_view(*state, settings, category));
        return live::write_provider_editor_view(view);
    }
    default:
        return AppError::invalid_input(fmt::format("{} 的编辑器还不支持按关键字段显示", app_type_as_str(app)));
    }
}

} // namespace quvix::services::provider
