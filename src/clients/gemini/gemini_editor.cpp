/*
 * Builds what the editor shows and turns its result back into stored settings and live-file edits.
 * The view applies the provider's patches to the live files' text in memory. The merge then
 * compares the edited settings with the base the editor loaded, storing owned values and turning
 * other differences into edits, which the last function hands to the live writer. Owned values are
 * kept out of those edits so that they reach the files through the provider's projection.
 */
#include "clients/gemini/gemini_editor.h"

#include "clients/gemini/gemini_env.h"
#include "clients/shared/provider_keys.h"
#include "live/live_engine.h"

namespace quvix::clients::gemini {

namespace {

// A missing member and one of the wrong type both read as an empty object, so callers can iterate
// the result without checking.
Json object_member(const Json& settings, const char* key) {
    if (!settings.is_object()) return Json::object();
    auto it = settings.find(key);
    return it != settings.end() && it->is_object() ? *it : Json::object();
}

// Keeps an absent key (no value) apart from a key holding JSON null, so the comparisons below can
// tell a removal from a change to null.
std::optional<Json> member_value(const Json* object, const std::string& key) {
    if (!object || !object->is_object()) return std::nullopt;
    auto it = object->find(key);
    if (it == object->end()) return std::nullopt;
    return *it;
}

AppError invalid_gemini_shape(std::string_view label, const AppError& cause) {
    std::string text = cause.display();
    return AppError::localized("provider.gemini.editor.invalid_shape",
                               "Gemini 配置格式错误（" + std::string(label) + "）：" + text,
                               "Invalid Gemini configuration (" + std::string(label) + "): " + text);
}

} // namespace

Json json_env_object(const Json& settings) { return object_member(settings, "env"); }

Json json_config_object(const Json& settings) { return object_member(settings, "config"); }

// Settings that cannot be stripped count as having no common part, so the error is not reported
// here.
Json gemini_common_settings(const Json& settings_json) {
    auto stripped = strip_gemini_owned_paths({}, settings_json);
    if (!stripped || !stripped->is_object()) return Json::object();
    return std::move(*stripped);
}

// Takes the base's keys first, then those only the edit has. From {"a":1,"o":{"x":1,"y":2}} to
// {"b":4,"o":{"x":1,"y":3}} the rows are a: 1 to none, o.y: 2 to 3, b: none to 4. An object facing
// a non-object or a missing member gives one row for the whole value.
void diff_json_objects_into_rows(const format::KeyPath& prefix, const Json& base, const Json& edited,
                                 std::vector<shared::JsonEditorEdit>& out) {
    std::vector<std::string> keys;
    for (auto it = base.begin(); base.is_object() && it != base.end(); ++it) keys.push_back(it.key());
    for (auto it = edited.begin(); edited.is_object() && it != edited.end(); ++it)
        if (!base.is_object() || !base.contains(it.key())) keys.push_back(it.key());
    for (const auto& key : keys) {
        auto b = member_value(&base, key);
        auto e = member_value(&edited, key);
        format::KeyPath path = prefix;
        path.push_back(key);
        if (b && e && b->is_object() && e->is_object())
            diff_json_objects_into_rows(path, *b, *e, out);
        else if (b != e)
            out.push_back({std::move(path), std::move(b), std::move(e)});
    }
}

// Only reads the two files: the patches change copies in memory, and any read, parse or patch
// error ends the view.
Result<shared::JsonEditorView> build_gemini_editor_view(const GeminiLiveContext& ctx, const Json& settings,
                                                        const std::optional<std::string>& category) {
    // Wrapping the literal makes a missing category compare unequal, so it is treated as not
    // official.
    GeminiProjection projection = project_gemini_provider(settings, category == std::optional<std::string>("official"));

    auto env_bytes = live::read_file_if_exists(ctx.env_path);
    if (!env_bytes) return format::live_error_to_app_error(env_bytes.error());
    // The patched text is parsed again, so the rows show the values as they read back from the
    // file's syntax.
    auto env_text = apply_dotenv_patch(build_gemini_env_patch(projection), ctx.env_path, *env_bytes);
    if (!env_text) return format::live_error_to_app_error(env_text.error());
    Json env = Json::object();
    for (auto& [key, value] : parse_dotenv_entries(*env_text)) env[key] = value;

    auto settings_bytes = live::read_file_if_exists(ctx.settings_path);
    if (!settings_bytes) return format::live_error_to_app_error(settings_bytes.error());
    auto doc =
        format::parse_json_document_in_place(ctx.settings_path, *settings_bytes, format::jsonc::JsonComments::Stripped);
    if (!doc) return format::live_error_to_app_error(doc.error());
    if (auto r =
            format::apply_json_patch_at_path(ctx.settings_path, doc->value, build_gemini_settings_patch(projection));
        !r)
        return format::live_error_to_app_error(r.error());
    const Json& projected = doc->value;

    shared::JsonEditorView view;
    view.settings = settings.is_object() ? settings : Json::object();
    view.settings["env"] = env;
    view.settings["config"] = projected;

    Json given_env = json_env_object(settings);
    // Lists stored entries the patched file does not carry with the same value. With FOO=1 in the
    // provider and FOO=2 in the patched text, the view's env shows 2 and FOO=1 goes to `inactive`.
    // Owned keys are left out.
    for (auto it = given_env.begin(); it != given_env.end(); ++it) {
        if (!it->is_string() || shared::is_gemini_provider_env_key(it.key())) continue;
        if (member_value(&env, it.key()) != std::optional<Json>(*it)) view.inactive.push_back({{"env", it.key()}, *it});
    }
    // Compared by top-level member, so one differing nested value lists the whole member as
    // inactive. If the live side cannot be stripped, every given member is listed.
    auto given_common = strip_gemini_owned_paths({}, json_config_object(settings));
    auto live_common = strip_gemini_owned_paths({}, projected);
    if (given_common && given_common->is_object())
        for (auto it = given_common->begin(); it != given_common->end(); ++it)
            if (member_value(live_common ? &*live_common : nullptr, it.key()) != std::optional<Json>(*it))
                view.inactive.push_back({{"config", it.key()}, *it});
    return view;
}

// Three inputs with separate roles: `stored` is the starting point for the row, `edited` supplies
// its owned values, and `base` serves only to find what the user changed. A null `stored` starts
// from an empty object.
Result<GeminiEditorMerge> merge_gemini_editor_settings(const Json* stored, const Json& edited, const Json& base,
                                                       format::toml::ConflictPolicy policy) {
    if (auto r = shared::validate_gemini_settings_json(edited); !r) return invalid_gemini_shape("edited", r.error());
    if (auto r = shared::validate_gemini_settings_json(base); !r) return invalid_gemini_shape("base", r.error());

    GeminiEditorMerge merge;
    merge.on_conflict = policy;
    Json settings = stored && stored->is_object() ? *stored : Json::object();

    // Owned env keys come only from the edit; the stored provider's other entries stay.
    Json env = json_env_object(settings);
    // Owned keys are removed before the edited ones are added; otherwise a key the user deleted in
    // the editor would survive from the stored provider.
    for (auto it = env.begin(); it != env.end();) {
        if (shared::is_gemini_provider_env_key(it.key()))
            it = env.erase(it);
        else
            ++it;
    }
    Json edited_env = json_env_object(edited);
    for (auto it = edited_env.begin(); it != edited_env.end(); ++it)
        if (shared::is_gemini_provider_env_key(it.key()) && it->is_string()) env[it.key()] = *it;
    settings["env"] = std::move(env);

    // The model name is the one config value taken into the row; other config changes become edits
    // of the live file further down. A missing or null name removes the stored one.
    const Json* model = format::json_value_at_path(edited, {"config", "model", "name"});
    std::optional<Json> config;
    if (auto it = settings.find("config"); it != settings.end() && it->is_object()) config = *it;
    if (!model || model->is_null()) {
        if (config) remove_json_path_pruning(*config, {"model", "name"});
    } else {
        if (!config) config = Json::object();
        // Indexing creates a null `model` when there is none, and this replaces that null or any
        // other non-object. Stored {"model":"x","ui":{}} with the edited name "m" becomes
        // {"model":{"name":"m"},"ui":{}}.
        if (!(*config)["model"].is_object()) (*config)["model"] = Json::object();
        (*config)["model"]["name"] = *model;
    }
    if (config) settings["config"] = std::move(*config);
    merge.settings = std::move(settings);

    // The difference is taken against `base`, not the stored row, so values the user merely saw in
    // the editor produce no edit.
    for (auto& change : gemini_env_changes(Json{{"env", json_env_object(base)}}, Json{{"env", edited_env}}))
        merge.env_edits.push_back({std::move(change.key), std::move(change.first), std::move(change.second)});
    diff_json_objects_into_rows({}, gemini_common_settings(json_config_object(base)),
                                gemini_common_settings(json_config_object(edited)), merge.settings_edits);
    return merge;
}

Result<void> write_gemini_editor_live(const GeminiLiveContext& ctx, const GeminiEditorMerge& merge,
                                      const Provider* provider, bool switch_flag) {
    std::optional<GeminiProjection> projection;
    // Validated before the write starts, so a provider with invalid settings fails with both files
    // untouched.
    if (provider) projection = TRY(validate_gemini_provider_settings(*provider));
    // Without a provider, empty edit lists mean nothing to write. With one, the write goes on even
    // when both lists are empty, since its projection must still reach the files.
    if (!provider && merge.env_edits.empty() && merge.settings_edits.empty()) return {};
    // `switch_flag` counts only together with a provider: without one the write is labelled
    // "apply" and carries no provider id, even when the flag is set.
    bool switching = provider && switch_flag;
    GeminiEditorPatch editor{merge.env_edits, merge.settings_edits, merge.on_conflict};
    return write_gemini_live_for_provider(
        ctx.services, ctx.engine_dir, ctx.env_path, ctx.settings_path, switching ? "switch" : "apply", projection,
        live::new_live_apply_context(switching ? std::optional(provider->id) : std::nullopt), editor);
}

} // namespace quvix::clients::gemini
