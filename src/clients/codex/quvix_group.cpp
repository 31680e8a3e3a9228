#include "clients/codex/quvix_group.h"

#include <fmt/format.h>

#include "clients/codex/codex_projection.h"
#include "clients/codex/quvix_codex.h"
#include "clients/shared/quvix_group_settings.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex {

namespace {

namespace toml = format::toml;

const char* const kCodexCustomConnectionKeys[] = {"name", "base_url", "wire_api", "requires_openai_auth",
                                                  "stream_idle_timeout_ms"};

std::optional<std::string> codex_config_text(const Json& settings) {
    if (!settings.is_object()) return std::nullopt;
    const auto it = settings.find("config");
    if (it == settings.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The service's rules that every Codex group provider follows, whoever wrote the file.
void apply_codex_group_rules(toml::Document& doc) {
    toml::Table& root = doc.root();
    root.remove("experimental_bearer_token");
    root.remove("disable_response_storage");
    remove_legacy_desktop_reasoning_efforts(doc);
}

} // namespace

std::optional<Provider> CodexQuvixGroup::project_quvix_group_provider(UniversalProvider u) const {
    u.apps = UniversalProviderApps{};
    u.apps.codex = true;
    return universal_provider_to_codex(u);
}

Result<void> CodexQuvixGroup::merge_quvix_group_settings(Json& stored, const Json& fresh) const {
    if (auto merged = shared::merge_json_section_fields(stored, fresh, "auth", {"OPENAI_API_KEY"}); !merged)
        return merged;
    const auto fresh_text = codex_config_text(fresh);
    if (!fresh_text) return std::unexpected(AppError::message("Quvix Codex 受管配置缺少 config.toml"));
    auto fresh_doc = shared::parse_toml_with_message(*fresh_text);
    if (!fresh_doc)
        return std::unexpected(
            AppError::message(fmt::format("Quvix Codex 受管 config.toml 格式错误: {}", fresh_doc.error())));
    const auto stored_text = codex_config_text(stored);
    std::optional<toml::Document> doc;
    if (stored_text)
        if (auto parsed = shared::parse_toml_with_message(*stored_text)) doc = std::move(*parsed);
    if (!doc) {
        // An unreadable file of the user's is replaced by the service's own.
        stored["config"] = *fresh_text;
        return {};
    }
    const toml::Table& from = fresh_doc->root();
    toml::Table& root = doc->root();
    if (const toml::Item* provider = from.get("model_provider")) root.set("model_provider", *provider);
    if (!root.get("model"))
        if (const toml::Item* model = from.get("model")) root.set("model", *model);
    toml::Table* providers = shared::ensure_standard_toml_table(root, "model_providers");
    if (!providers) return std::unexpected(AppError::message("Codex config.toml 中的 model_providers 必须是 TOML 表"));
    toml::Table* custom = shared::ensure_standard_toml_table(*providers, "custom");
    if (!custom)
        return std::unexpected(AppError::message("Codex config.toml 中的 model_providers.custom 必须是 TOML 表"));
    const toml::Table* fresh_providers = shared::toml_table_of(from, "model_providers");
    const toml::Table* fresh_custom = fresh_providers ? shared::toml_table_of(*fresh_providers, "custom") : nullptr;
    if (fresh_custom)
        for (const char* key : kCodexCustomConnectionKeys)
            if (const toml::Item* item = fresh_custom->get(key)) custom->set(key, *item);
    apply_codex_group_rules(*doc);
    custom->remove("experimental_bearer_token");
    custom->remove("auth");
    stored["config"] = doc->render();
    return {};
}

Result<void> CodexQuvixGroup::sync_quvix_group_models(Json& target, const Json& fresh) const {
    if (!target.is_object()) target = Json::object();
    auto doc = shared::parse_toml_with_message(codex_config_text(target).value_or(""));
    if (!doc) return std::unexpected(AppError::message(fmt::format("模型配置格式错误: {}", doc.error())));
    auto fresh_doc = shared::parse_toml_with_message(codex_config_text(fresh).value_or(""));
    if (!fresh_doc) return std::unexpected(AppError::message(fmt::format("模型配置格式错误: {}", fresh_doc.error())));
    toml::Table& root = doc->root();
    if (const toml::Item* model = fresh_doc->root().get("model")) root.set("model", *model);
    apply_codex_group_rules(*doc);
    if (toml::Item* providers = root.get("model_providers"); providers && providers->table_like())
        if (toml::Item* custom = providers->table_like()->get("custom"); custom && custom->table_like()) {
            toml::Table& table = *custom->table_like();
            table.remove("experimental_bearer_token");
            table.remove("auth");
            table.set("requires_openai_auth", toml::Item(toml::Value::boolean(true)));
        }
    target["config"] = doc->render();
    if (fresh.is_object() && fresh.contains("modelCatalog")) target["modelCatalog"] = fresh["modelCatalog"];
    return {};
}

std::optional<std::string> CodexQuvixGroup::live_quvix_model(const Json& live) const {
    const auto text = codex_config_text(live);
    if (!text) return std::nullopt;
    auto doc = shared::parse_toml_with_message(*text);
    if (!doc) return std::nullopt;
    const toml::Item* model = doc->root().get("model");
    if (!model || !model->is_value()) return std::nullopt;
    return model->value->as_string();
}

Result<void> CodexQuvixGroup::follow_quvix_group_records_switch(const app::AppState& state) const {
    TRY(refresh_quvix_codex_model_catalog(state));
    return {};
}

} // namespace quvix::clients::codex
