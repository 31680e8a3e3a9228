/*
 * Finds stored providers whose settings already contain a client's common snippet, marks them as
 * using it and saves them without that content. The migration entry runs the adoption step, which
 * reads the stored snippet and hands it to the normalising loop. That loop asks the client's live
 * facet whether a row holds the snippet, edits a copy and saves it before going to the next row. A
 * saved row carries a `commonConfigEnabled` value, so a repeated run passes over it.
 */
#include "clients/shared/common_config/legacy.h"

#include "clients/registry.h"
#include "clients/shared/common_config/containment.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "format/toml/toml_document.h"

namespace quvix::clients::shared::common_config {

bool legacy_uses_claude_snippet(const Json& settings, std::string_view snippet) {
    auto parsed = parse_json(core::text::trim_white_space(snippet));
    return parsed && parsed->is_object() && json_value_contains(settings, *parsed);
}

// Codex settings keep their TOML as one string under "config", so both sides are parsed and
// compared as tables; spacing and layout in the text do not count.
bool legacy_uses_codex_snippet(const Json& settings, std::string_view snippet) {
    if (!settings.is_object()) return false;
    auto config = settings.find("config");
    if (config == settings.end() || !config->is_string() || core::text::is_blank(config->get_ref<const std::string&>()))
        return false;
    format::toml::TomlSyntaxError error;
    auto held = format::toml::Document::parse(config->get_ref<const std::string&>(), &error);
    if (!held) return false;
    auto wanted = format::toml::Document::parse(core::text::trim_white_space(snippet), &error);
    if (!wanted) return false;
    return toml_item_contains(format::toml::Item(std::move(held->root())),
                              format::toml::Item(std::move(wanted->root())));
}

// A Gemini snippet is a flat object of variables, looked up under the settings' "env" and not at
// their top level. With env {"A":"1","B":"2"}, the snippet {"A":"1","C":"3"} fails at "C". A
// snippet of "{}" matches whenever "env" is an object.
bool legacy_uses_gemini_snippet(const Json& settings, std::string_view snippet) {
    auto parsed = parse_json(core::text::trim_white_space(snippet));
    if (!parsed || !parsed->is_object() || !settings.is_object()) return false;
    auto env = settings.find("env");
    if (env == settings.end() || !env->is_object()) return false;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        auto found = env->find(it.key());
        if (found == env->end() || !json_value_contains(*found, *it)) return false;
    }
    return true;
}

Result<void> normalize_legacy_common_config_providers(database::DatabaseHandle& db, AppType app,
                                                      std::string_view snippet) {
    if (core::text::is_blank(snippet) || is_additive_app(app)) return {};
    const std::string_view app_key = app_type_as_str(app);
    auto providers = TRY(database::dao::query_providers_of_app(db, app_key));
    const auto& live_facet = clients::provider_live_of(app);
    for (const auto& [id, provider] : providers) {
        // An explicit false counts as a choice already made, just like true, so the test is for
        // presence and not for the value.
        if (provider.meta && provider.meta->commonConfigEnabled.has_value()) continue;
        if (!live_facet.holds_common_config(provider.settingsConfig, snippet)) continue;
        Provider copy = provider;
        if (!copy.meta) copy.meta = ProviderMeta{};
        copy.meta->commonConfigEnabled = true;
        auto stripped = strip_codex_common_config(app, copy.settingsConfig, snippet);
        // When stripping fails, the copy keeps its full settings and is still saved with the mark.
        if (stripped)
            copy.settingsConfig = std::move(*stripped);
        else
            core::log::live_logger("quvix_lib::services::provider")
                ->warn("Failed to normalize legacy common config for {} provider '{}': {}", app_key, id,
                       stripped.error().display());
        TRY_VOID(database::dao::upsert_provider_row(db, app_key, copy, database::dao::ReplaceEndpoints::No));
    }
    return {};
}

Result<void> adopt_common_config_for_providers(database::DatabaseHandle& db, AppType app) {
    if (is_additive_app(app)) return {};
    auto snippet = TRY(database::dao::read_common_config_snippet(db, app_type_as_str(app)));
    // A snippet that was never stored and a blank one both end here as success, before any
    // provider is read.
    if (!snippet || core::text::is_blank(*snippet)) return {};
    return normalize_legacy_common_config_providers(db, app, *snippet);
}

Result<void> migrate_legacy_common_config_usage(database::DatabaseHandle& db, AppType app) {
    // The additive clients never had a snippet to carry over.
    return adopt_common_config_for_providers(db, app);
}

} // namespace quvix::clients::shared::common_config
