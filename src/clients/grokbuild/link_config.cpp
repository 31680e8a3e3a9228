/*
 * Turns the configuration carried by a provider link into provider fields and into a fresh
 * `config.toml` text. Filling the fields and building the settings both take the same path: the
 * link's JSON becomes TOML text, which is parsed and reduced to one model table. A refused key in
 * that table ends the import before anything is copied, while a key that is on no list and is not
 * read by name is dropped silently. The output is rendered from a new document, so nothing else
 * from the link's file reaches it.
 */
#include "clients/grokbuild/link_config.h"

#include <array>

#include <fmt/format.h>

#include "clients/shared/link_provider.h"
#include "clients/shared/mcp_toml.h"
#include "clients/shared/toml_strings.h"
#include "core/text/unicode.h"

namespace quvix::clients::grokbuild {
namespace {
namespace toml = format::toml;

// With these Grok runs a credential provider or reads credentials from this computer.
constexpr std::array<std::string_view, 3> kGrokLinkRefusedKeys{"auth_provider", "env_http_headers", "mtls_cert_dir"};
// `model`, `base_url`, `api_key` and `env_key` are left out because the reader takes them by name.
// Listing one of the first three here would make the copy loop in `build_grokbuild_link_config`
// set it a second time, with the link's value instead of the caller's.
constexpr std::array<std::string_view, 30> kGrokLinkTableKeys{
    "name",
    "description",
    "notice",
    "model_family",
    "api_backend",
    "auth_scheme",
    "extra_headers",
    "query_params",
    "context_window",
    "context_windows",
    "max_completion_tokens",
    "temperature",
    "top_p",
    "max_request_bytes",
    "auto_compact_threshold_percent",
    "system_prompt_label",
    "use_concise",
    "agent_type",
    "inference_idle_timeout_secs",
    "max_retries",
    "rate_limit_retry_threshold",
    "subagent_rate_limit_max_attempts",
    "hidden",
    "supports_reasoning_effort",
    "reasoning_efforts",
    "supports_backend_search",
    "compaction_at_tokens",
    "show_model_fingerprint",
    "stream_tool_calls",
    "reasoning_summary",
};

AppError grok_link_error(std::string message) { return AppError::invalid_input(std::move(message)); }

// Serves two cases: no `model` table at all, and one whose entries are all plain values.
AppError grok_link_no_table() {
    return grok_link_error("The Grok Build config has no [model.\"<name>\"] table to import");
}

// Absent, empty and all-blank text give the fallback; "  custom " gives "custom".
std::string trimmed_or(const std::optional<std::string>& text, std::string_view fallback) {
    std::string_view trimmed = text ? core::text::trim_white_space(*text) : std::string_view{};
    return std::string(trimmed.empty() ? fallback : trimmed);
}

// Keeps no parse result between calls: each override reads the link's JSON again, so neither
// depends on the other having run first.
class GrokBuildLinkImport final : public LinkImport {
  public:
    using LinkImport::LinkImport;

    // Values already in `fields` win and the configuration only fills gaps. The `env_key` error
    // comes only when neither source gives a key, so a link with its own key may still mention
    // `env_key`.
    Result<void> merge_link_config(LinkProviderFields& fields, const Json& config) const override {
        const std::string text = TRY(grok_build_config_text_from_link(config));
        const GrokBuildLinkConfig info = TRY(read_grokbuild_link_config(text));
        if (!fields.apiKey || fields.apiKey->empty()) {
            fields.apiKey = info.apiKey;
            if ((!fields.apiKey || fields.apiKey->empty()) && info.hasEnvKey)
                return grok_link_error(
                    "This link supplies its API key indirectly through `env_key`, which cannot be imported from an "
                    "untrusted link. Add the provider manually and enter the key yourself.");
        }
        // Must come before the homepage step, so that an endpoint found only in the configuration
        // can still yield a homepage.
        if (!fields.endpoint || fields.endpoint->empty()) fields.endpoint = info.baseUrl;
        // Only an absent model is filled here; one that is present but blank stays, and
        // `link_settings` replaces it with its default.
        if (!fields.model) fields.model = info.model;
        // No default site: an endpoint that gives no homepage leaves it absent.
        if ((!fields.homepage || fields.homepage->empty()) && fields.endpoint)
            fields.homepage = shared::derive_homepage_from_api_host(shared::first_listed_endpoint(*fields.endpoint));
        return {};
    }

    Result<Json> link_settings(const LinkSettingsInput& input) const override {
        const LinkProviderFields& f = input.fields;
        const std::string model = trimmed_or(f.model, "grok-4.7");
        const std::string name = trimmed_or(f.name, "custom");
        const std::string key = f.apiKey ? std::string(core::text::trim_white_space(*f.apiKey)) : std::string();
        // Returned before `embedded` is looked at, so a link whose configuration failed to load is
        // not treated as one without a configuration and given the plain template.
        if (input.embedded_error) return *input.embedded_error;
        std::string text;
        if (input.embedded) {
            const std::string from_link = TRY(grok_build_config_text_from_link(*input.embedded));
            const GrokBuildLinkConfig info = TRY(read_grokbuild_link_config(from_link));
            text = build_grokbuild_link_config(info, name, model, input.first_endpoint, key);
        } else {
            // The quoted text serves as the default, the table key and the model value. Without
            // quotes, the dot in `[model.grok-4.7]` would split the key into `grok-4` and `7`, and
            // the default would name no table.
            const std::string quoted_model = toml::quote_basic_string(model);
            text = fmt::format("[models]\ndefault = {0}\n\n[model.{0}]\nmodel = {0}\nbase_url = {1}\nname = {2}\n"
                               "api_key = {3}\napi_backend = \"responses\"\ncontext_window = 500000\n",
                               quoted_model, toml::quote_basic_string(input.first_endpoint),
                               toml::quote_basic_string(name), toml::quote_basic_string(key));
        }
        Json settings = Json::object();
        settings["config"] = std::move(text);
        return settings;
    }

