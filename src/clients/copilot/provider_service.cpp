/*
 * Keeps the stored Copilot cards and the CLI's own files in step. Switching goes through
 * apply_copilot_provider_to_live, which loads the card, refuses official ones, checks its shape
 * and hands it to the live writer. Refreshing works the other way: entries of providers.json are
 * laid over the stored rows, and changed rows are saved. Reads made for the page tolerate an
 * unreadable CLI file, while writes pass errors on to the caller.
 */
#include "clients/copilot/provider_service.h"

#include "clients/copilot/copilot_files.h"
#include "clients/copilot/copilot_live.h"
#include "clients/copilot/copilot_provider.h"
#include "clients/copilot/copilot_providers_write.h"
#include "clients/copilot/copilot_validation.h"
#include "clients/copilot/module.h"
#include "clients/copilot/paths.h"
#include "clients/predicates.h"
#include "clients/shared/live_list.h"
#include "clients/shared/module_support.h"
#include "clients/shared/provider_shape.h"
#include "core/log/live_log.h"

namespace quvix::clients::copilot {

namespace {

// Shared by applying and removing, so an official card meets the same refusal in both directions,
// in Chinese and English.
AppError copilot_official_card_not_enabled() {
    return switch_refusal("copilot", "GitHub Copilot CLI 的官方卡片不需要启用，用「打开终端」启动即可",
                          "GitHub Copilot CLI official cards are not enabled; use Open terminal to start one");
}

} // namespace

// An unreadable file and a missing default both give an empty string; only the first is logged.
// The page therefore never sees an error from here.
Result<std::string> copilot_current_for_page(const app::AppState&) {
    auto id = current_copilot_provider_id();
    if (!id) {
        core::log::live_logger(std::string(kProviderLogTarget))
            ->warn("读取 GitHub Copilot CLI 默认模型失败: {}", id.error().display());
        return std::string();
    }
    return id->value_or("");
}

// Stored rows and live entries are matched by id. Entries found only in the file are added first,
// so the loop below treats them like stored ones.
Result<database::dao::ProviderList> refresh_copilot_providers(const app::AppState&, database::DatabaseHandle& db) {
    auto stored = TRY(database::dao::query_providers_of_app(db, "copilot"));
    auto live = copilot_settings_by_provider();
    if (!live) {
        core::log::live_logger(std::string(kProviderLogTarget))
            ->warn("Could not refresh Copilot providers.json: {}", live.error().display());
        return stored;
    }
    // The key is the name the provider carries in providers.json.
    shared::add_providers_only_in_live(stored, *live, [](const std::string& key, const Json&) { return key; });
    for (auto& [id, provider] : stored) {
        // Taken before normalizing, so a row whose settings merely change form is also written
        // back.
        const Json before = provider.settingsConfig;
        // -1: no flag recorded.
        const int was_live = provider.meta && provider.meta->liveConfigManaged ? *provider.meta->liveConfigManaged : -1;
        // A failed normalization isn't an error: the card keeps its settings as they are and the
        // rest of the list still loads.
        if (provider.category != quvix::clients::kOfficialCategory)
            if (auto normal = normalize_copilot_provider_settings(provider.settingsConfig))
                provider.settingsConfig = std::move(*normal);
        bool in_live = false;
        auto entry = live->find(id);
        if (!quvix::clients::is_official_or_without_provider_block(provider) && entry != live->end()) {
            // A member the live entry lacks becomes JSON null, so the file's state replaces the
            // stored value instead of mixing with it.
            auto member = [&](const char* key) {
                auto found = entry->find(key);
                return found == entry->end() ? Json(nullptr) : *found;
            };
            provider.settingsConfig["provider"] = member("provider");
            provider.settingsConfig["models"] = member("models");
            in_live = true;
        }
        ensure_provider_meta(provider).liveConfigManaged = in_live;
        // With no flag recorded, was_live is -1 and equals neither 0 nor 1, so the row is written
        // once to record its membership. On the next refresh 0 meets 0, or 1 meets 1, and an
        // unchanged card is skipped.
        if (provider.settingsConfig == before && was_live == static_cast<int>(in_live)) continue;
        TRY_VOID(database::dao::upsert_provider_row(db, "copilot", provider, database::dao::ReplaceEndpoints::No));
    }
    return stored;
}

Result<SwitchResult> switch_copilot_provider(const app::AppState& state, const std::string& id) {
    TRY_VOID(apply_copilot_provider_to_live(state, id));
    return SwitchResult{};
}

// The previous version of the card isn't used; the new one and the managed flag decide what is
// written.
Result<bool> save_updated_copilot_provider(const app::AppState& state, const Provider& provider,
                                           const std::optional<Provider>&, bool managed) {
    return save_copilot_provider_and_write_client(state, provider, managed, false);
}

Result<void> remove_copilot_card_from_live(const app::AppState& state, const std::string& id) {
    auto db = TRY(app::require_database(state));
    auto stored = TRY(database::dao::query_provider_by_id(*db, id, "copilot"));
    // An id without a stored row passes this check on purpose of the `stored &&` test, so an entry
    // that exists only in the CLI's file can still be removed.
    if (stored && quvix::clients::is_official_or_without_provider_block(*stored))
        return copilot_official_card_not_enabled();
    return remove_copilot_provider_from_live(id, state);
}

void describe_imported_copilot_default(Provider& provider) {
    provider.name = "GitHub Copilot";
    provider.category = "official";
    provider.websiteUrl = "https://github.com/features/copilot/cli";
    provider.icon = "githubcopilot";
}

std::vector<std::filesystem::path> copilot_live_file_paths() { return {get_copilot_providers_path()}; }

Result<void> validate_copilot_provider(const Provider& provider) {
    return validate_copilot_settings(provider.id, provider.settingsConfig);
}

// An empty optional is a success meaning "nothing to import"; a settings file that is present but
// can't be read is an error. The presence check has to come first to keep the two apart.
Result<std::optional<Json>> read_copilot_live_for_import() {
    if (!shared::live_path_present(get_copilot_home_dir() / "settings.json")) return std::optional<Json>();
    Json live = TRY(read_copilot_live_config());
    if (!copilot_env_model_is_set(live)) return std::optional<Json>();
    return std::optional<Json>(std::move(live));
}

Result<bool> copilot_live_holds(const std::string& id) { return copilot_provider_exists(id); }

// The order matters: the row must exist before the predicate reads it, and official cards are
// turned away before their shape is checked.
Result<void> apply_copilot_provider_to_live(const app::AppState& state, const std::string& id) {
    auto db = TRY(app::require_database(state));
    auto stored = TRY(database::dao::query_provider_by_id(*db, id, "copilot"));
    if (!stored) return provider_not_found_error(id);
    if (quvix::clients::is_official_or_without_provider_block(*stored)) return copilot_official_card_not_enabled();
    TRY_VOID(shared::validate_provider_settings_shape(AppType::Copilot, *stored));
    // Set on the loaded copy before the hand-over, so the live writer receives a card already
    // marked as managed.
    ensure_provider_meta(*stored).liveConfigManaged = true;
    return add_copilot_provider_to_live(id, stored->settingsConfig, state, *stored);
}

} // namespace quvix::clients::copilot
