/*
 * Fits the settings of Grok Build providers to the maker's groups by changing the TOML text held
 * under `config` in their JSON. Edits are made on a parsed document and rendered back at the end,
 * so an error on the way leaves the stored text untouched. Merge and sync differ in which side
 * wins: merge keeps the stored default model and overwrites its connection keys, while sync takes
 * the fresh default and only adds model tables that are missing. The class holds no state and
 * works on its arguments.
 */
#include "clients/grokbuild/quvix_group.h"

#include <fmt/format.h>

#include "clients/grokbuild/default_model.h"
#include "clients/shared/quvix_group_settings.h"

namespace quvix::clients::grokbuild {

namespace {

namespace toml = format::toml;

// Nullopt means that there is no text at all; an empty text is still a value and goes to the
// parser.
std::optional<std::string> grok_config_text(const Json& settings) {
    if (!settings.is_object()) return std::nullopt;
    const auto it = settings.find("config");
    if (it == settings.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A null table is accepted, so the result of a failed table lookup can be passed straight in.
std::optional<std::string> toml_text_of(const toml::Table* table, std::string_view key) {
    if (!table) return std::nullopt;
    const toml::Item* item = table->get(key);
    if (!item || !item->is_value()) return std::nullopt;
    return item->value->as_string();
}

// Needs an existing `config` text, unlike sync_quvix_group_models, which starts from an empty one.
// The settings are changed only after the parse and the check of `ui` have succeeded.
Result<void> set_grok_permission_mode(Json& settings) {
    const auto config = settings.find("config");
    if (config == settings.end() || !config->is_string())
        return std::unexpected(AppError::message("Grok Build 供应商缺少 config.toml 配置"));
    auto doc = shared::parse_toml_with_message(config->get<std::string>());
    if (!doc)
        return std::unexpected(AppError::message(fmt::format("Grok Build config.toml 格式错误: {}", doc.error())));
    toml::Table& root = doc->root();
    const toml::Value mode = toml::Value::string("always-approve");
    if (toml::Item* ui = root.get("ui")) {
        toml::Table* table = ui->table_like();
        // A `ui` of another kind is the user's own value: refused rather than replaced.
        if (!table) return std::unexpected(AppError::message("Grok Build config.toml 中的 ui 必须是 TOML 表"));
        table->set("permission_mode", toml::Item(mode));
    } else {
        // Gives `ui = { permission_mode = "always-approve" }`; an existing `ui` table, handled
        // above, keeps its other keys.
        toml::Table table;
        table.set("permission_mode", toml::Item(mode));
        root.set("ui", toml::Item(toml::Value::inline_table(std::move(table))));
    }
    settings["config"] = doc->render();
    return {};
}

} // namespace

std::optional<Provider> GrokbuildQuvixGroup::project_quvix_group_provider(UniversalProvider u) const {
    // `u` is this function's own copy, so its apps can be narrowed to Grok Build without touching
    // the caller's provider.
    u.apps = UniversalProviderApps{};
    u.apps.grokbuild = true;
    return universal_provider_to_grokbuild(u);
}

// Points the stored config at the fresh connection and keeps the stored choice of model. With
// stored default `a` and fresh default `b`, `model.a` takes the address, key and backend of
// `model.b`, and `a` stays the default. If `model.a` does not exist, it begins as a copy of
// `model.b`.
Result<void> GrokbuildQuvixGroup::merge_quvix_group_settings(Json& stored, const Json& fresh) const {
    const auto fresh_text = grok_config_text(fresh);
    if (!fresh_text) return std::unexpected(AppError::message("Quvix Grok Build 受管配置缺少 config.toml"));
    auto fresh_doc = shared::parse_toml_with_message(*fresh_text);
    if (!fresh_doc)
        return std::unexpected(
            AppError::message(fmt::format("Quvix Grok Build 受管 config.toml 格式错误: {}", fresh_doc.error())));
    // Stays empty when the stored text is missing or does not parse. The fresh text then replaces
    // it whole, while other keys of a stored object are kept.
    std::optional<toml::Document> doc;
    if (const auto stored_text = grok_config_text(stored))
        if (auto parsed = shared::parse_toml_with_message(*stored_text)) doc = std::move(*parsed);
    if (!doc) {
        if (!stored.is_object()) stored = Json::object();
        stored["config"] = *fresh_text;
        return {};
    }
    const toml::Table& from = fresh_doc->root();
    const toml::Table* fresh_models = shared::toml_table_of(from, "models");
    const auto fresh_default = toml_text_of(fresh_models, "default");
    // The fresh side must be complete: its default has to name a table under `model`, the source
    // of the values copied below. This is settled before the stored document is edited.
    if (!fresh_default) return std::unexpected(AppError::message("Quvix Grok Build 受管配置缺少默认模型"));
    const toml::Table* fresh_model_tables = shared::toml_table_of(from, "model");
    const toml::Table* fresh_table =
        fresh_model_tables ? shared::toml_table_of(*fresh_model_tables, *fresh_default) : nullptr;
    if (!fresh_table) return std::unexpected(AppError::message("Quvix Grok Build 受管配置缺少默认模型"));

    toml::Table& root = doc->root();
    toml::Table* models = shared::ensure_standard_toml_table(root, "models");
    if (!models) return std::unexpected(AppError::message("Grok Build config.toml 中的 models 必须是 TOML 表"));
    // The stored default decides which table is edited; the fresh name is used where there is
    // none.
    const std::string target = toml_text_of(models, "default").value_or(*fresh_default);
    if (!models->get("default")) models->set("default", *fresh_models->get("default"));
    toml::Table* model_tables = shared::ensure_standard_toml_table(root, "model");
    if (!model_tables) return std::unexpected(AppError::message("Grok Build config.toml 中的 model 必须是 TOML 表"));
    // Copied in before the ensure call below, so that a new table starts with the fresh table's
    // keys and not just with those set afterwards.
    if (!model_tables->get(target)) model_tables->set(target, toml::Item(shared::detached_toml_table(*fresh_table)));
    toml::Table* table = shared::ensure_standard_toml_table(*model_tables, target);
    if (!table)
        return std::unexpected(
            AppError::message(fmt::format("Grok Build config.toml 中的 model.{} 必须是 TOML 表", target)));
    // These are overwritten where the fresh table has them; a key that it lacks keeps its stored
    // value.
    for (const char* key : {"base_url", "api_key", "api_backend"})
        if (const toml::Item* item = fresh_table->get(key)) table->set(key, *item);
    // A context window already in the stored table wins over the fresh one.
    if (!table->get("context_window"))
        if (const toml::Item* item = fresh_table->get("context_window")) table->set("context_window", *item);
    stored["config"] = doc->render();
    return {};
}

// Brings the models up to the fresh config without removing a table. A missing or non-text
// `config` counts as empty text on either side.
Result<void> GrokbuildQuvixGroup::sync_quvix_group_models(Json& target, const Json& fresh) const {
    if (!target.is_object()) target = Json::object();
    auto doc = shared::parse_toml_with_message(grok_config_text(target).value_or(""));
    if (!doc) return std::unexpected(AppError::message(fmt::format("模型配置格式错误: {}", doc.error())));
    auto fresh_doc = shared::parse_toml_with_message(grok_config_text(fresh).value_or(""));
    if (!fresh_doc) return std::unexpected(AppError::message(fmt::format("模型配置格式错误: {}", fresh_doc.error())));
    toml::Table& root = doc->root();
    const toml::Table& from = fresh_doc->root();
    if (const toml::Table* fresh_models = shared::toml_table_of(from, "models"))
        if (const toml::Item* fresh_default = fresh_models->get("default")) {
            toml::Table* models = shared::ensure_standard_toml_table(root, "models");
            if (!models) return std::unexpected(AppError::message("Grok Build config.toml 中的 models 必须是 TOML 表"));
            // Unlike in the merge, a default that is already set is replaced.
            models->set("default", *fresh_default);
        }
    if (const toml::Table* fresh_tables = shared::toml_table_of(from, "model")) {
        toml::Table* tables = shared::ensure_standard_toml_table(root, "model");
        if (!tables) return std::unexpected(AppError::message("Grok Build config.toml 中的 model 必须是 TOML 表"));
        // With `a` in the target and `a` and `b` in the fresh text, only `b` is added. The
        // target's `a` keeps its contents, and fresh entries that are not tables are passed over.
        for (const auto& entry : fresh_tables->entries)
            if (!tables->get(entry.key) && entry.item.table_like())
                tables->set(entry.key, toml::Item(shared::detached_toml_table(*entry.item.table_like())));
    }
    target["config"] = doc->render();
    return {};
}

// The model is taken from the default model's entry in the live config; without a text or a usable
// entry there is none.
std::optional<std::string> GrokbuildQuvixGroup::live_quvix_model(const Json& live) const {
    const auto text = grok_config_text(live);
    if (!text) return std::nullopt;
    const auto config = grok_build_default_model_config(*text);
    if (!config) return std::nullopt;
    return config->model;
}

// A group provider's approval default: `ui.permission_mode` in the config TOML text, the rest of
// that text kept as it is.
Result<void> GrokbuildQuvixGroup::apply_quvix_permission_defaults(Provider& provider) const {
    // The pointer leads into `provider`, so the edit below lands there without being written back.
    Json* settings = TRY(shared::provider_settings_object(provider, "Grok Build"));
    return set_grok_permission_mode(*settings);
}

} // namespace quvix::clients::grokbuild
