#include "clients/codex/codex_projection.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "format/toml/toml_edit.h"

namespace quvix::clients::codex {

using format::toml::Entry;
using format::toml::Item;
using format::toml::Table;
using format::toml::Value;

namespace {

const char* const kCarriedModelKeys[] = {"model", "review_model", "model_reasoning_effort",
                                         "plan_mode_reasoning_effort"};
const std::vector<format::KeyPath> kCarriedNested = {{"agents", "default_subagent_model"},
                                                     {"agents", "default_subagent_reasoning_effort"},
                                                     {"memories", "extract_model"},
                                                     {"memories", "consolidation_model"}};
const char* const kCarriedOptionalKeys[] = {"web_search", "model_context_window", "model_auto_compact_token_limit",
                                            "model_supports_reasoning_summaries", "model_verbosity"};
const char* const kReservedIds[] = {"amazon-bedrock", "amazon-bedrock-runtime", "openai", "ollama", "lmstudio"};
const char* const kRedefinableIds[] = {"openai", "ollama", "lmstudio"};

template <std::size_t N> bool in_list(const char* const (&list)[N], std::string_view key) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* k) { return key == k; });
}

Value toml_item_without_decor(Value v) {
    v.decor.clear();
    return v;
}

// A copy of a table or inline table in standard form, its values without decoration.
std::optional<Table> as_standard_table(const Item* item) {
    if (!item) return std::nullopt;
    const Table* source = item->table_like();
    if (!source) return std::nullopt;
    Table out;
    for (const Entry& e : source->entries) {
        Item copy = e.item;
        if (copy.is_value()) {
            copy.value->decor.clear();
            if (copy.value->kind == format::toml::ValueKind::InlineTable) copy.value->table->dotted = false;
        }
        out.entries.push_back(Entry{e.key, std::move(copy), std::nullopt});
    }
    return out;
}

AppError localized(std::string_view key, std::string zh, std::string en) { return AppError::localized(key, zh, en); }

AppError no_custom_provider(const std::string& id) {
    return localized(
        "provider.codex.config.no_custom_provider",
        fmt::format("Codex 配置选择了 model_provider = \"{0}\"，但没有对应的 [model_providers.{0}] 表", id),
        fmt::format("The Codex config selects model_provider = \"{0}\" but has no [model_providers.{0}] table", id));
}

AppError no_custom_provider_for_key() {
    return localized("provider.codex.config.no_custom_provider",
                     "Codex 第三方配置必须包含自定义 model_providers 条目以承载 API 密钥（Codex 不识别顶层 "
                     "experimental_bearer_token）",
                     "A Codex third-party config must define a custom model_providers entry to carry the API key "
                     "(Codex ignores a top-level experimental_bearer_token)");
}

AppError official_auth_fallback() {
    return localized(
        "provider.codex.config.official_auth_fallback",
        "该 Codex 配置没有可用的 API 密钥，而 requires_openai_auth = true（或顶层 openai_base_url）会让 Codex "
        "回退使用 auth.json 里的登录凭据访问第三方地址。请为供应商填写 API 密钥，或移除该回退指令",
        "This Codex config has no usable API key, and requires_openai_auth = true (or a top-level openai_base_url) "
        "would make Codex fall back to whatever login auth.json holds for a third-party route. Add an API key to "
        "the provider or remove the fallback directive");
}

Result<CodexRoute> project_codex_builtin_provider(const std::string& id, const Table* providers,
                                                  const format::toml::Document& doc, const Json& settings) {
    if (id == "openai") {
        if (resolve_codex_api_key(settings, nullptr, doc)) return no_custom_provider_for_key();
        return official_auth_fallback();
    }
    if (id == "amazon-bedrock" || id == "amazon-bedrock-runtime")
        return CodexRoute(RouteBuiltIn{id, as_standard_table(providers ? providers->get(id) : nullptr)});
    return CodexRoute(RouteBuiltIn{id, std::nullopt});
}

// Stores a value at a root-level key keeping the decoration of an existing value.
void set_toml_value_keep_decor(Table& table, const std::string& key, Value value) {
    Entry* existing = table.find(key);
    if (existing && existing->item.is_value()) {
        value.decor = existing->item.value->decor;
        existing->item = Item(std::move(value));
        return;
    }
    if (existing) {
        existing->item = Item(std::move(value));
        return;
    }
    table.entries.push_back(Entry{key, Item(std::move(value)), std::nullopt});
}

