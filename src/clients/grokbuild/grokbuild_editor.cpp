/*
 * Merges a provider's settings with the live configuration for the editor, in both directions. For
 * display, the provider is projected onto a parsed copy of the live file. On saving, managed
 * fields are projected onto the stored text, while changes to all other entries become a list of
 * edits for the live file. Both ways rest on one split: models.default and the protected model
 * tables are managed, everything else is unmanaged. The merge must come before the live write,
 * which consumes its edits.
 */
#include "clients/grokbuild/grokbuild_editor.h"

#include <algorithm>

#include "clients/shared/toml_strings.h"
#include "live/live_engine.h"

namespace quvix::clients::grokbuild {

using format::toml::Entry;
using format::toml::Item;
using format::toml::Table;

namespace {

constexpr const char* kInvalidGrokTomlKey = "provider.grokbuild.editor.invalid_toml";
constexpr const char* kAppLabel = "Grok Build";

// The source word says which of the three texts, edited, base or stored, an error is about.
Result<format::toml::Document> parse_source(const Json& settings, const char* source) {
    return format::toml::parse_editor_toml(format::toml::provider_config_text(settings), kInvalidGrokTomlKey, kAppLabel,
                                           source);
}

// Changes the error type of the live layer into the application's, so such calls can be used with
// TRY in functions that return Result. The value is moved out.
template <class T> Result<T> from_live(format::LiveResult<T> r) {
    if (!r) return format::live_error_to_app_error(r.error());
    return std::move(*r);
}

Result<void> from_live(format::LiveResult<void> r) {
    if (!r) return format::live_error_to_app_error(r.error());
    return {};
}

// The model name the parser settles on; none for the official provider or refused settings.
std::optional<std::string> validated_name(const Json& settings, bool official) {
    // A parse error is dropped on purpose: callers want a name if there is one and handle its
    // absence.
    auto parsed = parse_grokbuild_provider_config(settings, official);
    if (!parsed || parsed->official) return std::nullopt;
    return parsed->name;
}

// Keeps the order of the arguments and skips empty ones. It takes pointers to the callers' locals
// but copies the names, so the result outlives them.
std::vector<std::string> present(std::initializer_list<const std::optional<std::string>*> names) {
    std::vector<std::string> out;
    for (const auto* name : names)
        if (*name) out.push_back(**name);
    return out;
}

} // namespace

// Flattens the document to at most two key levels; deeper content travels whole inside its item.
// With "a" protected, a text holding theme, models.default, models.extra, [model.a] and [model.b]
// gives the paths theme, models.extra and model.b. An empty table leaves no entry.
std::vector<format::toml::UnmanagedEntry>
collect_grokbuild_unmanaged_entries(const format::toml::Document& document,
                                    const std::vector<std::string>& protected_names) {
    auto is_protected = [&](const std::string& name) {
        return std::find(protected_names.begin(), protected_names.end(), name) != protected_names.end();
    };
    std::vector<format::toml::UnmanagedEntry> out;
    for (const Entry& root_entry : document.root().entries) {
        const Table* table = root_entry.item.table_like();
        if (!table) {
            out.push_back(format::toml::UnmanagedEntry{{root_entry.key}, root_entry.item});
            continue;
        }
        for (const Entry& e : table->entries) {
            // Skipped because the projection manages these tables; listing them would make a
            // change of the managed fields look like an edit of the user's own entries.
            if (root_entry.key == "model" && is_protected(e.key)) continue;
            if (root_entry.key == "models" && e.key == "default") continue;
            out.push_back(format::toml::UnmanagedEntry{{root_entry.key, e.key}, e.item});
        }
    }
    return out;
}

// Prefers the name the parser accepts. When the parser refuses the settings, perhaps because the
// model is only half filled in, it reads models.default directly so that the table can still be
// recognised as managed.
std::optional<std::string> grokbuild_editor_default_model(const Json& settings) {
    if (auto name = validated_name(settings, false)) return name;
    auto doc = format::toml::Document::parse(format::toml::provider_config_text(settings), nullptr);
    if (!doc) return std::nullopt;
    const Item* models = doc->root().get("models");
    const Table* table = models ? models->table_like() : nullptr;
    const Item* value = table ? table->get("default") : nullptr;
    // An entry such as [models.default] is a table and not a value, so it names no model.
    if (!value || !value->is_value()) return std::nullopt;
    return value->value->as_string();
}

std::vector<format::toml::InactiveEntry> grokbuild_inactive_entries(const std::string& config_text,
                                                                    const format::toml::Document& live,
                                                                    const std::optional<std::string>& first_name,
                                                                    const std::optional<std::string>& second_name) {
    auto doc = format::toml::Document::parse(config_text, nullptr);
    // A text that cannot be parsed has no entries to compare, so the list is empty and the view is
    // still shown.
    if (!doc) return {};
    return format::toml::inactive_entries(
        collect_grokbuild_unmanaged_entries(*doc, present({&first_name, &second_name})), live);
}

// Computes what the live file would look like with this provider. The projection changes the
// parsed document in memory, and the render of it becomes the view's config; this function does
// not write it back.
Result<format::toml::ProviderEditorView> build_grokbuild_editor_view(const GrokBuildEditorEnv& env,
                                                                     const Json& settings,
                                                                     const std::optional<std::string>& category) {
    // An absent category compares unequal, so it is treated as not official.
    const bool official = category == std::optional<std::string>("official");
    auto parsed = parse_grokbuild_provider_config(settings, official);
    // Settings the projection cannot use are shown as they are; the editor lets the user
    // repair them instead of failing to open.
    if (!parsed) return format::toml::ProviderEditorView{settings, {}};

    auto bytes = TRY(from_live(live::read_file_if_exists(env.config_path)));
    auto live = TRY(from_live(format::parse_toml_document(env.config_path, bytes)));
    std::optional<GrokBuildProviderRef> current;
    if (auto provider = TRY(env.current_provider())) current = grokbuild_provider_ref(*provider);
    // The model tables of the provider now in place go to the projection with the new provider, so
    // it can tell them from tables the user added.
    auto owned = TRY(previous_grokbuild_model_tables(env.engine_dir, current));
    TRY_VOID(from_live(project_grokbuild_config(
        new_grokbuild_projection(*parsed, std::move(owned), shared::kBearerPlaceholder), env.config_path, live)));
    std::string rendered = TRY(from_live(format::render_toml_document(env.config_path, live)));

    format::toml::ProviderEditorView view;
    // Members other than config are shown as stored. Settings that are not an object start from an
    // empty one, since the next line needs a member to assign to.
    view.settings = settings.is_object() ? settings : Json::object();
    view.settings["config"] = std::move(rendered);
    std::optional<std::string> validated;
    if (!parsed->official) validated = parsed->name;
    // Compares the provider's original text, not the rendered one, with the document after
    // projection. Both names are left out, so the provider's own model is not listed as an
    // inactive entry.
    view.inactive = grokbuild_inactive_entries(format::toml::provider_config_text(settings), live,
                                               grokbuild_editor_default_model(settings), validated);
    return view;
}

// Takes three texts: base is what the editor opened with, edited is what the user submitted,
// stored is the record in the database. Base against edited gives the live edits; stored receives
// the managed fields.
Result<format::toml::EditorMerge> merge_grokbuild_editor_save(const std::optional<Json>& stored, const Json& edited,
                                                              const format::toml::EditorSave& save, bool official,
                                                              format::toml::ConflictPolicy policy) {
    auto edited_doc = TRY(parse_source(edited, "edited"));
    auto base_doc = TRY(parse_source(save.base, "base"));
    auto parsed = TRY(parse_grokbuild_provider_config(edited, official));
    std::optional<std::string> edited_name;
    if (!parsed.official) edited_name = parsed.name;
    const std::optional<std::string> base_name = validated_name(save.base, official);
    // One list protects both names on both sides. If the user renames the model from a to b,
    // neither the loss of [model.a] nor the new [model.b] then counts as an unmanaged edit.
    const auto names = present({&edited_name, &base_name});

    auto diff = format::toml::diff_unmanaged_entries(collect_grokbuild_unmanaged_entries(base_doc, names),
                                                     collect_grokbuild_unmanaged_entries(edited_doc, names), policy);

    // The official flag skips the parser, which would refuse settings that are not an object:
    // such settings carry no configuration text to keep and are refused the parser's way.
    if (!edited.is_object())
        return AppError::localized("provider.grokbuild.config.missing", "Grok Build 配置缺少 config 字段",
                                   "Grok Build configuration is missing the config field");
    // Starts from the edited settings, so the user's changes to other members are kept and only
    // config is replaced below.
    Json merged = edited;
    const Json stored_settings = stored ? *stored : Json(nullptr);
    if (official) {
        // An official provider's configuration is the client's own; the editor never
        // replaces it, it only carries the user's edits of the live file.
        merged["config"] = format::toml::provider_config_text(stored_settings);
    } else {
        // The projection goes onto the stored text, not the edited one. Unmanaged entries the user
        // changed thus stay out of the record and reach the live file through the list of edits.
        auto stored_doc = TRY(parse_source(stored_settings, "stored"));
        std::vector<std::string> owned;
        // The old default model is named as owned because the edited provider may use another
        // name, and its table should not be taken for the user's.
        if (auto name = grokbuild_editor_default_model(stored_settings)) owned.push_back(*name);
        TRY_VOID(from_live(
            project_grokbuild_config(new_grokbuild_projection(parsed, std::move(owned), shared::kBearerPlaceholder),
                                     "config.toml", stored_doc)));
        // Rendered from the projected document, so unmanaged entries already in the stored text
        // are carried over.
        merged["config"] = TRY(from_live(format::render_toml_document("config.toml", stored_doc)));
    }
    // The edits and the policy travel with the merged settings, because the live write happens
    // later and has to settle conflicts by the same policy as the diff.
    return format::toml::EditorMerge{std::move(diff.edits), policy, std::move(merged)};
}

// Three cases: not current without edits does nothing, not current with edits patches the live
// file alone, and current writes the provider together with the edits.
Result<void> write_grokbuild_editor_save_live(const GrokBuildEditorEnv& env, const format::toml::EditorMerge& merge,
                                              const std::optional<database::dao::Provider>& stored,
                                              const std::optional<database::dao::Provider>& current, bool added) {
    GrokBuildEditorPatch patch{merge.edits, merge.on_conflict};
    if (!current) {
        if (merge.edits.empty()) return {};
        // No previous provider, no parsed provider and no id in the context: the patch is the
        // whole change, and the current provider stays as it is.
        return write_grokbuild_live_for_provider(env.services, env.engine_dir, env.config_path, "apply", std::nullopt,
                                                 std::nullopt, live::new_live_apply_context(std::nullopt), patch);
    }
    const GrokBuildProviderRef ref = grokbuild_provider_ref(*current);
    // Parsed before the write begins, so settings the parser refuses end here with the live file
    // unchanged.
    auto parsed = TRY(parse_grokbuild_provider_config(ref.settings, ref.official));
    // The record as it was before this save, which lets the writer relate the live file to what
    // the provider held earlier. A new provider has none.
    std::optional<GrokBuildProviderRef> previous;
    if (stored) previous = grokbuild_provider_ref(*stored);
    // A provider just added becomes current through this write's commit; an update of the
    // current provider leaves the pointer as it is.
    const char* mode = added ? "switch" : "apply";
    auto context = live::new_live_apply_context(added ? std::optional<std::string>(current->id) : std::nullopt);
    // The managed fields and the user's edits go down in one call, so they belong to the same
    // commit and do not become two separate writes.
    return write_grokbuild_live_for_provider(env.services, env.engine_dir, env.config_path, mode, previous, parsed,
                                             std::move(context), patch);
}

} // namespace quvix::clients::grokbuild
