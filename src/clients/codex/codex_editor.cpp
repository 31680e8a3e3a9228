#include "clients/codex/codex_editor.h"

#include <algorithm>

#include "app/app_state.h"
#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/codex_projection.h"
#include "core/text/unicode.h"
#include "live/live_engine.h"

namespace quvix::clients::codex {

namespace cc = codex;

namespace {

const char* const kModelOptionKeys[] = {"web_search", "model_context_window", "model_auto_compact_token_limit",
                                        "model_supports_reasoning_summaries", "model_verbosity"};
const std::vector<std::vector<std::string>> kNestedKeys = {{"agents", "default_subagent_model"},
                                                           {"agents", "default_subagent_reasoning_effort"},
                                                           {"memories", "extract_model"},
                                                           {"memories", "consolidation_model"}};
constexpr const char* kInvalidTomlKey = "provider.codex.editor.invalid_toml";
constexpr const char* kFallbackKey = "provider.codex.config.official_auth_fallback";

template <std::size_t N> bool in_key_list(const char* const (&list)[N], std::string_view key) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* k) { return key == k; });
}

bool is_nested_key(std::string_view table, std::string_view key) {
    return std::any_of(kNestedKeys.begin(), kNestedKeys.end(),
                       [&](const auto& path) { return path[0] == table && path[1] == key; });
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

Result<format::toml::Document> parse_settings_toml(const Json& settings, std::string_view label) {
    return format::toml::parse_editor_toml(format::toml::provider_config_text(settings), kInvalidTomlKey, "Codex",
                                           label);
}

Result<format::toml::Document> read_live_config_document() {
    const std::string path = core::text::path_to_utf8(cc::get_codex_config_toml_path());
    auto bytes = live::read_file_if_exists(path);
    if (!bytes) return format::live_error_to_app_error(bytes.error());
    auto document = format::parse_toml_document(path, *bytes);
    if (!document) return format::live_error_to_app_error(document.error());
    return std::move(*document);
}

std::optional<std::string> settings_api_key(const Json& settings) {
    if (!settings.is_object()) return std::nullopt;
    auto auth = settings.find("auth");
    if (auth == settings.end()) return std::nullopt;
    return cc::get_codex_auth_openai_api_key(*auth);
}

bool is_string_equal(const format::toml::Item* item, std::string_view text) {
    return item && item->is_value() && item->value->is_string() && item->value->as_string() == text;
}

// The model option entries of a document, in the order of the option list.
std::vector<format::toml::UnmanagedEntry> model_option_entries(const format::toml::Document& document) {
    std::vector<format::toml::UnmanagedEntry> entries;
    for (const char* key : kModelOptionKeys)
        if (const format::toml::Item* item = document.root().get(key)) entries.push_back({{key}, *item});
    return entries;
}

bool same_entry(const format::toml::UnmanagedEntry& a, const format::toml::UnmanagedEntry& b) {
    return a.path == b.path && format::toml::toml_items_same(&a.item, &b.item);
}

// Under `model_providers`, which is created as an implicit table, the way Codex's own files
// carry their provider sections.
Result<void> store_provider_table(format::toml::Document& document, const std::string& name,
                                  format::toml::Table table) {
    auto providers = format::toml_table_at_path_create("config.toml", document, {"model_providers"});
    if (!providers) return format::live_error_to_app_error(providers.error());
    (*providers)
        ->set(name, (*providers)->is_inline ? format::toml::to_inline_item(format::toml::Item(std::move(table)))
                                            : format::toml::Item(std::move(table)));
    return {};
}

} // namespace

std::vector<format::toml::UnmanagedEntry>
collect_codex_unmanaged_entries(const format::toml::Document& document,
                                const std::vector<std::string>& protected_names) {
    std::vector<format::toml::UnmanagedEntry> entries;
    for (const format::toml::Entry& entry : document.root().entries) {
        const std::string& key = entry.key;
        if (in_key_list(kCodexRouteKeys, key) || in_key_list(kModelOptionKeys, key)) continue;
        const format::toml::Table* table = entry.item.table_like();
        if (key == "model_providers") {
            if (!table) continue;
            for (const format::toml::Entry& provider : table->entries) {
                if (provider.key == kCustomProviderKey || provider.key == kMakerProviderKey ||
                    contains(protected_names, provider.key))
                    continue;
                entries.push_back({{key, provider.key}, provider.item});
            }
            continue;
        }
        if (table) {
            for (const format::toml::Entry& member : table->entries)
                if (!is_nested_key(key, member.key)) entries.push_back({{key, member.key}, member.item});
            continue;
        }
        entries.push_back({{key}, entry.item});
    }
    return entries;
}