void write_model_provider_entry(Table& providers, const std::string& key, Table table) {
    Entry* existing = providers.find(key);
    bool inline_form = providers.is_inline || (existing && existing->item.is_value());
    if (inline_form) {
        Item item = format::toml::to_inline_item(Item(std::move(table)));
        if (existing) {
            if (existing->item.is_value() && item.is_value()) item.value->decor = existing->item.value->decor;
            existing->item = std::move(item);
        } else {
            providers.entries.push_back(Entry{key, std::move(item), std::nullopt});
        }
        return;
    }
    if (existing && existing->item.is_table()) {
        const Table& old = *existing->item.table;
        table.decor = old.decor;
        table.position = old.position;
        table.header_key = old.header_key;
        table.header_eol = old.header_eol;
        existing->item = Item(std::move(table));
        return;
    }
    if (existing) {
        existing->item = Item(std::move(table));
        return;
    }
    providers.entries.push_back(Entry{key, Item(std::move(table)), std::nullopt});
}

// The header order of a table taken from another document means nothing here: the table
// (and every table under it) is placed like a new one, after the table before it.
void forget_header_positions(Table& top) {
    std::vector<Table*> work{&top};
    while (!work.empty()) {
        Table& t = *work.back();
        work.pop_back();
        t.position.reset();
        for (Entry& e : t.entries)
            if (e.item.is_table()) work.push_back(e.item.table.get());
    }
}

// Puts the user's own provider table back as they wrote it; a table still in the file keeps
// its place.
void write_user_provider_entry(Table& providers, const std::string& key, Item item) {
    Entry* existing = providers.find(key);
    const bool inline_form = providers.is_inline || (existing && existing->item.is_value());
    if (item.is_table()) {
        forget_header_positions(*item.table);
        if (inline_form) {
            item = format::toml::to_inline_item(std::move(item));
        } else if (existing && existing->item.is_table()) {
            const Table& old = *existing->item.table;
            item.table->decor = old.decor;
            item.table->position = old.position;
            item.table->header_key = old.header_key;
            item.table->header_eol = old.header_eol;
        }
    }
    if (existing) {
        if (existing->item.is_value() && item.is_value()) item.value->decor = existing->item.value->decor;
        existing->item = std::move(item);
        return;
    }
    providers.entries.push_back(Entry{key, std::move(item), std::nullopt});
}

} // namespace

std::optional<std::string> route_target_provider_key(const CodexRouteTarget& target) {
    if (std::holds_alternative<TargetOfficialUnified>(target) || std::holds_alternative<TargetCustom>(target))
        return std::string(kCustomProviderKey);
    if (auto* b = std::get_if<TargetBuiltIn>(&target)) return b->id;
    if (auto* own = std::get_if<TargetUserOwn>(&target)) return own->id;
    return std::nullopt;
}

std::optional<std::string> resolve_codex_api_key(const Json& settings, const Table* table,
                                                 const format::toml::Document& doc) {
    if (settings.is_object()) {
        auto auth = settings.find("auth");
        if (auth != settings.end() && auth->is_object()) {
            auto key = auth->find("OPENAI_API_KEY");
            if (key != auth->end() && key->is_string()) {
                std::string trimmed = shared::trim_unicode(key->get<std::string>());
                if (!trimmed.empty()) return trimmed;
            }
        }
    }
    if (table)
        if (auto key = shared::toml_nonempty_string(table->get("experimental_bearer_token"))) return key;
    return shared::toml_nonempty_string(doc.root().get("experimental_bearer_token"));
}

bool headers_have_authorization(const Item* item) {
    const Table* table = item ? item->table_like() : nullptr;
    if (!table) return false;
    for (const Entry& e : table->entries) {
        std::string lower = e.key;
        lower = core::text::ascii_lower(lower);
        if (lower == "authorization") return true;
    }
    return false;
}

bool is_rjdsb_tdpzowf_provider_table(const Item& item) {
    const Table* table = item.table_like();
    if (!table) return false;
    const Item* token = table->get("experimental_bearer_token");
    if (!token || !token->is_value()) return false;
    return token->value->as_string() == std::optional<std::string>(shared::kBearerPlaceholder);
}

