#include "clients/codex/quvix_codex.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/codex/catalog.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/codex_live_write.h"
#include "clients/codex/codex_projection.h"
#include "clients/codex/model_catalog.h"
#include "clients/codex/shipped_models.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/live_commit_services.h"
#include "clients/shared/provider_switch_seam.h"
#include "clients/shared/universal_store.h"
#include "clients/switch_result.h"
#include "config/atomic_write.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "format/live_error.h"
#include "format/toml/toml_document.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "records/provider_rules/universal_provider.h"

namespace quvix::clients::codex {

namespace {

namespace dao = database::dao;

constexpr std::string_view kQuvixCodexApp = "codex";

// A missing or non-text `config` member counts as empty text.
std::string quvix_codex_config_text(const Provider& provider) {
    if (!provider.settingsConfig.is_object()) return {};
    auto it = provider.settingsConfig.find("config");
    return it != provider.settingsConfig.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool quvix_has_group_marker(const Provider& provider) {
    return provider.meta && provider.meta->providerType == std::optional<std::string>(kQuvixGroupProviderType);
}

bool is_quvix_group_codex_provider(const Provider& provider) {
    return quvix_has_group_marker(provider) || provider.id.starts_with(kQuvixGroupIdPrefix);
}

// Normalises one provider's text and saves it when the text changed; true when saved.
Result<bool> quvix_migrate_one(database::DatabaseHandle& db, Provider provider) {
    const std::string text = quvix_codex_config_text(provider);
    std::string normalized = TRY(normalize_quvix_codex_config(text));
    if (normalized == text) return false;
    if (provider.settingsConfig.is_object()) provider.settingsConfig["config"] = std::move(normalized);
    TRY_VOID(dao::upsert_provider_row(db, kQuvixCodexApp, provider, dao::ReplaceEndpoints::No));
    return true;
}

// Structural equality: object members in any order, arrays in order. Walked with an explicit
// stack: the file side comes from disk and may nest as deep as its writer liked.
bool quvix_json_equal(const Json& left, const Json& right) {
    std::vector<std::pair<const Json*, const Json*>> pending{{&left, &right}};
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        if (a->is_object() != b->is_object() || a->is_array() != b->is_array()) return false;
        if (a->is_object()) {
            if (a->size() != b->size()) return false;
            for (auto it = a->begin(); it != a->end(); ++it) {
                auto other = b->find(it.key());
                if (other == b->end()) return false;
                pending.emplace_back(&it.value(), &*other);
            }
        } else if (a->is_array()) {
            if (a->size() != b->size()) return false;
            for (std::size_t i = 0; i < a->size(); ++i) pending.emplace_back(&(*a)[i], &(*b)[i]);
        } else if (*a != *b) {
            return false;
        }
    }
    return true;
}

// The catalogue file's value; none when it is missing, unreadable or not JSON.
std::optional<Json> quvix_read_catalog_file() {
    const auto path = codex::get_codex_model_catalog_path();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    auto text = config::read_utf8_file(path);
    if (!text) return std::nullopt;
    auto value = parse_json(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// The catalogue the provider implies; none when it declares no model.
Result<std::optional<Json>> quvix_build_catalog(const Provider& provider) {
    auto projection = TRY(codex::render_provider_codex_config(provider));
    return codex::build_codex_model_catalog_json(provider.settingsConfig,
                                                 codex::render_codex_canonical_config(projection),
                                                 codex::codex_provider_api_format(provider));
}

} // namespace

Result<std::string> normalize_quvix_codex_config(std::string_view config_text) {
    format::toml::TomlSyntaxError error;
    auto doc = format::toml::Document::parse(config_text, &error);
    if (!doc)
        return AppError::message(fmt::format("Quvix Codex config.toml 解析失败: {} at line {}, column {}",
                                             error.message, error.line, error.column));
    codex::remove_legacy_desktop_reasoning_efforts(*doc);
    format::toml::Table& root = doc->root();
    // The service authenticates through the OpenAI login route; a bearer token in the file
    // would bypass it, and it keeps the responses it serves.
    root.remove("experimental_bearer_token");
    root.remove("disable_response_storage");
    if (const format::toml::Item* effort = root.get("model_reasoning_effort");
        effort && effort->is_value() && effort->value->as_string() == std::optional<std::string>("high"))
        root.remove("model_reasoning_effort");
    if (format::toml::Item* providers = root.get("model_providers"); providers && providers->table_like())
        if (format::toml::Item* custom = providers->table_like()->get("custom"); custom && custom->table_like()) {
            format::toml::Table& table = *custom->table_like();
            table.remove("experimental_bearer_token");
            table.remove("auth");
            table.set("requires_openai_auth", format::toml::Item(format::toml::Value::boolean(true)));
        }
    return doc->render();
}

Result<bool> migrate_quvix_codex_upstream_defaults(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    if (TRY(dao::read_setting(db, kQuvixCodexMigrationKey)) == std::optional<std::string>("true")) return false;

    const std::optional<std::string> current = TRY(shared::get_current_provider_for_app(state, AppType::Codex));
    bool changed = false;
    bool touches_current = false;

    // The managed key's Codex copy counts only while the universal provider still feeds Codex.
    const std::string tollgate_copy = universal_generated_provider_id(kQuvixCodexApp, kQuvixTollgateId);
    auto tollgate = TRY(shared::find_universal_provider(db, kQuvixTollgateId));
    if (tollgate && tollgate->apps.codex) {
        if (auto copy = TRY(dao::query_provider_by_id(db, tollgate_copy, kQuvixCodexApp))) {
            touches_current = touches_current || current == copy->id;
            changed = TRY(quvix_migrate_one(db, std::move(*copy))) || changed;
        }
    }

    auto providers = TRY(dao::query_providers_of_app(db, kQuvixCodexApp));
    for (auto& [id, provider] : providers) {
        if (id == tollgate_copy || !is_quvix_group_codex_provider(provider)) continue;
        touches_current = touches_current || current == id;
        changed = TRY(quvix_migrate_one(db, std::move(provider))) || changed;
    }

    // The live files follow the stored text only through a switch; also when the text was
    // already current, so a half-finished earlier run is completed.
    if (touches_current) TRY(shared::switch_provider_through_seam(state, AppType::Codex, *current));
    TRY_VOID(dao::write_setting(db, kQuvixCodexMigrationKey, "true"));
    return changed;
}

Result<bool> quvix_codex_catalog_is_stale(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    auto current = shared::get_current_provider_for_app(state, AppType::Codex);
    if (!current || !*current || (*current)->empty()) return false;
    auto provider = TRY(dao::query_provider_by_id(db, **current, kQuvixCodexApp));
    if (!provider || !quvix_has_group_marker(*provider)) return false;
    auto built = TRY(quvix_build_catalog(*provider));
    if (!built) return false;
    auto on_disk = quvix_read_catalog_file();
    return !on_disk || !quvix_json_equal(*on_disk, *built);
}

Result<bool> refresh_quvix_codex_model_catalog(const app::AppState& state) {
    if (!TRY(quvix_codex_catalog_is_stale(state))) return false;
    const std::string id = TRY(shared::get_current_provider_for_app(state, AppType::Codex)).value_or(std::string());
    core::log::log_target(kQuvixCodexLogTarget)
        ->info("[SWITCH] Quvix Codex 模型目录和本机 Codex 的官方模型表不一致，重新生成");
    auto provider = TRY(dao::query_provider_by_id(*state.db, id, kQuvixCodexApp));
    if (!provider) return provider_not_found_error(id);
    // Without `model_catalog_json` in config.toml the file alone would not be read by Codex:
    // the switch writes both.
    if (!TRY(write_quvix_codex_catalog_live(state, *provider)))
        TRY(shared::switch_provider_through_seam(state, AppType::Codex, id));
    return true;
}

Result<bool> write_quvix_codex_catalog_live(const app::AppState& state, const Provider& provider) {
    TRY(app::require_database(state));
    auto catalog = TRY(quvix_build_catalog(provider));
    if (!catalog) return false;
    std::string text = codex::render_codex_model_catalog(*catalog);

    // Codex's lock and a settled journal first, then the target lock of the operation.
    auto guard = TRY(shared::settle_client_config_for_app(state, AppType::Codex));
    const auto services = shared::live_commit_services(state.db);
    const std::filesystem::path engine_dir = live::quvix_data_dir();
    auto operation = TRY(live::begin_live_operation(services, engine_dir, std::string(kQuvixCodexApp)));
    auto config = live::read_file_if_exists(core::text::path_to_utf8(codex::get_codex_config_toml_path()));
    if (!config) return format::live_error_to_app_error(config.error());
    if (!*config || !codex::config_points_at_managed_catalog(std::string_view((*config)->data(), (*config)->size())))
        return false;

    const std::string catalog_path = core::text::path_to_utf8(codex::get_codex_model_catalog_path());
    std::vector<live::LiveFileSpec> files{
        {catalog_path, false,
         [text = std::move(text)](const std::string&, const std::optional<format::Bytes>&)
             -> format::LiveResult<std::optional<format::Bytes>> { return std::optional<format::Bytes>(text); }}};
    auto report = live::run_live_operation(operation.dir(), operation.key(), "apply", files,
                                           live::new_live_apply_context(std::nullopt),
                                           live::standard_commit(services, engine_dir, std::string(kQuvixCodexApp)));
    // Codex clients notice a new catalogue from this history; also after a failed write, as an
    // earlier operation settled when this one began may have changed the files.
    codex::CodexFilesHeld held;
    if (report)
        if (const auto* bytes = report->content_of(catalog_path)) held.catalog = *bytes;
    codex::record_codex_client_fingerprints(engine_dir, held);
    if (!report) return std::unexpected(std::move(report).error());
    return true;
}

void run_quvix_codex_startup_upkeep(const app::AppState& state) {
    auto log = core::log::log_target("quvix_lib");
    if (auto migrated = migrate_quvix_codex_upstream_defaults(state); !migrated)
        log->warn("✗ Failed to upgrade Quvix Codex defaults: {}", migrated.error().display());
    else if (*migrated)
        log->info("✓ Upgraded Quvix Codex defaults");
    if (auto refreshed = refresh_quvix_codex_model_catalog(state); !refreshed)
        log->warn("✗ Failed to refresh Quvix Codex model catalog: {}", refreshed.error().display());
    else if (*refreshed)
        log->info("✓ Regenerated Quvix Codex model catalog");
}

} // namespace quvix::clients::codex