std::optional<Json> with_pending_key_placeholder(const Json& settings) {
    if (!settings.is_object()) return std::nullopt;
    Json copy = settings;
    if (!copy.contains("auth")) copy["auth"] = Json::object();
    if (copy["auth"].is_object()) copy["auth"]["OPENAI_API_KEY"] = kPendingKeyPlaceholder;
    return copy;
}

std::optional<std::string> toml_top_level_model_provider(const format::toml::Document& document) {
    const format::toml::Item* item = document.root().get("model_provider");
    if (!item || !item->is_value() || !item->value->is_string()) return std::nullopt;
    return item->value->as_string();
}

Result<EditorOrigin> parse_codex_editor_origin(const Json& settings) {
    EditorOrigin origin;
    origin.document = TRY(parse_settings_toml(settings, "origin"));
    return origin;
}

Result<EditorOrigin> collect_live_user_model_options(const CodexEditorEnv& env) {
    format::toml::Document live = TRY(read_live_config_document());
    auto current = env.current_provider ? TRY(env.current_provider()) : std::optional<Provider>();
    auto projected = codex_provider_projected_options(current);
    EditorOrigin origin;
    for (format::toml::UnmanagedEntry& entry : model_option_entries(live)) {
        auto own = std::find_if(projected.begin(), projected.end(),
                                [&](const auto& option) { return option.first == entry.path[0]; });
        if (own != projected.end()) {
            format::toml::Item item(own->second);
            if (format::toml::toml_items_same(&item, &entry.item)) continue;
        }
        origin.entries.push_back(std::move(entry));
    }
    return origin;
}

Result<format::toml::ProviderEditorView> build_codex_editor_view(const CodexEditorEnv& env, const Json& settings,
                                                                 const std::optional<std::string>& category,
                                                                 const std::optional<ProviderMeta>& meta) {
    if (!env.db) return app::database_not_open();
    format::toml::Document document = TRY(read_live_config_document());
    Provider temporary;
    temporary.settingsConfig = settings;
    temporary.category = category;
    temporary.meta = meta;
    auto current = env.current_provider ? TRY(env.current_provider()) : std::optional<Provider>();

    auto plan = plan_codex_live_write(*env.db, current, temporary, std::nullopt);
    if (!plan && plan.error().kind() == AppError::Kind::Localized && plan.error().key() == kFallbackKey) {
        AppError first = plan.error();
        auto placeholder = with_pending_key_placeholder(settings);
        if (!placeholder) return first;
        Provider retry = temporary;
        retry.settingsConfig = std::move(*placeholder);
        plan = plan_codex_live_write(*env.db, current, retry, std::nullopt);
        if (!plan) return first;
    }
    if (!plan) return plan.error();

    const std::string path = core::text::path_to_utf8(cc::get_codex_config_toml_path());
    if (auto applied = plan->transform(path, document); !applied)
        return format::live_error_to_app_error(applied.error());

    // The key is shown under `auth`, not in the TOML.
    const std::vector<std::string> bearer{"model_providers", kCustomProviderKey, "experimental_bearer_token"};
    const format::toml::Item* token = format::toml::toml_item_at_path(document, bearer);
    auto key = settings_api_key(settings);
    if ((key && is_string_equal(token, *key)) || is_string_equal(token, kPendingKeyPlaceholder))
        format::toml::remove_toml_item_at_path(document, bearer);

    format::toml::ProviderEditorView view;
    view.settings = settings.is_object() ? settings : Json::object();
    auto rendered = format::render_toml_document(path, document);
    if (!rendered) return format::live_error_to_app_error(rendered.error());
    view.settings["config"] = std::move(*rendered);

    if (uses_codex_official_login(temporary) && !provider_codex_oauth_binding(temporary)) {
        // What a switch would leave in auth.json: the card's login, or the one Codex holds.
        std::optional<Json> auth = preview_codex_direct_auth(*plan);
        view.settings["auth"] = auth && auth->is_object() ? *auth : Json::object();
    }
    if (!view.settings.contains("auth")) view.settings["auth"] = Json::object();

    // Entries of the provider's own text that the live file does not hold alike.
    std::string own_text = format::toml::provider_config_text(settings);
    if (format::decode_live_text("config.toml", own_text)) {
        if (auto own = format::toml::Document::parse(own_text, nullptr)) {
            std::vector<std::string> protect;
            if (auto name = toml_top_level_model_provider(*own)) protect.push_back(*name);
            view.inactive = format::toml::inactive_entries(collect_codex_unmanaged_entries(*own, protect), document);
        }
    }
    return view;
}

