#include "clients/claude/claude_projection.h"

#include <cmath>

#include "clients/claude/accounts/account_dirs.h"
#include "clients/claude/accounts/shared_layer.h"
#include "clients/claude/paths.h"
#include "clients/shared/provider_keys.h"
#include "config/paths.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "live/live_engine.h"

namespace quvix::clients::claude {

namespace {

struct ContextPreset {
    const char* key;
    std::vector<std::uint64_t> values;
};

const std::vector<ContextPreset>& context_presets() {
    static const std::vector<ContextPreset> presets = {
        {"CLAUDE_CODE_MAX_CONTEXT_TOKENS", {262144, 372000, 983616}},
        {"CLAUDE_CODE_AUTO_COMPACT_WINDOW", {262144, 372000, 1000000}},
        {"CLAUDE_CODE_MAX_OUTPUT_TOKENS", {131072}},
    };
    return presets;
}

struct Role {
    const char* value;
    const char* display;
    const char* model_key;
    const char* name_key;
    const char* description_key;
};

constexpr Role kRoles[] = {
    {"opus", "Opus", "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME",
     "ANTHROPIC_DEFAULT_OPUS_MODEL_DESCRIPTION"},
    {"fable", "Fable", "ANTHROPIC_DEFAULT_FABLE_MODEL", "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME",
     "ANTHROPIC_DEFAULT_FABLE_MODEL_DESCRIPTION"},
    {"sonnet", "Sonnet", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME",
     "ANTHROPIC_DEFAULT_SONNET_MODEL_DESCRIPTION"},
    {"haiku", "Haiku", "ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME",
     "ANTHROPIC_DEFAULT_HAIKU_MODEL_DESCRIPTION"},
};

} // namespace

bool json_value_is_truthy(const Json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
    if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
    if (value->is_number_float()) return value->get<double>() != 0.0;
    if (value->is_string()) {
        std::string s = core::text::ascii_lower(core::text::trim_white_space(value->get<std::string>()));
        return s == "1" || s == "on" || s == "yes" || s == "true";
    }
    return false;
}

ClaudeSettingsSplit split_claude_settings(const Json& settings) {
    ClaudeSettingsSplit split;
    if (!settings.is_object()) return split;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        if (shared::is_claude_provider_settings_key(it.key())) split.provider_settings[it.key()] = it.value();
    auto env = settings.find("env");
    if (env != settings.end() && env->is_object()) {
        for (auto it = env->begin(); it != env->end(); ++it) {
            if (shared::is_claude_provider_env_key(it.key()))
                split.provider_env[it.key()] = it.value();
            else if (shared::is_claude_model_behaviour_env_key(it.key()))
                split.behaviour_env[it.key()] = it.value();
        }
    }
    // A Bedrock provider's key travels as AWS_BEARER_TOKEN_BEDROCK, never as a top-level apiKey.
    auto bedrock = split.provider_env.find("CLAUDE_CODE_USE_BEDROCK");
    const Json* flag = bedrock == split.provider_env.end() ? nullptr : &*bedrock;
    if (json_value_is_truthy(flag) && split.provider_settings.contains("apiKey")) {
        Json key = split.provider_settings["apiKey"];
        split.provider_settings.erase("apiKey");
        if (!split.provider_env.contains("AWS_BEARER_TOKEN_BEDROCK"))
            split.provider_env["AWS_BEARER_TOKEN_BEDROCK"] = key;
    }
    return split;
}

std::vector<std::pair<format::KeyPath, Json>> claude_projection_sets(const ClaudeSettingsSplit& split) {
    std::vector<std::pair<format::KeyPath, Json>> sets;
    for (auto it = split.provider_settings.begin(); it != split.provider_settings.end(); ++it)
        sets.push_back({{it.key()}, it.value()});
    for (const Json* env : {&split.provider_env, &split.behaviour_env})
        for (auto it = env->begin(); it != env->end(); ++it) sets.push_back({{"env", it.key()}, it.value()});
    return sets;
}

format::JsonPatch build_claude_projection_patch(const ClaudeSettingsSplit* previous, const ClaudeSettingsSplit& next) {
    format::JsonPatch patch;
    patch.remove_matching.push_back(
        {{}, [](std::string_view k) { return shared::is_claude_provider_settings_key(k); }});
    patch.remove_matching.push_back(
        {{"env"}, [](std::string_view k) { return shared::is_claude_provider_env_key(k); }});
    patch.set = claude_projection_sets(next);
    if (previous)
        for (auto it = previous->behaviour_env.begin(); it != previous->behaviour_env.end(); ++it)
            patch.remove_if_equal.push_back({{"env", it.key()}, {it.value()}});
    for (const auto& preset : context_presets()) {
        std::vector<Json> values;
        for (auto v : preset.values) {
            values.push_back(Json(v));
            values.push_back(Json(std::to_string(v)));
        }
        patch.remove_if_equal.push_back({{"env", preset.key}, std::move(values)});
    }
    return patch;
}

void add_claude_config_dir_rule(format::JsonPatch& patch, const std::filesystem::path& app_data_dir) {
    patch.remove_if.push_back({{"env", "CLAUDE_CONFIG_DIR"}, [app_data_dir](const Json& value) {
                                   return value.is_string() && accounts::is_claude_account_config_dir(
                                                                   app_data_dir, value.get<std::string>());
                               }});
}

format::LiveResult<format::JsonDocument> project_claude_settings_document(const std::string& path,
                                                                          format::JsonDocument document,
                                                                          const ClaudeSettingsSplit* previous,
                                                                          const ClaudeSettingsSplit& next) {
    auto patch = build_claude_projection_patch(previous, next);
    auto r = format::apply_json_patch_at_path(path, document.value, patch);
    if (!r) return std::unexpected(std::move(r).error());
    return document;
}

format::LiveTransform claude_settings_transform(format::JsonPatch patch) {
    return [patch = std::move(patch)](
               const std::string& path,
               const std::optional<format::Bytes>& current) -> format::LiveResult<std::optional<format::Bytes>> {
        // Edited in place: only the members the patch changes are spelt anew.
        auto doc = format::parse_json_document_in_place(path, current, format::jsonc::JsonComments::None);
        if (!doc) return std::unexpected(std::move(doc).error());
        auto r = format::apply_json_patch_at_path(path, doc->value, patch);
        if (!r) return std::unexpected(std::move(r).error());
        auto bytes = format::render_json_document(path, *doc);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        return std::optional<format::Bytes>(std::move(*bytes));
    };
}

namespace {

// Runs one Claude write: the swap before the lock, the operation under it, the swap's settle
// after it (also when the operation could not begin).
Result<void> run_claude_write(const ClaudeLiveContext& ctx, const Provider* provider,
                              const std::optional<std::string>& provider_id, format::LiveTransform transform) {
    std::optional<ClaudeOfficialSwitch> swap;
    if (provider && ctx.login.before) swap = TRY(ctx.login.before(*provider));
    auto result = [&]() -> Result<void> {
        auto operation = TRY(live::begin_live_operation(ctx.services, ctx.engine_dir, "claude"));
        std::vector<live::LiveFileSpec> files{{ctx.settings_path, true, std::move(transform)}};
        TRY(live::run_live_operation(operation.dir(), operation.key(), provider_id ? "switch" : "apply", files,
                                     live::new_live_apply_context(provider_id),
                                     live::standard_commit(ctx.services, ctx.engine_dir, "claude")));
        return {};
    }(); // the target lock is released here, before the settle
    if (ctx.login.after) ctx.login.after(swap, result.has_value());
    return result;
}

} // namespace

std::optional<std::string> claude_official_bound_account(const Provider& provider) {
    if (provider.category != std::optional<std::string>("official") || !provider.meta) return std::nullopt;
    auto id = provider.meta->managed_account_id("claude_official");
    if (!id) return std::nullopt;
    std::string trimmed(core::text::trim_ascii(*id));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

ClaudeLiveContext claude_live_context(live::LiveCommitServices services) {
    ClaudeLiveContext ctx;
    ctx.services = std::move(services);
    ctx.engine_dir = live::quvix_data_dir();
    ctx.app_data_dir = config::resolve_app_config_dir();
    ctx.settings_path = core::text::path_to_utf8(claude::resolve_claude_settings_path());
    ctx.sync_shared_layers = [](const std::filesystem::path& data_dir) {
        ::quvix::clients::claude::accounts::sync_claude_account_shared_layers(data_dir);
    };
    return ctx;
}

Result<void> apply_claude_provider_live(const ClaudeLiveContext& ctx, const Provider* previous,
                                        const Provider& provider, const std::optional<std::string>& provider_id) {
    std::optional<ClaudeSettingsSplit> previous_split;
    if (previous) previous_split = split_claude_settings(previous->settingsConfig);
    format::JsonPatch patch = build_claude_projection_patch(previous_split ? &*previous_split : nullptr,
                                                            split_claude_settings(provider.settingsConfig));
    add_claude_config_dir_rule(patch, ctx.app_data_dir);
    return run_claude_write(ctx, &provider, provider_id, claude_settings_transform(std::move(patch)));
}

Result<void> write_claude_live_for_provider_op(const ClaudeLiveContext& ctx, const Provider* provider,
                                               const ClaudeWriteRequest& request) {
    return run_claude_write(ctx, provider, request.provider_id, shared::apply_json_live_patch(request.data));
}

std::optional<std::string> trimmed_string_field(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string t(core::text::trim_white_space(it->get<std::string>()));
    if (t.empty()) return std::nullopt;
    return t;
}

bool has_claude_1m_suffix(std::string_view model_id) {
    return core::text::ascii_lower(core::text::trim_white_space(model_id)).ends_with("[1m]");
}

std::string strip_claude_1m_suffix(std::string_view model_id) {
    std::string trimmed(core::text::trim_white_space(model_id));
    if (!has_claude_1m_suffix(trimmed)) return trimmed;
    return std::string(core::text::trim_white_space(std::string_view(trimmed).substr(0, trimmed.size() - 4)));
}

Json build_claude_model_picker(const Json& env, std::string_view source_label) {
    Json options = Json::array();
    for (const Role& role : kRoles) {
        auto model = trimmed_string_field(env, role.model_key);
        if (!model) continue;
        std::string bare = strip_claude_1m_suffix(*model);
        std::string display = trimmed_string_field(env, role.name_key).value_or(bare.empty() ? *model : bare);
        Json option = Json::object();
        option["model"] = role.value;
        option["label"] = std::string(role.display) + " · " + display;
        auto description = trimmed_string_field(env, role.description_key);
        option["description"] = description.value_or(std::string(source_label) + " · " + bare +
                                                     (has_claude_1m_suffix(*model) ? " · 1M" : ""));
        options.push_back(std::move(option));
    }
    Json picker = Json::object();
    picker["replaceBuiltInOptions"] = !options.empty();
    picker["options"] = std::move(options);
    return picker;
}

} // namespace quvix::clients::claude