bool is_managed_codex_catalog_path(std::string_view text) {
    auto slash = text.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    return name == kManagedCatalogFileName;
}

bool config_points_at_managed_catalog(std::string_view config_text) {
    // Most configurations name no catalogue at all: no need to parse them.
    if (config_text.find("model_catalog_json") == std::string_view::npos) return false;
    auto doc = format::toml::Document::parse(config_text, nullptr);
    if (!doc) return false;
    const Item* item = doc->root().get("model_catalog_json");
    if (!item || !item->is_value()) return false;
    auto s = item->value->as_string();
    return s && is_managed_codex_catalog_path(*s);
}

Table build_codex_openai_provider_table() {
    Table t;
    t.set("name", Item(Value::string("OpenAI")));
    t.set("requires_openai_auth", Item(Value::boolean(true)));
    t.set("supports_websockets", Item(Value::boolean(true)));
    t.set("wire_api", Item(Value::string("responses")));
    return t;
}

const Value* toml_value_at_path(const Table& table, const format::KeyPath& path) {
    const Table* current = &table;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const Item* item = current->get(path[i]);
        if (!item) return nullptr;
        if (i + 1 == path.size()) {
            // An inline table is a value like any other; only a standard table is not.
            if (!item->is_value()) return nullptr;
            return item->value.get();
        }
        current = item->table_like();
        if (!current) return nullptr;
    }
    return nullptr;
}

bool is_known_codex_route(const std::vector<std::pair<std::string, std::string>>& known_routes, std::string_view key,
                          const Item& entry) {
    const Table* table = entry.table_like();
    if (!table) return false;
    auto url = shared::toml_nonempty_string(table->get("base_url"));
    if (!url) return false;
    return std::any_of(known_routes.begin(), known_routes.end(),
                       [&](const auto& route) { return route.first == key && route.second == *url; });
}

void remove_legacy_desktop_reasoning_efforts(format::toml::Document& doc) {
    Item* desktop = doc.root().get("desktop");
    Table* table = desktop ? desktop->table_like() : nullptr;
    if (!table) return;
    const Item* efforts = table->get("enabled-reasoning-efforts");
    if (!efforts || !efforts->is_value() || efforts->value->kind != format::toml::ValueKind::Array) return;
    static const char* legacy[] = {"low", "medium", "high", "xhigh", "ultra", "max"};
    const auto& elements = efforts->value->elements;
    if (elements.size() != std::size(legacy)) return;
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i].as_string() != std::optional<std::string>(legacy[i])) return;
    table->remove("enabled-reasoning-efforts");
    if (table->empty()) doc.root().remove("desktop");
}

bool is_stale_codex_route_key(std::string_view key, const std::vector<std::string>& first_kept,
                              const std::vector<std::string>& second_kept) {
    auto listed = [&](const std::vector<std::string>& keys) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    bool route =
        std::any_of(std::begin(kCodexRouteKeys), std::end(kCodexRouteKeys), [&](const char* k) { return key == k; });
    return route && !listed(first_kept) && !listed(second_kept);
}

std::optional<std::string> profile_model_provider(const Item& profile) {
    const Table* table = profile.table_like();
    return table ? shared::toml_nonempty_string(table->get("model_provider")) : std::nullopt;
}

std::string codex_model_catalog_json_value(const std::string& directory, const format::toml::Document& doc) {
    bool wsl = false;
    if (const Item* desktop = doc.root().get("desktop"))
        if (const Table* t = desktop->table_like())
            if (const Item* flag = t->get("runCodexInWindowsSubsystemForLinux"))
                wsl = flag->is_value() && flag->value->as_bool() == std::optional<bool>(true);
    bool absolute = !directory.empty() &&
                    (directory[0] == '/' ||
                     (directory.size() >= 3 && directory[1] == ':' && (directory[2] == '\\' || directory[2] == '/')) ||
                     directory.starts_with("\\\\") || directory.starts_with("//"));
    bool unc = directory.starts_with("\\\\") || directory.starts_with("//");
    if (wsl || !absolute || unc) return kManagedCatalogFileName;
    std::string path = directory;
    char sep = directory.find('\\') != std::string::npos && directory.find('/') == std::string::npos ? '\\' : '/';
    if (!path.ends_with('/') && !path.ends_with('\\')) path.push_back(sep);
    return path + kManagedCatalogFileName;
}