namespace {

// The page edits `auth` and `config` only: what the user's own files held stays with the
// card, so that it still goes back to them as they were.
Json with_stored_user_files(const std::optional<Json>& stored, const Json& edited_in) {
    Json edited = edited_in;
    if (edited.is_object() && !edited.contains(kCodexUserFilesMember) && stored && stored->is_object())
        if (auto kept = stored->find(kCodexUserFilesMember); kept != stored->end())
            edited[kCodexUserFilesMember] = *kept;
    return edited;
}

// A config whose key is still to be typed projects with a placeholder key, which is then
// left out of the table again.
Result<CodexProjection> project_edited_settings(const Json& edited, bool official, bool account_backed) {
    auto projection = project_codex_provider(edited, official, account_backed);
    if (!projection && projection.error().kind() == AppError::Kind::Localized &&
        projection.error().key() == kFallbackKey) {
        AppError first = projection.error();
        auto placeholder = with_pending_key_placeholder(edited);
        if (!placeholder) return first;
        projection = project_codex_provider(*placeholder, official, account_backed);
        if (!projection) return first;
        if (auto* custom = std::get_if<RouteCustom>(&projection->route)) {
            const format::toml::Item* token = custom->table.get("experimental_bearer_token");
            if (is_string_equal(token, kPendingKeyPlaceholder)) custom->table.remove("experimental_bearer_token");
        }
    }
    return projection;
}

// Model options of the base text that came from the live file rather than the provider.
std::vector<format::toml::UnmanagedEntry> live_model_options(const format::toml::Document& base,
                                                             const EditorOrigin& origin) {
    std::vector<format::toml::UnmanagedEntry> kept_options;
    for (format::toml::UnmanagedEntry& entry : model_option_entries(base)) {
        bool from_live = origin.document
                             ? origin.document->root().get(entry.path[0]) == nullptr
                             : std::any_of(origin.entries.begin(), origin.entries.end(),
                                           [&](const format::toml::UnmanagedEntry& o) { return same_entry(o, entry); });
        if (from_live) kept_options.push_back(std::move(entry));
    }
    return kept_options;
}

// A live option the user left alone is not captured into the provider.
void drop_untouched_live_options(std::vector<std::pair<std::string, format::toml::Value>>& optional_settings,
                                 const std::vector<format::toml::UnmanagedEntry>& kept_options,
                                 const format::toml::Document& edited, const format::toml::Document& base) {
    std::erase_if(optional_settings, [&](const auto& setting) {
        bool kept = std::any_of(kept_options.begin(), kept_options.end(),
                                [&](const format::toml::UnmanagedEntry& o) { return o.path[0] == setting.first; });
        return kept && format::toml::toml_items_same(edited.root().get(setting.first), base.root().get(setting.first));
    });
}

// The stored configuration without what the editor manages.
void remove_editor_managed(format::toml::Document& stored) {
    format::toml::Table& root = stored.root();
    auto own_name = toml_top_level_model_provider(stored);
    for (const char* key : kCodexRouteKeys) root.remove(key);
    for (const char* key : kModelOptionKeys) root.remove(key);
    for (const auto& path : kNestedKeys)
        if (format::toml::Item* parent = root.get(path[0]); parent && parent->table_like())
            parent->table_like()->remove(path[1]);
    if (format::toml::Item* providers = root.get("model_providers"); providers && providers->table_like()) {
        providers->table_like()->remove(kCustomProviderKey);
        if (own_name) providers->table_like()->remove(*own_name);
        if (providers->table_like()->empty()) root.remove("model_providers");
    }
}

// The saved model settings and route into the stored configuration; the key stays under
// `auth`, not in the table.
Result<void> write_saved_route(format::toml::Document& stored, const CodexProjection& projection,
                               const std::vector<std::pair<std::string, format::toml::Value>>& optional_settings,
                               const Json& edited) {
    format::toml::Table& root = stored.root();
    for (const auto& [key, value] : projection.model_settings) root.set(key, format::toml::Item(value));
    for (const auto& [key, value] : optional_settings) root.set(key, format::toml::Item(value));
    for (const auto& [path, value] : projection.nested_settings)
        format::toml::set_toml_item_at_path(stored, path, format::toml::Item(value));

    if (const auto* custom = std::get_if<RouteCustom>(&projection.route)) {
        format::toml::Table table = custom->table;
        auto key = settings_api_key(edited);
        if (key && is_string_equal(table.get("experimental_bearer_token"), *key))
            table.remove("experimental_bearer_token");
        root.set("model_provider", format::toml::Item(format::toml::Value::string(kCustomProviderKey)));
        TRY_VOID(store_provider_table(stored, kCustomProviderKey, std::move(table)));
    } else if (const auto* built_in = std::get_if<RouteBuiltIn>(&projection.route)) {
        root.set("model_provider", format::toml::Item(format::toml::Value::string(built_in->id)));
        if (built_in->table) TRY_VOID(store_provider_table(stored, built_in->id, *built_in->table));
    } else if (const auto* own = std::get_if<RouteUserOwn>(&projection.route)) {
        // The user's own set-up keeps its provider's name.
        root.set("model_provider", format::toml::Item(format::toml::Value::string(own->id)));
        if (auto table = standard_provider_table(own->table)) TRY_VOID(store_provider_table(stored, own->id, *table));
    }
    return {};
}

// An official provider's login changes only when the user changed it in the editor.
void keep_unchanged_official_login(Json& merged, Json& edited, const Json& base, const Json& stored_settings) {
    const Json* edited_auth = edited.is_object() && edited.contains("auth") ? &edited["auth"] : nullptr;
    const Json* base_auth = base.is_object() && base.contains("auth") ? &base["auth"] : nullptr;
    bool unchanged = (!edited_auth && !base_auth) || (edited_auth && base_auth && *edited_auth == *base_auth);
    if (unchanged)
        merged["auth"] =
            stored_settings.is_object() && stored_settings.contains("auth") ? stored_settings["auth"] : Json::object();
}

} // namespace

