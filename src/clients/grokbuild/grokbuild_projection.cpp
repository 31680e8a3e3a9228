#include "clients/grokbuild/grokbuild_projection.h"

#include <algorithm>

#include <fmt/format.h>

#include "clients/grokbuild/config_file.h"
#include "clients/grokbuild/paths.h"
#include "clients/shared/toml_strings.h"

namespace quvix::clients::grokbuild {

using format::toml::Entry;
using format::toml::Item;
using format::toml::Table;
using format::toml::Value;

namespace {

Value strip_value(Value v) {
    v.decor.clear();
    for (auto& e : v.elements) e = strip_value(std::move(e));
    if (v.kind == format::toml::ValueKind::InlineTable)
        for (auto& entry : v.table->entries) {
            entry.line.reset();
            if (entry.item.is_value()) *entry.item.value = strip_value(std::move(*entry.item.value));
        }
    return v;
}

std::optional<std::string> trimmed_string(const Item* item) { return shared::toml_nonempty_string(item); }

} // namespace

GrokBuildProviderRef grokbuild_provider_ref(const database::dao::Provider& provider) {
    return GrokBuildProviderRef{provider.settingsConfig, provider.category == std::optional<std::string>("official")};
}

Table normalize_toml_table(const Item& item) {
    Table out;
    const Table* source = item.table_like();
    if (!source) return out;
    for (const Entry& e : source->entries) {
        Item converted;
        if (e.item.is_value()) {
            if (e.item.value->kind == format::toml::ValueKind::InlineTable)
                converted = Item(normalize_toml_table(e.item));
            else
                converted = Item(strip_value(*e.item.value));
        } else if (e.item.is_table()) {
            converted = Item(normalize_toml_table(e.item));
        } else if (e.item.is_array_of_tables()) {
            format::toml::ArrayOfTables array;
            for (const Table& t : e.item.array->tables) array.tables.push_back(normalize_toml_table(Item(t)));
            converted = Item(std::move(array));
        }
        out.entries.push_back(Entry{e.key, std::move(converted), std::nullopt});
    }
    return out;
}

Result<GrokBuildProviderConfig> parse_grokbuild_provider_config(const Json& settings, bool official) {
    if (official) return GrokBuildProviderConfig{true, {}, {}};
    if (!settings.is_object() || !settings.contains("config") || !settings["config"].is_string())
        return AppError::localized("provider.grokbuild.config.missing", "Grok Build 配置缺少 config 字段",
                                   "Grok Build configuration is missing the config field");
    format::toml::TomlSyntaxError error;
    auto doc = format::toml::Document::parse(settings["config"].get<std::string>(), &error);
    if (!doc)
        return grokbuild::grok_build_invalid_toml_error(
            fmt::format("{} at line {}, column {}", error.message, error.line, error.column));
    std::vector<std::string> names;
    const Item* model = doc->root().get("model");
    const Table* models_table = model ? model->table_like() : nullptr;
    if (models_table)
        for (const Entry& e : models_table->entries)
            if (e.item.table_like()) names.push_back(e.key);
    std::optional<std::string> wanted;
    if (const Item* models = doc->root().get("models"))
        if (const Table* t = models->table_like()) wanted = trimmed_string(t->get("default"));
    std::string chosen;
    if (wanted && std::find(names.begin(), names.end(), *wanted) != names.end()) {
        chosen = *wanted;
    } else if (names.empty()) {
        return AppError::localized("provider.grokbuild.model.missing", "Grok Build 配置缺少 [model.<name>]",
                                   "Grok Build configuration is missing [model.<name>]");
    } else if (names.size() == 1) {
        chosen = names[0];
    } else {
        std::string zh, en;
        for (std::size_t i = 0; i < names.size(); ++i) {
            zh += (i ? "、" : "") + names[i];
            en += (i ? ", " : "") + names[i];
        }
        return AppError::localized(
            "provider.grokbuild.default_model.ambiguous",
            fmt::format("Grok Build 配置的 models.default 指不到模型表，而行里有多张表（{}），请在编辑器里把 "
                        "models.default 设成要用的那张",
                        zh),
            fmt::format("models.default in this Grok Build configuration does not name a model table and there are "
                        "several ({}); set models.default to the one to use in the editor",
                        en));
    }
    Table table = normalize_toml_table(*models_table->get(chosen));

    // The one table must make a whole configuration on its own: Grok Build reads nothing
    // else of the provider's fragment.
    format::toml::Document check;
    Table models;
    models.entries.push_back(Entry{"default", Item(Value::string(chosen)), std::nullopt});
    check.root().entries.push_back(Entry{"models", Item(std::move(models)), std::nullopt});
    Table model_parent;
    model_parent.implicit = true;
    model_parent.entries.push_back(Entry{chosen, Item(table), std::nullopt});
    check.root().entries.push_back(Entry{"model", Item(std::move(model_parent)), std::nullopt});
    TRY_VOID(grokbuild::validate_grok_build_config(check.render()));

    return GrokBuildProviderConfig{false, chosen, std::move(table)};
}

std::vector<std::string> owned_grokbuild_model_tables(const GrokBuildProviderConfig& config) {
    if (config.official) return {};
    return {config.name};
}

Result<std::vector<std::string>> previous_grokbuild_model_tables(const std::filesystem::path& engine_dir,
                                                                 const std::optional<GrokBuildProviderRef>& previous) {
    auto written = TRY(live::load_written_record(engine_dir, "grokbuild"));
    if (written) return written->tables;
    if (!previous || previous->official) return std::vector<std::string>{};
    if (auto parsed = parse_grokbuild_provider_config(previous->settings, false))
        return std::vector<std::string>{parsed->name};
    if (previous->settings.is_object() && previous->settings.contains("config") &&
        previous->settings["config"].is_string())
        if (auto doc = format::toml::Document::parse(previous->settings["config"].get<std::string>(), nullptr))
            if (const Item* models = doc->root().get("models"))
                if (const Table* t = models->table_like())
                    if (auto name = trimmed_string(t->get("default"))) return std::vector<std::string>{*name};
    return std::vector<std::string>{};
}

GrokBuildProjection new_grokbuild_projection(GrokBuildProviderConfig config, std::vector<std::string> previous_tables,
                                             std::string marker) {
    return GrokBuildProjection{std::move(config), std::move(previous_tables), std::move(marker)};
}

bool is_managed_grok_model_entry(const std::string& name, const Item& entry, const std::optional<std::string>& keep,
                                 const std::vector<std::string>& managed_names,
                                 const std::optional<std::string>& managed_key) {
    if (keep && name == *keep) return false;
    if (std::find(managed_names.begin(), managed_names.end(), name) != managed_names.end()) return true;
    if (!managed_key) return false;
    const Table* table = entry.table_like();
    const Item* key = table ? table->get("api_key") : nullptr;
    return key && key->is_value() && key->value->as_string() == managed_key;
}

format::LiveResult<Table*> grok_table_at_root(const std::string& path, format::toml::Document& doc,
                                              const std::string& key, bool create) {
    Entry* entry = doc.root().find(key);
    if (!entry || entry->item.is_none()) {
        if (!create) return static_cast<Table*>(nullptr);
        Table fresh;
        fresh.implicit = key == "model";
        Item item(std::move(fresh));
        if (entry)
            entry->item = std::move(item);
        else
            doc.root().entries.push_back(Entry{key, std::move(item), std::nullopt});
        return doc.root().find(key)->item.table_like();
    }
    Table* table = entry->item.table_like();
    if (!table) return std::unexpected(format::LiveError::shape(path, {key}, "表"));
    return table;
}

static void set_keep_decor(Table& table, const std::string& key, Value value) {
    Entry* existing = table.find(key);
    if (existing && existing->item.is_value()) {
        value.decor = existing->item.value->decor;
        existing->item = Item(std::move(value));
    } else if (existing) {
        existing->item = Item(std::move(value));
    } else {
        table.entries.push_back(Entry{key, Item(std::move(value)), std::nullopt});
    }
}

format::LiveResult<void> project_grokbuild_config(const GrokBuildProjection& projection, const std::string& path,
                                                  format::toml::Document& doc) {
    const bool official = projection.config.official;
    const std::string& name = projection.config.name;
    auto in = [](const std::vector<std::string>& list, const std::string& k) {
        return std::find(list.begin(), list.end(), k) != list.end();
    };

    if (official) {
        auto models = grok_table_at_root(path, doc, "models", false);
        if (!models) return std::unexpected(std::move(models).error());
        if (*models) (*models)->remove("default");
    } else {
        auto models = grok_table_at_root(path, doc, "models", true);
        if (!models) return std::unexpected(std::move(models).error());
        set_keep_decor(**models, "default", Value::string(name));
    }

    std::vector<std::string> removed;
    {
        auto model = grok_table_at_root(path, doc, "model", false);
        if (!model) return std::unexpected(std::move(model).error());
        if (*model) {
            std::optional<std::string> keep;
            if (!official) keep = name;
            for (const Entry& e : (*model)->entries)
                if (is_managed_grok_model_entry(e.key, e.item, keep, projection.previous_tables,
                                                projection.proxy_marker))
                    removed.push_back(e.key);
            for (const auto& k : removed) (*model)->remove(k);
        }
    }

    {
        auto models = grok_table_at_root(path, doc, "models", false);
        if (!models) return std::unexpected(std::move(models).error());
        if (*models) {
            auto summary = trimmed_string((*models)->get("session_summary"));
            bool managed = !summary || (!official && *summary == name) || in(projection.previous_tables, *summary) ||
                           in(removed, *summary);
            if (managed) {
                if (!official)
                    set_keep_decor(**models, "session_summary", Value::string(name));
                else
                    (*models)->remove("session_summary");
            }
        }
    }

    if (!official) {
        auto model = grok_table_at_root(path, doc, "model", true);
        if (!model) return std::unexpected(std::move(model).error());
        Table table = projection.config.table;
        Entry* existing = (*model)->find(name);
        if (existing && existing->item.is_table()) {
            const Table& old = *existing->item.table;
            table.decor = old.decor;
            table.position = old.position;
            table.header_key = old.header_key;
            table.header_eol = old.header_eol;
            existing->item = Item(std::move(table));
        } else if (existing) {
            existing->item =
                (*model)->is_inline ? format::toml::to_inline_item(Item(std::move(table))) : Item(std::move(table));
        } else {
            (*model)->entries.push_back(Entry{name,
                                              (*model)->is_inline ? format::toml::to_inline_item(Item(std::move(table)))
                                                                  : Item(std::move(table)),
                                              std::nullopt});
        }
    }

    for (const char* key : {"model", "models"}) {
        const Item* item = doc.root().get(key);
        if (item && item->table_like() && item->table_like()->empty()) doc.root().remove(key);
    }
    return {};
}

Result<void> write_grokbuild_live_for_provider(const live::LiveCommitServices& services,
                                               const std::filesystem::path& engine_dir, const std::string& config_path,
                                               const std::string& op,
                                               const std::optional<GrokBuildProviderRef>& previous,
                                               const std::optional<GrokBuildProviderConfig>& config,
                                               live::PendingTarget target,
                                               const std::optional<GrokBuildEditorPatch>& editor_patch) {
    auto operation = TRY(live::begin_live_operation(services, engine_dir, "grokbuild"));
    if (config) target.written = live::Written{owned_grokbuild_model_tables(*config), Json::object()};
    auto previous_tables = TRY(previous_grokbuild_model_tables(operation.dir(), previous));
    std::vector<format::TomlStep> steps;
    if (editor_patch && !editor_patch->edits.empty())
        steps.push_back([patch = *editor_patch](const std::string& path, format::toml::Document& doc) {
            return format::toml::apply_toml_key_ops(path, doc, patch.edits, patch.on_conflict);
        });
    if (config)
        steps.push_back([projection = new_grokbuild_projection(*config, previous_tables, shared::kBearerPlaceholder)](
                            const std::string& path, format::toml::Document& doc) {
            return project_grokbuild_config(projection, path, doc);
        });
    std::vector<live::LiveFileSpec> files;
    if (!steps.empty())
        files.push_back(live::LiveFileSpec{config_path, true, format::toml_steps_transform(std::move(steps))});
    TRY(live::run_live_operation(operation.dir(), operation.key(), op, files, target,
                                 live::standard_commit(services, engine_dir, "grokbuild")));
    return {};
}

Result<void> apply_grokbuild_provider_live(const live::LiveCommitServices& services,
                                           const std::filesystem::path& engine_dir, const std::string& config_path,
                                           const std::string& op, const std::optional<GrokBuildProviderRef>& previous,
                                           const GrokBuildProviderRef& provider,
                                           const std::optional<std::string>& provider_id) {
    auto config = TRY(parse_grokbuild_provider_config(provider.settings, provider.official));
    return write_grokbuild_live_for_provider(services, engine_dir, config_path, op, previous, config,
                                             live::new_live_apply_context(provider_id), std::nullopt);
}

} // namespace quvix::clients::grokbuild
