/*
 * Ties provider cards to Grok Build's `config.toml`: it reads the file for import, checks cards,
 * picks the starting card and hands a card on to be written. The official card gets its own
 * treatment, with a looser check and an import path that makes it current without copying the live
 * file. Which card is current is recorded in both the database and the settings, so the import
 * updates the two together.
 */
#include "clients/grokbuild/live_provider.h"

#include "clients/grokbuild/config_file.h"
#include "clients/grokbuild/grokbuild_apply.h"
#include "clients/grokbuild/mcp.h"
#include "clients/grokbuild/paths.h"
#include "clients/shared/module_support.h"
#include "core/log/live_log.h"
#include "database/dao/official_seeds.h"
#include "database/dao/providers.h"
#include "settings/accessors.h"

namespace quvix::clients::grokbuild {

std::vector<std::filesystem::path> grokbuild_live_file_paths() { return {get_grok_build_config_toml_path()}; }

// Settings without a string `config` are checked as empty text, so the validator decides whether
// that is acceptable. The check sees the text as it was read, before the MCP sections are removed,
// and a failure in either step ends the import.
Result<std::optional<Json>> read_grokbuild_live_for_import() {
    Json settings = TRY(read_grok_build_live_config());
    std::string text;
    if (settings.is_object())
        if (auto config = settings.find("config"); config != settings.end() && config->is_string())
            text = config->get<std::string>();
    TRY_VOID(validate_grok_build_config(text));
    TRY_VOID(strip_grok_build_mcp_servers(settings));
    return std::optional<Json>(std::move(settings));
}

std::optional<ResetFiles> grokbuild_reset_files() {
    return ResetFiles{"grokbuild-official", {get_grok_build_config_toml_path()}};
}

bool grokbuild_reads_environment_variable(std::string_view name) {
    return name == "XAI_API_KEY" || name == "GROK_DEFAULT_MODEL";
}

Result<void> validate_grokbuild_provider(const Provider& provider) {
    const Json& s = provider.settingsConfig;
    if (!s.is_object()) return shared::settings_not_object_error("grokbuild", "Grok Build");
    auto config = s.find("config");
    if (config == s.end() || !config->is_string())
        return AppError::localized("provider.grokbuild.config.missing", "Grok Build 配置缺少 config 字段",
                                   "Grok Build configuration is missing the config field");
    const auto& text = config->get_ref<const std::string&>();
    if (provider.category == "official") return check_grok_build_toml_syntax(text);
    return validate_grok_build_config(text);
}

// True means the import is finished here; an empty optional leaves it to the common import. A live
// file that cannot be read is no error at this point: it counts as not being the vendor's default
// and takes the second path.
Result<std::optional<bool>> import_grokbuild_default(const app::AppState& state) {
    database::DatabaseHandle& db = *TRY(app::require_database(state));
    auto live = read_grok_build_live_config();
    bool vendor_default = false;
    if (live) {
        auto config = live->is_object() ? live->find("config") : live->end();
        // The order of the tests matters: `get_ref` throws on a value that is not a string, so it
        // runs only after the object, the key and the type have been confirmed.
        vendor_default = !live->is_object() || config == live->end() || !config->is_string() ||
                         grok_build_config_has_no_models(config->get_ref<const std::string&>());
    }
    if (vendor_default) {
        // The card is seeded before anything refers to it, and each failure returns at once, so
        // neither record is pointed at a card that could not be created.
        TRY(database::dao::ensure_official_provider_seed(db, "grokbuild-official", AppType::Grokbuild));
        TRY_VOID(database::dao::mark_provider_current(db, "grokbuild", "grokbuild-official"));
        TRY_VOID(settings::set_current_provider_id(AppType::Grokbuild, std::string("grokbuild-official")));
        return std::optional<bool>(true);
    }
    // Here the official card is only an addition, so a failed seed is logged and the import goes
    // on.
    if (auto seeded = database::dao::ensure_official_provider_seed(db, "grokbuild-official", AppType::Grokbuild);
        !seeded)
        core::log::live_logger("quvix_lib::commands::provider")
            ->warn("Failed to ensure grokbuild-official seed during import: {}", seeded.error().display());
    return std::optional<bool>();
}

// Only `Switch` passes the card's id along as the new pointer, for example "switch" with
// `provider.id`; any other mode sends "apply" and no pointer.
Result<void> write_grokbuild_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                                  LiveWriteMode mode) {
    const bool make_current = mode == LiveWriteMode::Switch;
    std::optional<std::string> pointer = make_current ? std::optional<std::string>(provider.id) : std::nullopt;
    std::optional<Provider> previous_copy = previous ? std::optional<Provider>(*previous) : std::nullopt;
    return apply_grokbuild_provider(state, make_current ? "switch" : "apply", previous_copy, provider, pointer);
}

} // namespace quvix::clients::grokbuild