namespace {

Result<format::toml::Document> parse_provider_config(const Json& settings) {
    if (!settings.is_object()) return AppError::config("Codex 供应商配置必须是 JSON 对象");
    if (!settings.contains("auth")) return AppError::config("Codex 供应商配置缺少 'auth' 字段");
    std::string text = format::toml::provider_config_text(settings);
    format::toml::TomlSyntaxError error;
    auto parsed = format::toml::Document::parse(text, &error);
    if (!parsed) {
        std::string message = fmt::format("{} at line {}, column {}", error.message, error.line, error.column);
        return localized("provider.codex.config.invalid", "供应商的 Codex config.toml 无法解析：" + message,
                         "The provider's Codex config.toml cannot be parsed: " + message);
    }
    return std::move(*parsed);
}

// The model settings the provider carries into the live file, without their decoration.
void carry_model_settings(const Table& root, CodexProjection& projection) {
    auto plain_value = [](const Item* item) -> const Value* {
        return item && item->is_value() ? item->value.get() : nullptr;
    };
    for (const char* key : kCarriedModelKeys)
        if (const Value* v = plain_value(root.get(key)))
            projection.model_settings.emplace_back(key, toml_item_without_decor(*v));
    if (const Value* v = plain_value(root.get("model_catalog_json"))) {
        auto s = v->as_string();
        if (s && !is_managed_codex_catalog_path(*s))
            projection.model_settings.emplace_back("model_catalog_json", toml_item_without_decor(*v));
    }
    for (const auto& path : kCarriedNested)
        if (const Value* v = toml_value_at_path(root, path))
            projection.nested_settings.emplace_back(path, toml_item_without_decor(*v));
    for (const char* key : kCarriedOptionalKeys)
        if (const Value* v = plain_value(root.get(key)))
            projection.optional_settings.emplace_back(key, toml_item_without_decor(*v));
}

const Table* provider_tables(const Table& root) {
    const Item* providers_item = root.get("model_providers");
    return providers_item ? providers_item->table_like() : nullptr;
}

CodexRoute official_route(const Json& settings, const Table& root) {
    // The user's own relay signed in with their login: their files name it, so switching
    // back names it again (it received this login before it was ever taken over).
    if (keeps_user_codex_files(settings)) {
        const Table* providers = provider_tables(root);
        auto id = shared::toml_nonempty_string(root.get("model_provider"));
        const Item* own = providers && id && !in_list(kReservedIds, *id) ? providers->get(*id) : nullptr;
        if (own && own->table_like()) return RouteUserOwn{*id, *own, true};
    }
    return RouteOfficial{};
}

// The provider table a third-party route writes and the name it falls back to; or, where the
// config selects no table of its own, the route itself.
struct ProviderChoice {
    std::optional<Table> table;
    std::string label;
    std::optional<CodexRoute> route;
};

Result<ProviderChoice> choose_provider_table(const format::toml::Document& doc, const Table* providers,
                                             const std::optional<std::string>& id, const Json& settings) {
    const Table& root = doc.root();
    ProviderChoice choice;
    if (id && !in_list(kReservedIds, *id)) {
        choice.table = as_standard_table(providers ? providers->get(*id) : nullptr);
        if (!choice.table) return no_custom_provider(*id);
        choice.label = *id;
    } else if (id && in_list(kRedefinableIds, *id) && providers && providers->get(*id) &&
               providers->get(*id)->table_like()) {
        choice.table = as_standard_table(providers->get(*id));
        choice.table->set("wire_api", Item(Value::string("responses")));
        choice.label = "Custom";
    } else if (id && *id != "openai") {
        choice.route = TRY(project_codex_builtin_provider(*id, providers, doc, settings));
    } else {
        auto url = shared::toml_nonempty_string(root.get("openai_base_url"));
        if (!url && id) {
            choice.route = TRY(project_codex_builtin_provider("openai", providers, doc, settings));
            return choice;
        }
        if (!url) {
            url = shared::toml_nonempty_string(root.get("base_url"));
            if (!url) {
                choice.route = RouteUnrouted{};
                return choice;
            }
        }
        choice.table = Table{};
        choice.table->set("name", Item(Value::string("Custom")));
        choice.table->set("base_url", Item(Value::string(*url)));
        choice.table->set("wire_api", Item(Value::string("responses")));
        choice.label = "Custom";
    }
    return choice;
}

// How the provider table authenticates; the table is set up for it (its bearer token
// written, a fallback directive it must not keep removed).
Result<CodexAuthMode> authenticate_provider_table(Table& table, const std::string& label,
                                                  const format::toml::Document& doc, const Json& settings,
                                                  bool account_backed) {
    const Table& root = doc.root();
    if (!shared::toml_nonempty_string(table.get("name"))) table.set("name", Item(Value::string(label)));
    auto key = resolve_codex_api_key(settings, &table, doc);
    auto requires_auth = format::read_requires_openai_auth(table);
    bool header_auth = headers_have_authorization(table.get("http_headers")) ||
                       headers_have_authorization(table.get("env_http_headers"));
    if (table.get("env_key")) return CodexAuthMode::EnvKey;
    if (table.get("auth") || table.get("aws")) {
        table.remove("requires_openai_auth");
        return CodexAuthMode::ProviderAuth;
    }
    if (requires_auth != std::optional<bool>(true) && header_auth) {
        table.remove("requires_openai_auth");
        return CodexAuthMode::ProviderAuth;
    }
    if (key) {
        table.set("experimental_bearer_token", Item(Value::string(*key)));
        return CodexAuthMode::Bearer;
    }
    bool falls_back =
        requires_auth == std::optional<bool>(true) || (root.get("openai_base_url") && !root.get("model_providers"));
    if (falls_back && !account_backed) return official_auth_fallback();
    CodexAuthMode mode =
        table.get("query_params") || header_auth ? CodexAuthMode::ProviderAuth : CodexAuthMode::Keyless;
    table.remove("requires_openai_auth");
    return mode;
}

} // namespace

