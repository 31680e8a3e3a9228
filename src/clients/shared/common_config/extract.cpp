#include "clients/shared/common_config/extract.h"

#include <array>

#include <fmt/format.h>

#include "clients/provider_workflow.h"
#include "clients/registry.h"
#include "clients/shared/common_config/containment.h"
#include "clients/shared/provider_keys.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "database/current_provider.h"
#include "database/dao/providers.h"
#include "format/toml/toml_document.h"
#include "settings/accessors.h"

namespace quvix::clients::shared::common_config {

namespace {

namespace toml = format::toml;

template <std::size_t N> bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    out = core::text::ascii_upper(out);
    return out;
}

std::string pretty_or_empty_object(const Json& value) {
    if (value.is_null() || (value.is_object() && value.empty())) return "{}";
    return to_json_pretty(value);
}

constexpr std::array<std::string_view, 13> kCodexProviderKeys = {"model_provider",
                                                                 "openai_base_url",
                                                                 "model",
                                                                 "review_model",
                                                                 "model_reasoning_effort",
                                                                 "plan_mode_reasoning_effort",
                                                                 "disable_response_storage",
                                                                 "model_catalog_json",
                                                                 "experimental_bearer_token",
                                                                 "base_url",
                                                                 "wire_api",
                                                                 "model_providers",
                                                                 "mcp_servers"};

struct NestedKey {
    std::string_view parent;
    std::string_view child;
};
constexpr std::array<NestedKey, 5> kCodexNestedProviderKeys = {{{"agents", "default_subagent_model"},
                                                                {"agents", "default_subagent_reasoning_effort"},
                                                                {"memories", "extract_model"},
                                                                {"memories", "consolidation_model"},
                                                                {"mcp", "servers"}}};

// One blank line at most between written lines; every line ends in "\n"; the whole text
// trimmed. Removing tables leaves their separating blank lines behind; this folds them.
std::string fold_blank_lines(std::string_view rendered) {
    std::string out;
    bool previous_blank = false;
    std::size_t pos = 0;
    while (pos < rendered.size()) {
        std::size_t end = rendered.find('\n', pos);
        std::string_view line =
            rendered.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? rendered.size() : end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (core::text::is_blank(line)) {
            if (previous_blank) continue;
            out += '\n';
            previous_blank = true;
        } else {
            out.append(line);
            out += '\n';
            previous_blank = false;
        }
    }
    return std::string(core::text::trim_white_space(out));
}

} // namespace

bool is_secret_like_key(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kExact = {"APIKEY",   "API_KEY",     "TOKEN",  "SECRET",
                                                               "PASSWORD", "CREDENTIALS", "HEADERS"};
    static constexpr std::array<std::string_view, 18> kSuffixes = {
        "_KEY",    "_API_KEY",   "_ACCESS_KEY", "_ACCESS_KEY_ID", "_KEY_ID",     "_PRIVATE_KEY",
        "_APIKEY", "_ACCESSKEY", "_SECRETKEY",  "_APITOKEN",      "_AUTH_TOKEN", "_TOKEN",
        "_PAT",    "_PWD",       "_PASS",       "_PASSPHRASE",    "_CREDS",      "_CUSTOM_HEADERS"};
    static constexpr std::array<std::string_view, 8> kInfixes = {
        "SECRET", "PASSWORD", "PASSWD", "CREDENTIAL", "PRIVATE_KEY", "BEARER_TOKEN", "COOKIE", "AUTHORIZATION"};
    const std::string upper = ascii_upper(name);
    if (one_of(kExact, upper)) return true;
    for (auto suffix : kSuffixes)
        if (upper.ends_with(suffix)) return true;
    for (auto infix : kInfixes)
        if (upper.find(infix) != std::string::npos) return true;
    return false;
}

Result<std::string> extract_claude_common_config(const Json& settings) {
    if (!settings.is_object()) return std::string("{}");
    Json kept = Json::object();
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const std::string& key = it.key();
        if (key == "env" && it->is_object()) {
            Json env = Json::object();
            for (auto e = it->begin(); e != it->end(); ++e) {
                const std::string& name = e.key();
                if (shared::is_claude_provider_env_key(name) || name == "CLAUDE_CODE_MAX_CONTEXT_TOKENS" ||
                    name == "CLAUDE_CODE_AUTO_COMPACT_WINDOW" || is_secret_like_key(name))
                    continue;
                env[name] = e.value();
            }
            if (!env.empty()) kept[key] = std::move(env);
            continue;
        }
        if (key != "env" && (shared::is_claude_provider_settings_key(key) || is_secret_like_key(key))) continue;
        kept[key] = it.value();
    }
    return pretty_or_empty_object(kept);
}

