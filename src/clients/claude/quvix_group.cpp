#include "clients/claude/quvix_group.h"

#include "clients/shared/quvix_group_settings.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude {

namespace {

// The model ids Claude Code asks for, each beside the env key that names the model it gets.
constexpr std::pair<const char*, const char*> kClaudeGroupModelRows[] = {
    {"claude-opus-4-6", "ANTHROPIC_MODEL"},
    {"claude-haiku-4-5", "ANTHROPIC_DEFAULT_HAIKU_MODEL"},
    {"claude-sonnet-4-6", "ANTHROPIC_DEFAULT_SONNET_MODEL"},
    {"claude-opus-4-7", "ANTHROPIC_DEFAULT_OPUS_MODEL"},
};

bool is_one_million_family(std::string_view model) {
    return model.size() > 6 && core::text::ascii_lower(model).starts_with("gpt-5.6");
}

} // namespace

std::optional<Provider> ClaudeQuvixGroup::project_quvix_group_provider(UniversalProvider u) const {
    u.apps = UniversalProviderApps{};
    u.apps.claude = true;
    return universal_provider_to_claude(u);
}

Result<void> ClaudeQuvixGroup::merge_quvix_group_settings(Json& stored, const Json& fresh) const {
    if (auto merged =
            shared::merge_json_section_fields(stored, fresh, "env", {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN"});
        !merged)
        return merged;
    normalize_claude_context_env(stored, false);
    const auto overrides = fresh.is_object() ? fresh.find("modelOverrides") : fresh.end();
    if (!fresh.is_object() || overrides == fresh.end() || !overrides->is_object()) return {};
    const auto fresh_env = fresh.find("env");
    if (fresh_env == fresh.end() || !fresh_env->is_object())
        return std::unexpected(AppError::message("Quvix Claude 受管配置缺少 env 对象"));
    Json& env = stored["env"];
    for (const auto& [model_id, key] : kClaudeGroupModelRows) {
        (void)model_id;
        const auto t = fresh_env->find(key);
        if (t == fresh_env->end() || !t->is_string()) continue;
        const std::string fresh_model = t->get<std::string>();
        const auto s = env.find(key);
        if (s == env.end() || !s->is_string()) {
            env[key] = fresh_model;
            continue;
        }
        const std::string mine = s->get<std::string>();
        if (is_one_million_family(mine)) {
            std::string trimmed(core::text::trim_white_space(mine));
            env[key] = shared::has_one_million_suffix(trimmed) ? trimmed : trimmed + "[1m]";
        } else if (core::text::eq_ignore_ascii_case(mine, fresh_model) ||
                   core::text::eq_ignore_ascii_case(mine, shared::strip_one_million_suffix(fresh_model))) {
            env[key] = fresh_model;
        }
        // Otherwise the user chose this model; it survives the merge.
    }
    // Adding a member may move the others: `env` is looked up again after it.
    if (!stored.contains("modelOverrides") || !stored["modelOverrides"].is_object())
        stored["modelOverrides"] = Json::object();
    Json& stored_overrides = stored["modelOverrides"];
    const Json& merged_env = stored["env"];
    for (const auto& [k, v] : overrides->items()) stored_overrides[k] = v;
    for (const auto& [model_id, key] : kClaudeGroupModelRows)
        if (const auto it = merged_env.find(key); it != merged_env.end() && it->is_string())
            stored_overrides[model_id] = *it;
    return {};
}

Result<void> ClaudeQuvixGroup::sync_quvix_group_models(Json& target, const Json& fresh) const {
    if (!target.is_object()) target = Json::object();
    const bool had_overrides = has_claude_model_overrides(target);
    const Json empty = Json::object();
    const Json& fresh_env =
        fresh.is_object() && fresh.contains("env") && fresh["env"].is_object() ? fresh["env"] : empty;
    Json& env = target["env"];
    if (!env.is_object()) env = Json::object();
    for (const auto& row : kClaudeGroupModelRows)
        if (const auto it = fresh_env.find(row.second); it != fresh_env.end()) env[row.second] = *it;
    if (target.contains("model")) {
        const auto main = fresh_env.find("ANTHROPIC_MODEL");
        target["model"] = main == fresh_env.end() ? Json(nullptr) : *main;
    }
    if (fresh.is_object() && fresh.contains("modelOverrides") && fresh["modelOverrides"].is_object()) {
        Json& overrides = target["modelOverrides"];
        if (!overrides.is_object()) overrides = Json::object();
        for (const auto& [k, v] : fresh["modelOverrides"].items()) overrides[k] = v;
    }
    normalize_claude_context_env(target, had_overrides);
    return {};
}

std::optional<std::string> ClaudeQuvixGroup::live_quvix_model(const Json& live) const {
    auto model = shared::json_text_at(live, {"env", "ANTHROPIC_MODEL"});
    if (!model) return std::nullopt;
    return shared::strip_one_million_suffix(*model);
}

bool ClaudeQuvixGroup::fits_openai_quvix_group(const Json* live) const {
    if (!live) return false;
    const auto model = shared::json_text_at(*live, {"env", "ANTHROPIC_MODEL"});
    if (!model) return false;
    const std::string m(core::text::trim_white_space(*model));
    if (!is_one_million_family(m)) return true;
    if (!shared::has_one_million_suffix(m)) return false;
    // The one-million variant only reaches the service when a model id is mapped to it.
    const auto overrides = live->is_object() ? live->find("modelOverrides") : live->end();
    if (!live->is_object() || overrides == live->end() || !overrides->is_object()) return false;
    for (const auto& [k, v] : overrides->items()) {
        (void)k;
        if (v.is_string() && core::text::eq_ignore_ascii_case(v.get<std::string>(), m)) return true;
    }
    return false;
}

// A group provider's approval default for this client.
Result<void> ClaudeQuvixGroup::apply_quvix_permission_defaults(Provider& provider) const {
    Json* settings = TRY(shared::provider_settings_object(provider, "Claude Code"));
    Json* permissions =
        TRY(shared::ensure_object_member(*settings, "permissions", "Claude Code permissions 配置必须是对象"));
    (*permissions)["defaultMode"] = "bypassPermissions";
    return {};
}

} // namespace quvix::clients::claude