Result<CodexProjection> project_codex_provider(const Json& settings, bool official, bool account_backed) {
    const format::toml::Document doc = TRY(parse_provider_config(settings));
    const Table& root = doc.root();

    CodexProjection projection;
    carry_model_settings(root, projection);
    if (official) {
        projection.route = official_route(settings, root);
        return projection;
    }
    // With an empty document the only key source is auth's OPENAI_API_KEY.
    if (root.empty() && resolve_codex_api_key(settings, nullptr, doc))
        return localized("provider.codex.config.missing",
                         "Codex 第三方供应商缺少 config.toml 配置，无法写入 bearer token",
                         "Codex third-party provider is missing config.toml, cannot write bearer token");
    const Table* providers = provider_tables(root);
    auto id = shared::toml_nonempty_string(root.get("model_provider"));

    ProviderChoice choice = TRY(choose_provider_table(doc, providers, id, settings));
    if (choice.route) {
        projection.route = std::move(*choice.route);
        return projection;
    }
    CodexAuthMode mode = TRY(authenticate_provider_table(*choice.table, choice.label, doc, settings, account_backed));
    // A set-up taken over from the user's own files goes back under its own name, its table as
    // they wrote it; the checks above still decide whether it may be written at all.
    if (keeps_user_codex_files(settings) && id && choice.label == *id)
        if (const Item* own = providers ? providers->get(*id) : nullptr; own && own->table_like()) {
            projection.route = RouteUserOwn{*id, *own};
            return projection;
        }
    projection.route = RouteCustom{std::move(*choice.table), mode};
    return projection;
}