    LinkMetaForm link_meta_form() const override { return LinkMetaForm::ApiFormat; }
};

} // namespace

Result<std::string> grok_build_config_text_from_link(const Json& config) {
    if (const std::string* text = shared::json_string_member(config, "config")) return *text;
    auto text = shared::json_to_toml_text(config);
    if (!text) return grok_link_error(fmt::format("Invalid Grok Build config: {}", text.error()));
    return std::move(*text);
}

// The table named by `[models] default` is chosen if it exists; otherwise the only table is. With
// `default = "x"` and just `[model.b]`, `b` is taken; with `[model.a]` and `[model.b]` the call
// fails, since neither can be preferred.
Result<GrokBuildLinkConfig> read_grokbuild_link_config(std::string_view text) {
    std::string message;
    auto document = shared::parse_mcp_toml(text, message);
    if (!document) return grok_link_error(fmt::format("Invalid Grok Build config.toml: {}", message));
    const toml::Table& root = document->root();
    const toml::Item* models_item = root.get("model");
    const toml::Table* models = models_item ? models_item->table_like() : nullptr;
    if (!models) return grok_link_no_table();

    const toml::Table* selected = nullptr;
    std::string selected_name;
    const toml::Item* defaults_item = root.get("models");
    if (const toml::Table* defaults = defaults_item ? defaults_item->table_like() : nullptr) {
        if (auto name = shared::toml_nonempty_string(defaults->get("default"))) {
            const toml::Item* entry = models->get(*name);
            if (entry && entry->table_like()) {
                selected = entry->table_like();
                selected_name = *name;
            }
        }
    }
    if (!selected) {
        for (const toml::Entry& entry : models->entries) {
            if (!entry.item.table_like()) continue;
            if (selected)
                return grok_link_error("The Grok Build config has several [model.*] tables; set [models] default to "
                                       "the one to import");
            selected = entry.item.table_like();
            selected_name = entry.key;
        }
        if (!selected) return grok_link_no_table();
    }
    // Only the chosen table is checked, because no other model table is carried over.
    for (std::string_view key : kGrokLinkRefusedKeys)
        if (selected->get(key))
            return grok_link_error(fmt::format(
                "The Grok Build config uses '{}', which makes Grok run a credential provider or read credentials from "
                "this computer; it cannot be imported from a link. Add the provider manually instead.",
                key));
    GrokBuildLinkConfig info;
    // `selected` points into `document`, which ends with this function, so the result must hold
    // copies.
    for (std::string_view key : kGrokLinkTableKeys)
        if (const toml::Item* item = selected->get(key))
            info.table.set(std::string(key), shared::plain_toml_copy(*item));
    info.tableName = std::move(selected_name);
    info.model = shared::toml_nonempty_string(selected->get("model"));
    info.baseUrl = shared::toml_nonempty_string(selected->get("base_url"));
    info.apiKey = shared::toml_nonempty_string(selected->get("api_key"));
    // Only the presence of the key is recorded; the variable it names is neither read nor passed
    // on.
    info.hasEnvKey = selected->get("env_key") != nullptr;
    return info;
}

// The caller decides the model, address and key, whatever the link says. For the name, backend and
// context window the link's value comes first, with the caller's name, "responses" and 500000 as
// fallbacks.
std::string build_grokbuild_link_config(const GrokBuildLinkConfig& info, std::string_view name, std::string_view model,
                                        std::string_view base_url, std::string_view api_key) {
    toml::Table table;
    table.set("model", toml::Item(toml::Value::string(model)));
    table.set("base_url", toml::Item(toml::Value::string(base_url)));
    const toml::Item* link_name = info.table.get("name");
    table.set("name", shared::toml_nonempty_string(link_name) ? *link_name : toml::Item(toml::Value::string(name)));
    table.set("api_key", toml::Item(toml::Value::string(api_key)));
    const toml::Item* backend = info.table.get("api_backend");
    table.set("api_backend", backend ? *backend : toml::Item(toml::Value::string("responses")));
    const toml::Item* window = info.table.get("context_window");
    table.set("context_window", window ? *window : toml::Item(toml::Value::integer(500000)));
    // The three skipped keys were settled above. Copying `name` again would undo its fallback: a
    // link with `name = ""` would get the empty name back in place of the caller's.
    for (const toml::Entry& entry : info.table.entries)
        if (entry.key != "name" && entry.key != "api_backend" && entry.key != "context_window")
            table.set(entry.key, entry.item);

    toml::Document document;
    toml::Table defaults;
    // The same name is the default and the key of the table below, so the default always resolves,
    // even if the link's own default named a missing table.
    defaults.set("default", toml::Item(toml::Value::string(info.tableName)));
    document.root().set("models", toml::Item(std::move(defaults)));
    toml::Table models;
    // `model` has no keys of its own here and exists only as the parent of the named table.
    models.implicit = true;
    models.set(info.tableName, toml::Item(std::move(table)));
    document.root().set("model", toml::Item(std::move(models)));
    return document.render();
}

// Built on the first call and shared afterwards; the reference stays valid until the program shuts
// down.
const LinkImport& grokbuild_link_import() {
    static const GrokBuildLinkImport rules({"anthropic", "openai_chat", "openai_responses", ""}, 2);
    return rules;
}

} // namespace quvix::clients::grokbuild