Result<std::string> extract_codex_common_config(const Json& settings) {
    if (!settings.is_object()) return std::string();
    auto config = settings.find("config");
    if (config == settings.end() || !config->is_string() || config->get_ref<const std::string&>().empty())
        return std::string();

    toml::TomlSyntaxError error;
    auto parsed = toml::Document::parse(config->get_ref<const std::string&>(), &error);
    if (!parsed)
        return AppError::message(
            fmt::format("TOML parse error: {} at line {}, column {}", error.message, error.line, error.column));
    toml::Table& root = parsed->root();

    for (auto key : kCodexProviderKeys) root.remove(key);
    for (const auto& nested : kCodexNestedProviderKeys) {
        toml::Item* parent = root.get(nested.parent);
        toml::Table* table = parent ? parent->table_like() : nullptr;
        if (!table) continue;
        table->remove(nested.child);
        if (table->empty()) root.remove(nested.parent);
    }
    if (const toml::Item* web_search = root.get("web_search");
        web_search && web_search->is_value() &&
        web_search->value->as_string() == std::optional<std::string>("disabled"))
        root.remove("web_search");

    return fold_blank_lines(parsed->render());
}

Result<std::string> extract_gemini_common_config(const Json& settings) {
    Json kept = Json::object();
    if (settings.is_object()) {
        auto env = settings.find("env");
        if (env != settings.end() && env->is_object()) {
            for (auto it = env->begin(); it != env->end(); ++it) {
                const std::string& name = it.key();
                if (shared::is_gemini_provider_env_key(name) || is_secret_like_key(name) || !it->is_string()) continue;
                std::string_view value = core::text::trim_white_space(it->get_ref<const std::string&>());
                if (value.empty()) continue;
                kept[name] = std::string(value);
            }
        }
    }
    return pretty_or_empty_object(kept);
}

Result<std::string> extract_opencode_common_config(const Json& settings) {
    Json copy = settings;
    if (copy.is_object()) {
        for (const char* section : {"options", "settings"}) {
            auto found = copy.find(section);
            if (found == copy.end() || !found->is_object()) continue;
            swap_remove_json_member(*found, "apiKey");
            swap_remove_json_member(*found, "baseURL");
        }
    }
    return pretty_or_empty_object(copy);
}

Result<std::string> extract_openclaw_common_config(const Json& settings) {
    Json copy = settings;
    if (copy.is_object()) {
        swap_remove_json_member(copy, "apiKey");
        swap_remove_json_member(copy, "baseUrl");
    }
    return pretty_or_empty_object(copy);
}

Result<std::string> extract_common_config_snippet_for_app(AppType app, const Json& settings) {
    return clients::provider_live_of(app).extract_common_config(settings);
}

Result<std::string> current_provider_id_for_app(database::DatabaseHandle& db, AppType app) {
    const auto& client = clients::client_module(app);
    const auto& live_facet = clients::provider_live_of(app);
    if (live_facet.policy().reads_current_from_own_files)
        // Their current provider is read from the client's own files, which this build
        // does not read yet; an empty answer would wrongly mean "none".
        return AppError::message(
            fmt::format("reading the current {} provider is not available in this build", app_type_as_str(app)));
    auto id = TRY(settings::get_current_provider_for_app(database::current_provider_queries(db), app));
    if (!id) return std::string();
    if (!client.additive()) return std::move(*id);
    // Several providers are live at once in additive clients: only the maker's managed
    // group stands out as current.
    auto provider = TRY(database::dao::query_provider_by_id(db, *id, app_type_as_str(app)));
    if (provider && provider->meta && provider->meta->providerType == std::optional<std::string>("quvix_group"))
        return std::move(*id);
    return std::string();
}

Result<std::string> extract_common_config_snippet_from_current_provider(const app::AppState& state, AppType app) {
    auto& db = *TRY(app::require_database(state));
    std::string id = TRY(clients::provider_workflow_of(app).current_provider_for_page(state));
    if (id.empty()) return AppError::message("No current provider");
    auto providers = TRY(database::dao::query_providers_of_app(db, app_type_as_str(app)));
    for (const auto& [provider_id, provider] : providers)
        if (provider_id == id) return extract_common_config_snippet_for_app(app, provider.settingsConfig);
    return AppError::message(fmt::format("Provider {} not found", id));
}

} // namespace quvix::clients::shared::common_config