std::string render_codex_canonical_config(const CodexProjection& projection) {
    format::toml::Document doc;
    for (const auto& [key, value] : projection.model_settings) set_toml_value_keep_decor(doc.root(), key, value);
    for (const auto& [key, value] : projection.optional_settings) set_toml_value_keep_decor(doc.root(), key, value);
    if (auto* custom = std::get_if<RouteCustom>(&projection.route)) {
        set_toml_value_keep_decor(doc.root(), "model_provider", Value::string(kCustomProviderKey));
        Table providers;
        providers.implicit = true;
        providers.set(kCustomProviderKey, Item(custom->table));
        doc.root().set("model_providers", Item(std::move(providers)));
    }
    if (auto* own = std::get_if<RouteUserOwn>(&projection.route); own && !own->login_route) {
        set_toml_value_keep_decor(doc.root(), "model_provider", Value::string(own->id));
        Table providers;
        providers.implicit = true;
        if (own->table.table_like()) providers.set(own->id, Item(*as_standard_table(&own->table)));
        doc.root().set("model_providers", Item(std::move(providers)));
    }
    return doc.render();
}

std::optional<Table> standard_provider_table(const Item& item) { return as_standard_table(&item); }

bool keeps_user_codex_files(const Json& settings) {
    if (!settings.is_object()) return false;
    auto files = settings.find(kCodexUserFilesMember);
    return files != settings.end() && files->is_object();
}