Result<format::toml::EditorMerge> merge_codex_editor_save(const std::optional<Json>& stored, const Json& edited_in,
                                                          const format::toml::EditorSave& save,
                                                          const EditorOrigin& origin, bool official,
                                                          bool account_backed, format::toml::ConflictPolicy policy) {
    Json edited = with_stored_user_files(stored, edited_in);
    format::toml::Document e = TRY(parse_settings_toml(edited, "edited"));
    format::toml::Document b = TRY(parse_settings_toml(save.base, "base"));
    CodexProjection projection = TRY(project_edited_settings(edited, official, account_backed));

    std::vector<format::toml::UnmanagedEntry> kept_options = live_model_options(b, origin);
    auto optional_settings = projection.optional_settings;
    drop_untouched_live_options(optional_settings, kept_options, e, b);

    std::vector<std::string> protect;
    if (auto name = toml_top_level_model_provider(b)) protect.push_back(*name);
    if (auto name = toml_top_level_model_provider(e)) protect.push_back(*name);
    std::vector<format::toml::UnmanagedEntry> base_entries = collect_codex_unmanaged_entries(b, protect);
    for (const format::toml::UnmanagedEntry& option : kept_options)
        if (!e.root().get(option.path[0])) base_entries.push_back(option); // deleted in the editor

    Json merged = edited;
    // The stored configuration without what the editor manages, then the saved key fields.
    Json stored_settings = stored.value_or(Json::object());
    format::toml::Document s = TRY(parse_settings_toml(stored_settings, "stored"));
    remove_editor_managed(s);
    TRY_VOID(write_saved_route(s, projection, optional_settings, edited));
    if (merged.is_object()) merged["config"] = s.render();
    if (official && merged.is_object()) keep_unchanged_official_login(merged, edited, save.base, stored_settings);

    std::vector<format::toml::UnmanagedEntry> edited_entries = collect_codex_unmanaged_entries(e, protect);
    format::toml::UnmanagedDiff diff = format::toml::diff_unmanaged_entries(base_entries, edited_entries, policy);
    return format::toml::EditorMerge{std::move(diff.edits), policy, std::move(merged)};
}

} // namespace quvix::clients::codex
