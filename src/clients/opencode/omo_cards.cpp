#include "clients/opencode/omo_cards.h"

#include <spdlog/spdlog.h>

#include "clients/opencode/live_provider.h"
#include "clients/opencode/omo_config.h"
#include "clients/opencode/omo_service.h"
#include "clients/opencode/paths.h"
#include "clients/shared/module_support.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"

namespace quvix::clients::opencode {

namespace {

const OmoVariant& omo_card_variant(const Provider& provider) {
    return provider.category == "omo-slim" ? kOmoSlimVariant : kOmoVariant;
}

} // namespace

bool is_omo_card(const Provider& provider) { return provider.category == "omo" || provider.category == "omo-slim"; }

std::vector<std::filesystem::path> opencode_removal_backup_files() {
    std::vector<std::filesystem::path> files = opencode_live_file_paths();
    const std::filesystem::path dir = get_opencode_config_dir();
    for (const auto* variant : {&kOmoVariant, &kOmoSlimVariant}) {
        for (std::string_view name : variant->candidate_file_names)
            files.push_back(dir / core::text::path_from_text(name));
        if (!omo_has_home_file(*variant)) continue;
        auto home = find_omo_home_section_file(*variant, omo_home_dirs(config::resolve_home_dir(), dir));
        if (home && *home) files.push_back(**home);
    }
    return files;
}

Result<void> check_omo_card_key_change(const Provider& stored) {
    if (is_omo_card(stored)) return AppError::message("Provider key cannot be changed for OMO/OMO Slim providers");
    return ok();
}

Result<bool> update_omo_card(database::DatabaseHandle& db, const Provider& provider) {
    const auto& variant = omo_card_variant(provider);
    const bool current =
        TRY(database::dao::is_provider_current_in_category(db, "opencode", provider.id, variant.category));
    if (current) TRY_VOID(write_omo_config_from_provider(provider, variant));
    auto saved = database::dao::upsert_provider_row(db, "opencode", provider, database::dao::ReplaceEndpoints::No);
    if (saved) return true;
    if (current) {
        auto rollback = [&]() -> Result<void> {
            auto stored = TRY(database::dao::query_current_provider_in_category(db, "opencode", variant.category));
            if (stored) return write_omo_config_from_provider(*stored, variant);
            return write_omo_config(variant, std::nullopt);
        }();
        if (!rollback)
            core::log::live_logger(std::string(kProviderLogTarget))
                ->warn("Failed to roll back {} config after DB save error: {}", variant.display_name,
                       rollback.error().display());
    }
    return saved.error();
}

Result<SwitchResult> switch_omo_card(const app::AppState& state, const Provider& provider) {
    const bool slim = provider.category == "omo-slim";
    const auto& chosen = slim ? kOmoSlimVariant : kOmoVariant;
    const auto& other = slim ? kOmoVariant : kOmoSlimVariant;
    auto db = TRY(app::require_database(state));
    TRY_VOID(database::dao::mark_provider_current_in_category(*db, "opencode", provider.id, chosen.category));
    TRY_VOID(write_omo_config_for_provider(*db, chosen));
    // The other flavour's leftovers are not the switch's concern once the chosen one is in.
    (void)clear_omo_config_files(other);
    return SwitchResult{};
}

Result<void> remove_omo_card_from_live(const app::AppState& state, const Provider& stored) {
    auto db = TRY(app::require_database(state));
    const auto& variant = omo_card_variant(stored);
    TRY_VOID(database::dao::unmark_provider_current_in_category(*db, "opencode", stored.id, variant.category));
    auto current = TRY(database::dao::query_current_provider_in_category(*db, "opencode", variant.category));
    if (current) return write_omo_config_for_provider(*db, variant);
    return clear_omo_config_files(variant);
}

Result<void> delete_omo_card(const app::AppState& state, const Provider& stored) {
    auto db = TRY(app::require_database(state));
    const auto& variant = omo_card_variant(stored);
    const bool current =
        TRY(database::dao::is_provider_current_in_category(*db, "opencode", stored.id, variant.category));
    TRY_VOID(database::dao::delete_provider_row(*db, "opencode", stored.id));
    // What the card put into OpenCode goes with it: the flavour's own files and plug-in
    // entries. The shared home file keeps every section but OpenCode's.
    if (current) return clear_omo_config_files(variant);
    return ok();
}

Result<void> rewrite_omo_file_for_snippet(database::DatabaseHandle& db, std::string_view snippet_key) {
    const OmoVariant* variant = snippet_key == "omo"        ? &kOmoVariant
                                : snippet_key == "omo-slim" ? &kOmoSlimVariant
                                                            : nullptr;
    if (!variant) return ok();
    auto current = TRY(database::dao::query_current_provider_in_category(db, "opencode", variant->category));
    if (!current) return ok();
    return write_omo_config_from_provider(*current, *variant);
}

} // namespace quvix::clients::opencode