std::optional<std::string> user_codex_auth_file_text(const Json& settings) {
    if (!keeps_user_codex_files(settings)) return std::nullopt;
    const Json& files = settings.at(kCodexUserFilesMember);
    auto text = files.find(kCodexUserAuthFile);
    if (text == files.end() || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
}

namespace {

// The login route names the user's relay only while this file defines it; its table then stays
// as the file has it. Without it, the set-up is the official route.
CodexRouteTarget effective_codex_target(const CodexRouteTarget& target, const Table& root) {
    const auto* own = std::get_if<TargetUserOwn>(&target);
    if (!own || !own->login_route) return target;
    const Item* providers = root.get("model_providers");
    const Table* table = providers ? providers->table_like() : nullptr;
    const Item* entry = table ? table->get(own->id) : nullptr;
    if (entry && entry->table_like()) return target;
    if (own->unified_fallback) return TargetOfficialUnified{};
    return TargetOfficial{};
}

bool listed(const std::vector<std::string>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Clears what the last write left that this one does not set again: route keys and nested
// settings it does not carry, and values still equal to the ones the old provider wrote.
// Route keys this write sets itself are overwritten later, not cleared.
void clear_replaced_settings(const CodexConfigTransform& transform, format::toml::Document& doc,
                             bool writes_provider_key) {
    Table& root = doc.root();
    std::vector<std::string> carried;
    for (const auto& [k, v] : transform.model_settings) carried.push_back(k);
    for (const auto& [k, v] : transform.optional_settings) carried.push_back(k);

    std::vector<std::string> written_by_route;
    if (writes_provider_key) written_by_route.emplace_back("model_provider");
    if (transform.managed_catalog) written_by_route.emplace_back("model_catalog_json");
    for (const char* key : kCodexRouteKeys)
        if (is_stale_codex_route_key(key, carried, written_by_route)) root.remove(key);
    for (const auto& nested : kCarriedNested) {
        bool kept = std::any_of(transform.nested_settings.begin(), transform.nested_settings.end(),
                                [&](const auto& s) { return s.first == nested; });
        if (!kept) format::toml::remove_toml_item_at_path(doc, nested);
    }
    for (const auto& [key, value] : transform.strip_settings) {
        if (listed(carried, key) || in_list(kCodexRouteKeys, key)) continue;
        const Item* current = root.get(key);
        if (current && current->is_value() && format::toml_values_equal(*current->value, value)) root.remove(key);
    }
}

std::vector<std::string> profile_provider_names(const Table& root) {
    std::vector<std::string> names;
    if (const Item* profiles = root.get("profiles"))
        if (const Table* t = profiles->table_like())
            for (const Entry& e : t->entries)
                if (auto p = profile_model_provider(e.item)) names.push_back(*p);
    return names;
}

// The provider table the target writes under its key, where it writes one.
std::optional<Table> route_entry_table(const CodexRouteTarget& target) {
    std::optional<Table> table;
    if (std::holds_alternative<TargetOfficialUnified>(target)) table = build_codex_openai_provider_table();
    if (auto* c = std::get_if<TargetCustom>(&target)) table = c->table;
    if (auto* b = std::get_if<TargetBuiltIn>(&target)) table = b->table;
    return table;
}

// Tables under the reserved ids this program redefines are taken out; the user's own move to
// a free name.
void move_reserved_user_tables(Table& providers, const std::vector<std::pair<std::string, std::string>>& known_routes) {
    int tandro_counter = 1;
    for (const char* reserved : kRedefinableIds) {
        Entry* e = providers.find(reserved);
        if (!e || !e->item.table_like()) continue;
        Item taken = std::move(e->item);
        providers.remove(reserved);
        if (is_known_codex_route(known_routes, reserved, taken) || is_rjdsb_tdpzowf_provider_table(taken)) continue;
        std::string name;
        do {
            name = tandro_counter == 1 ? std::string("tandro") : fmt::format("tandro-{}", tandro_counter);
            ++tandro_counter;
        } while (providers.find(name));
        providers.entries.push_back(Entry{name, std::move(taken), std::nullopt});
    }
}

void remove_program_provider_tables(Table& providers, const TargetUserOwn* user_own,
                                    const std::vector<std::string>& profile_providers,
                                    const std::vector<std::pair<std::string, std::string>>& known_routes) {
    std::vector<std::string> doomed;
    for (const Entry& e : providers.entries) {
        if (e.key == kCustomProviderKey || (user_own && e.key == user_own->id)) continue;
        if (listed(profile_providers, e.key)) continue;
        // A table carrying the placeholder key was written for the local forwarding, never
        // by the user, whatever its name.
        if (e.key == kMakerProviderKey || is_rjdsb_tdpzowf_provider_table(e.item) ||
            is_known_codex_route(known_routes, e.key, e.item))
            doomed.push_back(e.key);
    }
    for (const auto& k : doomed) providers.remove(k);
}

void write_route_provider(Table& providers, const CodexRouteTarget& target, const std::string& entry_key,
                          const std::optional<Table>& entry_table, const std::vector<std::string>& profile_providers) {
    const auto* user_own = std::get_if<TargetUserOwn>(&target);
    if (std::holds_alternative<TargetOfficial>(target)) {
        providers.remove(kCustomProviderKey);
    } else if (user_own) {
        // "custom" held the route this program wrote for the card before; the user's own
        // set-up has no use for it.
        if (user_own->id != kCustomProviderKey && !listed(profile_providers, kCustomProviderKey))
            providers.remove(kCustomProviderKey);
        if (!user_own->login_route) write_user_provider_entry(providers, user_own->id, user_own->table);
    } else if (entry_table) {
        write_model_provider_entry(providers, entry_key, *entry_table);
    } else if (Entry* custom = providers.find(kCustomProviderKey)) {
        if (Table* t = custom->item.table_like()) t->remove("experimental_bearer_token");
    }
}

format::LiveResult<void> update_model_providers(const std::string& path, Table& root, const CodexRouteTarget& target,
                                                const std::string& entry_key,
                                                const std::vector<std::pair<std::string, std::string>>& known_routes) {
    const std::vector<std::string> profile_providers = profile_provider_names(root);
    const auto* user_own = std::get_if<TargetUserOwn>(&target);
    const std::optional<Table> entry_table = route_entry_table(target);

    if (Entry* providers_entry = root.find("model_providers")) {
        Table* providers = providers_entry->item.table_like();
        if (!providers) return std::unexpected(format::LiveError::shape(path, {"model_providers"}, "表"));
        move_reserved_user_tables(*providers, known_routes);
        remove_program_provider_tables(*providers, user_own, profile_providers, known_routes);
        write_route_provider(*providers, target, entry_key, entry_table, profile_providers);
        if (providers->empty()) root.remove("model_providers");
    } else if (entry_table) {
        Table providers;
        providers.implicit = true;
        providers.entries.push_back(Entry{entry_key, Item(*entry_table), std::nullopt});
        root.entries.push_back(Entry{"model_providers", Item(std::move(providers)), std::nullopt});
    } else if (user_own) {
        Table providers;
        providers.implicit = true;
        write_user_provider_entry(providers, user_own->id, user_own->table);
        root.entries.push_back(Entry{"model_providers", Item(std::move(providers)), std::nullopt});
    }
    return {};
}

format::LiveResult<void> write_carried_settings(const CodexConfigTransform& transform, const std::string& path,
                                                Table& root) {
    for (const auto& [key, value] : transform.model_settings) set_toml_value_keep_decor(root, key, value);
    for (const auto& [key, value] : transform.optional_settings) set_toml_value_keep_decor(root, key, value);
    for (const auto& [key_path, value] : transform.nested_settings) {
        Table* table = &root;
        for (std::size_t i = 0; i + 1 < key_path.size(); ++i) {
            Entry* e = table->find(key_path[i]);
            if (!e) {
                Item fresh = table->is_inline ? Item(Value::inline_table(Table{})) : Item(Table{});
                table->entries.push_back(Entry{key_path[i], std::move(fresh), std::nullopt});
                e = &table->entries.back();
            }
            Table* next = e->item.table_like();
            if (!next)
                return std::unexpected(format::LiveError::shape(
                    path, format::KeyPath(key_path.begin(), key_path.begin() + static_cast<long>(i) + 1), "表"));
            table = next;
        }
        set_toml_value_keep_decor(*table, key_path.back(), value);
    }
    return {};
}

// The managed catalogue is named next to the config file unless the provider names its own.
void set_managed_catalog_reference(const CodexConfigTransform& transform, const std::string& path,
                                   format::toml::Document& doc) {
    bool catalog_set = std::any_of(transform.model_settings.begin(), transform.model_settings.end(),
                                   [](const auto& s) { return s.first == "model_catalog_json"; });
    if (!transform.managed_catalog || catalog_set) return;
    std::string dir = path;
    auto slash = dir.find_last_of("/\\");
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
    set_toml_value_keep_decor(doc.root(), "model_catalog_json",
                              Value::string(codex_model_catalog_json_value(dir, doc)));
}

// The active profile must not route elsewhere than the provider just written.
format::LiveResult<void> check_active_profile_route(const Table& root, const std::optional<std::string>& provider_key) {
    auto profile = shared::toml_nonempty_string(root.get("profile"));
    if (!profile) return {};
    const Item* profiles = root.get("profiles");
    const Table* t = profiles ? profiles->table_like() : nullptr;
    const Item* entry = t ? t->get(*profile) : nullptr;
    const Table* p = entry ? entry->table_like() : nullptr;
    if (!p) return {};
    for (const char* key : {"model_provider", "openai_base_url", "experimental_bearer_token"}) {
        auto value = shared::toml_nonempty_string(p->get(key));
        if (!value) continue;
        if (std::string_view(key) == "model_provider" && *value == provider_key.value_or("openai")) continue;
        return std::unexpected(codex_profile_route_error(*profile, key));
    }
    return {};
}

} // namespace

format::LiveError codex_profile_route_error(std::string_view profile, std::string_view key) {
    return format::LiveError::refusal(
        AppError::localized(
            "provider.codex.config.profile_overrides_route",
            fmt::format("Codex 当前生效的 profile \"{0}\"（[profiles.{0}]）设置了 {1}，切换后请求仍会按它"
                        "发出，不会发往目标供应商。请删掉这个 profile 里的 {1}，或把顶层的 profile "
                        "改掉。本次没有写入任何文件",
                        profile, key),
            fmt::format("The active Codex profile \"{0}\" ([profiles.{0}]) sets {1}, so requests would "
                        "keep following it instead of the target provider. Remove {1} from that "
                        "profile or change the top-level profile. Nothing was written",
                        profile, key)),
        fmt::format("Codex 当前生效的 profile \"{}\" 覆盖了 {}", profile, key));
}

format::LiveResult<void> CodexConfigTransform::operator()(const std::string& path, format::toml::Document& doc) const {
    Table& root = doc.root();
    remove_legacy_desktop_reasoning_efforts(doc);
    const CodexRouteTarget target = effective_codex_target(this->target, root);
    auto provider_key = route_target_provider_key(target);

    clear_replaced_settings(*this, doc, provider_key.has_value());
    if (provider_key)
        set_toml_value_keep_decor(root, "model_provider", Value::string(*provider_key));
    else
        root.remove("model_provider");
    TRY_VOID(update_model_providers(path, root, target, provider_key.value_or(""), known_routes));
    TRY_VOID(write_carried_settings(*this, path, root));
    set_managed_catalog_reference(*this, path, doc);
    return check_active_profile_route(root, provider_key);
}

} // namespace quvix::clients::codex
