#include "clients/claude/claude_editor.h"

#include <algorithm>
#include <array>

#include "clients/shared/provider_keys.h"
#include "live/live_engine.h"

namespace quvix::clients::claude {

namespace {

// Provider metadata carried in the settings object, never a common setting.
constexpr std::array<std::string_view, 4> kInternalKeys = {"api_format", "apiFormat", "openrouter_compat_mode",
                                                           "openrouterCompatMode"};

bool is_internal_key(std::string_view key) {
    return std::find(kInternalKeys.begin(), kInternalKeys.end(), key) != kInternalKeys.end();
}

std::optional<Json> member(const Json& object, const std::string& key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return *it;
}

const Json& env_of(const Json& settings) {
    static const Json empty = Json::object();
    if (!settings.is_object()) return empty;
    auto it = settings.find("env");
    return it != settings.end() && it->is_object() ? *it : empty;
}

// Keys of `first`, then those of `second` it lacks, each once.
std::vector<std::string> union_keys(const Json& first, const Json& second) {
    std::vector<std::string> keys;
    if (first.is_object())
        for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    if (second.is_object())
        for (auto it = second.begin(); it != second.end(); ++it)
            if (!first.is_object() || !first.contains(it.key())) keys.push_back(it.key());
    return keys;
}

bool has_valid_shape(const Json& settings) {
    if (!settings.is_object()) return false;
    auto env = settings.find("env");
    return env == settings.end() || env->is_object() || env->is_null();
}

AppError invalid_shape(std::string_view label) {
    return AppError::localized(
        "provider.claude.editor.invalid_shape",
        std::string("Claude 配置必须是 JSON 对象，env 也必须是对象（") + std::string(label) + "）",
        std::string("Claude configuration and its env must be JSON objects (") + std::string(label) + ")");
}

} // namespace

Result<shared::JsonEditorView> build_claude_editor_view(const ClaudeLiveContext& ctx, const Provider* current,
                                                        const Json& settings) {
    const std::string& path = ctx.settings_path;
    auto bytes = live::read_file_if_exists(path);
    if (!bytes) return format::live_error_to_app_error(bytes.error());
    auto doc = format::parse_json_document(path, *bytes);
    if (!doc) return format::live_error_to_app_error(doc.error());
    std::optional<ClaudeSettingsSplit> previous;
    if (current) previous = split_claude_settings(current->settingsConfig);
    auto projected = project_claude_settings_document(path, std::move(*doc), previous ? &*previous : nullptr,
                                                      split_claude_settings(settings));
    if (!projected) return format::live_error_to_app_error(projected.error());

    shared::JsonEditorView view;
    const Json& live = projected->value;
    if (settings.is_object()) {
        for (auto it = settings.begin(); it != settings.end(); ++it) {
            const std::string& key = it.key();
            if (key == "env" || shared::is_claude_provider_settings_key(key) || is_internal_key(key)) continue;
            if (member(live, key) != std::optional<Json>(*it)) view.inactive.push_back({{key}, *it});
        }
        auto env = settings.find("env");
        if (env != settings.end() && env->is_object()) {
            const Json* live_env = format::json_value_at_path(live, {"env"});
            for (auto it = env->begin(); it != env->end(); ++it) {
                const std::string& key = it.key();
                if (shared::is_claude_provider_env_key(key) || shared::is_claude_model_behaviour_env_key(key)) continue;
                auto value = live_env ? member(*live_env, key) : std::nullopt;
                if (value != std::optional<Json>(*it)) view.inactive.push_back({{"env", key}, *it});
            }
        }
    }
    view.settings = live;
    return view;
}

Json rebuild_claude_provider_settings(const Json& stored, ClaudeSettingsSplit split) {
    Json copy = stored.is_object() ? stored : Json::object();
    // A provider that keeps its Bedrock key as `apiKey` goes on keeping it there.
    auto flag = split.provider_env.find("CLAUDE_CODE_USE_BEDROCK");
    if (copy.contains("apiKey") && !env_of(copy).contains("AWS_BEARER_TOKEN_BEDROCK") &&
        json_value_is_truthy(flag == split.provider_env.end() ? nullptr : &*flag) &&
        !split.provider_settings.contains("apiKey") && split.provider_env.contains("AWS_BEARER_TOKEN_BEDROCK")) {
        split.provider_settings["apiKey"] = split.provider_env["AWS_BEARER_TOKEN_BEDROCK"];
        split.provider_env.erase("AWS_BEARER_TOKEN_BEDROCK");
    }
    format::JsonPatch patch;
    patch.remove_matching.push_back(
        {{}, [](std::string_view k) { return shared::is_claude_provider_settings_key(k); }});
    patch.remove_matching.push_back(
        {{"env"}, [](std::string_view k) { return shared::is_claude_provider_env_key(k); }});
    patch.remove_matching.push_back(
        {{"env"}, [](std::string_view k) { return shared::is_claude_model_behaviour_env_key(k); }});
    patch.set = claude_projection_sets(split);
    Json result = copy;
    if (format::apply_json_patch_at_path("provider settings", result, patch)) return result;
    // The stored `env` was not an object: start it afresh.
    copy["env"] = Json::object();
    (void)format::apply_json_patch_at_path("provider settings", copy, patch);
    return copy;
}

Result<ClaudeEditorMerge> merge_claude_editor_settings(const Json* stored_settings, const Json& edited,
                                                       const format::toml::EditorSave& save) {
    if (!has_valid_shape(edited)) return invalid_shape("edited");
    const Json& base = save.base;
    if (!has_valid_shape(base)) return invalid_shape("base");
    const Json stored = stored_settings ? *stored_settings : Json::object();

    const Json& base_env = env_of(base);
    const Json& edited_env = env_of(edited);
    const Json& stored_env = env_of(stored);
    // Behaviour switches the user had in the live file, not in the provider.
    std::vector<std::string> live_behaviour;
    for (auto it = base_env.begin(); it != base_env.end(); ++it)
        if (shared::is_claude_model_behaviour_env_key(it.key()) && !stored_env.contains(it.key()))
            live_behaviour.push_back(it.key());

    ClaudeSettingsSplit split = split_claude_settings(edited);
    std::vector<std::string> deleted;
    for (const auto& key : live_behaviour) {
        // A live switch left alone is not captured into the provider; one the user changed is.
        auto edited_value = member(edited_env, key);
        if (edited_value && edited_value == member(base_env, key)) split.behaviour_env.erase(key);
        if (!edited_env.contains(key)) deleted.push_back(key);
    }

    ClaudeEditorMerge merge;
    merge.settings = rebuild_claude_provider_settings(stored, std::move(split));
    for (const auto& key : union_keys(base, edited)) {
        if (key == "env" || shared::is_claude_provider_settings_key(key) || is_internal_key(key)) continue;
        auto b = member(base, key);
        auto e = member(edited, key);
        if (b != e) merge.edits.push_back({{key}, std::move(b), std::move(e)});
    }
    for (const auto& key : union_keys(base_env, edited_env)) {
        if (shared::is_claude_provider_env_key(key)) continue;
        if (shared::is_claude_model_behaviour_env_key(key) &&
            std::find(deleted.begin(), deleted.end(), key) == deleted.end())
            continue;
        auto b = member(base_env, key);
        auto e = member(edited_env, key);
        if (b != e) merge.edits.push_back({{"env", key}, std::move(b), std::move(e)});
    }
    return merge;
}

Result<void> write_claude_live_for_provider(const ClaudeLiveContext& ctx,
                                            const std::vector<shared::JsonEditorEdit>& edits,
                                            format::toml::ConflictPolicy policy, const ClaudeLiveModeRecord& mode) {
    if (edits.empty() && mode.mode == ClaudeLiveMode::EditsOnly) return {};
    const Provider* provider = mode.mode == ClaudeLiveMode::EditsOnly ? nullptr : mode.provider;
    ClaudeWriteRequest request;
    request.data.edits = edits;
    request.data.on_conflict = policy;
    if (provider) {
        if (mode.mode == ClaudeLiveMode::Switch) request.provider_id = provider->id;
        std::optional<ClaudeSettingsSplit> previous;
        if (mode.stored) previous = split_claude_settings(mode.stored->settingsConfig);
        format::JsonPatch patch = build_claude_projection_patch(previous ? &*previous : nullptr,
                                                                split_claude_settings(provider->settingsConfig));
        add_claude_config_dir_rule(patch, ctx.app_data_dir);
        request.data.projection = std::move(patch);
    }
    TRY_VOID(write_claude_live_for_provider_op(ctx, provider, request));
    if (ctx.sync_shared_layers) ctx.sync_shared_layers(ctx.app_data_dir);
    return {};
}

} // namespace quvix::clients::claude
