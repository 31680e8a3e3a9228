#include "clients/codex/link_config.h"

#include <fmt/format.h>

#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/mcp_toml.h"
#include "clients/shared/toml_strings.h"
#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::clients::codex {
namespace {
namespace toml = format::toml;

// With these Codex runs a command or reads credentials from this computer.
constexpr std::array<std::string_view, 4> kCodexLinkRefusedKeys{"auth", "aws", "gateway_oauth", "env_http_headers"};
constexpr std::array<std::string_view, 15> kCodexLinkProviderKeys{
    "name",
    "base_url",
    "wire_api",
    "requires_openai_auth",
    "experimental_bearer_token",
    "model_catalog_url",
    "capabilities",
    "query_params",
    "http_headers",
    "request_max_retries",
    "stream_max_retries",
    "stream_idle_timeout_ms",
    "websocket_connect_timeout_ms",
    "supports_websockets",
    "supports_standalone_web_search",
};
constexpr std::array<std::string_view, 9> kCodexLinkTopLevelKeys{
    "model",           "review_model",         "model_reasoning_effort",         "plan_mode_reasoning_effort",
    "web_search",      "model_context_window", "model_auto_compact_token_limit", "model_supports_reasoning_summaries",
    "model_verbosity",
};
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCodexLinkNestedKeys{{
    {"agents", "default_subagent_model"},
    {"agents", "default_subagent_reasoning_effort"},
    {"memories", "extract_model"},
    {"memories", "consolidation_model"},
}};

AppError codex_link_error(std::string message) { return AppError::invalid_input(std::move(message)); }

const toml::Table* selected_codex_link_provider(const toml::Table& root) {
    const toml::Item* providers_item = root.get("model_providers");
    const toml::Table* providers = providers_item ? providers_item->table_like() : nullptr;
    if (!providers) return nullptr;
    if (auto named = shared::toml_nonempty_string(root.get("model_provider"))) {
        const toml::Item* entry = providers->get(*named);
        return entry ? entry->table_like() : nullptr;
    }
    if (providers->entries.size() != 1) return nullptr;
    return providers->entries.front().item.table_like();
}

// Only the web schemes have an origin of scheme, host and port; a file address, like any
// other scheme's, has an opaque origin that equals no other.
bool has_tuple_origin(const network::Url& url) { return url.is_special() && url.scheme != "file"; }

bool same_web_origin(const network::Url& a, const network::Url& b) {
    return has_tuple_origin(a) && has_tuple_origin(b) && a.scheme == b.scheme && a.host == b.host &&
           a.port_or_known_default() == b.port_or_known_default();
}

std::string without_control_characters(std::string_view text) {
    std::string kept;
    for (char32_t c : core::text::decode_utf8(text))
        if (!(c <= 0x1F || (c >= 0x7F && c <= 0x9F))) core::text::encode_utf8(c, kept);
    return kept;
}

std::string strip_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text);
}

class CodexLinkImport final : public LinkImport {
  public:
    using LinkImport::LinkImport;

    Result<void> merge_link_config(LinkProviderFields& fields, const Json& config) const override {
        const std::optional<std::string> text = TRY(codex_config_text_from_link(config));
        std::optional<CodexLinkConfig> info;
        if (text) info = TRY(read_codex_link_config(*text));
        if (!fields.apiKey || fields.apiKey->empty()) {
            if (auto key = extract_codex_api_key(shared::json_member(config, "auth"), text)) fields.apiKey = *key;
            if ((!fields.apiKey || fields.apiKey->empty()) && info && info->provider && info->usesEnvKey)
                return codex_link_error(
                    "This link supplies its API key indirectly through `env_key`, which cannot be imported from an "
                    "untrusted link. Add the provider manually and enter the key yourself.");
        }
        if (!fields.endpoint || fields.endpoint->empty()) {
            std::optional<std::string> endpoint = info ? codex_link_base_url(*info) : std::nullopt;
            if (!endpoint && text) endpoint = get_codex_model_provider_base_url(*text);
            if (endpoint) fields.endpoint = std::move(*endpoint);
        }
        if (!fields.model && info) fields.model = codex_link_model(*info);
        shared::fill_homepage_from_endpoint(fields, shared::kOpenAiWebsite);
        return {};
    }

    Result<Json> link_settings(const LinkSettingsInput& input) const override {
        const LinkProviderFields& f = input.fields;
        std::string name(core::text::trim_white_space(without_control_characters(f.name.value_or("custom"))));
        if (name.empty()) name = "custom";
        const std::string model = f.model.value_or("gpt-5-codex");
        const std::string base_url = strip_trailing_slashes(input.first_endpoint);
        const std::string key = f.apiKey.value_or("");
        if (input.embedded_error) return *input.embedded_error;
        std::optional<std::string> text;
        if (input.embedded) {
            if (auto from_link = TRY(codex_config_text_from_link(*input.embedded))) {
                const CodexLinkConfig info = TRY(read_codex_link_config(*from_link));
                text = TRY(build_codex_link_config(info, name, base_url, model, key));
            }
        }
        if (!text)
            text = fmt::format("model_provider = \"custom\"\nmodel = {}\nmodel_reasoning_effort = \"high\"\n"
                               "[model_providers.custom]\nname = {}\nbase_url = {}\nwire_api = \"responses\"\n"
                               "requires_openai_auth = true\n",
                               toml::quote_basic_string(model), toml::quote_basic_string(name),
                               toml::quote_basic_string(base_url));
        Json auth = Json::object();
        auth["OPENAI_API_KEY"] = f.apiKey ? Json(*f.apiKey) : Json(nullptr);
        Json settings = Json::object();
        settings["auth"] = std::move(auth);
        settings["config"] = std::move(*text);
        return settings;
    }

    LinkMetaForm link_meta_form() const override { return LinkMetaForm::ApiFormat; }
};

} // namespace

Result<std::optional<std::string>> codex_config_text_from_link(const Json& config) {
    if (!config.is_object()) return std::optional<std::string>{};
    if (const std::string* text = shared::json_string_member(config, "config"))
        return std::optional<std::string>(*text);
    if (config.empty() || config.contains("auth") || config.contains("config")) return std::optional<std::string>{};
    auto text = shared::json_to_toml_text(config);
    if (!text) return codex_link_error(fmt::format("Invalid Codex config: {}", text.error()));
    return std::optional<std::string>(std::move(*text));
}

Result<CodexLinkConfig> read_codex_link_config(std::string_view text) {
    std::string message;
    auto document = shared::parse_mcp_toml(text, message);
    if (!document) return codex_link_error(fmt::format("Invalid Codex config.toml: {}", message));
    const toml::Table& root = document->root();
    CodexLinkConfig info;
    if (const toml::Table* provider = selected_codex_link_provider(root)) {
        for (std::string_view key : kCodexLinkRefusedKeys)
            if (provider->get(key))
                return codex_link_error(fmt::format(
                    "The Codex config uses '{}', which makes Codex run a command or read credentials from this "
                    "computer; it cannot be imported from a link. Add the provider manually instead.",
                    key));
        info.usesEnvKey = provider->get("env_key") || provider->get("env_key_instructions");
        toml::Table copy;
        for (std::string_view key : kCodexLinkProviderKeys)
            if (const toml::Item* item = provider->get(key)) copy.set(std::string(key), shared::plain_toml_copy(*item));
        info.provider = std::move(copy);
    }
    for (std::string_view key : kCodexLinkTopLevelKeys)
        if (const toml::Item* item = root.get(key); item && item->is_value())
            info.topLevel.emplace_back(std::string(key), shared::plain_toml_value(*item->value));
    for (const auto& [first, second] : kCodexLinkNestedKeys) {
        const toml::Item* outer = root.get(first);
        const toml::Table* table = outer ? outer->table_like() : nullptr;
        const toml::Item* item = table ? table->get(second) : nullptr;
        if (item && item->is_value())
            info.nested.emplace_back(std::array<std::string, 2>{std::string(first), std::string(second)},
                                     shared::plain_toml_value(*item->value));
    }
    return info;
}

std::optional<std::string> codex_link_base_url(const CodexLinkConfig& info) {
    if (!info.provider) return std::nullopt;
    return shared::toml_nonempty_string(info.provider->get("base_url"));
}

std::optional<std::string> codex_link_model(const CodexLinkConfig& info) {
    for (const auto& [key, value] : info.topLevel) {
        if (key != "model" || !value.is_string()) continue;
        auto text = value.as_string();
        if (!text) return std::nullopt;
        std::string_view trimmed = core::text::trim_white_space(*text);
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    return std::nullopt;
}

Result<std::string> build_codex_link_config(const CodexLinkConfig& info, std::string_view name,
                                            std::string_view base_url, std::string_view model,
                                            std::string_view api_key) {
    toml::Document document;
    toml::Table& root = document.root();
    root.set("model_provider", toml::Item(toml::Value::string("custom")));
    root.set("model", toml::Item(toml::Value::string(model)));
    for (const auto& [key, value] : info.topLevel)
        if (key != "model") root.set(key, toml::Item(toml::Value(value)));
    for (const auto& [path, value] : info.nested) {
        toml::Item* outer = root.get(path[0]);
        if (!outer || !outer->is_table()) outer = &root.set(path[0], toml::Item(toml::Table())).item;
        outer->table->set(path[1], toml::Item(toml::Value(value)));
    }

    toml::Table provider;
    const toml::Table* from_link = info.provider ? &*info.provider : nullptr;
    const std::optional<std::string> link_name =
        from_link ? shared::toml_nonempty_string(from_link->get("name")) : std::nullopt;
    provider.set("name", toml::Item(toml::Value::string(link_name ? std::string_view(*link_name) : name)));
    provider.set("base_url", toml::Item(toml::Value::string(base_url)));
    const toml::Item* wire_api = from_link ? from_link->get("wire_api") : nullptr;
    provider.set("wire_api", wire_api ? *wire_api : toml::Item(toml::Value::string("responses")));
    const toml::Item* requires_auth = from_link ? from_link->get("requires_openai_auth") : nullptr;
    provider.set("requires_openai_auth", requires_auth ? *requires_auth : toml::Item(toml::Value::boolean(true)));
    if (from_link) {
        for (const toml::Entry& entry : from_link->entries) {
            if (entry.key == "name" || entry.key == "base_url" || entry.key == "wire_api" ||
                entry.key == "requires_openai_auth")
                continue;
            // The link's own token never reaches the file: the key the user confirmed does.
            if (entry.key == "experimental_bearer_token")
                provider.set(entry.key, toml::Item(toml::Value::string(api_key)));
            else
                provider.set(entry.key, entry.item);
        }
    }
    if (auto catalog = shared::toml_nonempty_string(provider.get("model_catalog_url"))) {
        auto catalog_url = network::parse_url(*catalog);
        auto endpoint_url = network::parse_url(base_url);
        if (!catalog_url || !endpoint_url || !same_web_origin(*catalog_url, *endpoint_url))
            return codex_link_error(fmt::format(
                "'model_catalog_url' must be on the same origin as the endpoint '{}', got '{}'", base_url, *catalog));
    }
    toml::Table providers;
    providers.implicit = true;
    providers.set("custom", toml::Item(std::move(provider)));
    root.set("model_providers", toml::Item(std::move(providers)));
    return document.render();
}

const LinkImport& codex_link_import() {
    static const CodexLinkImport rules({"anthropic", "openai_chat", "openai_responses", ""}, 2);
    return rules;
}

} // namespace quvix::clients::codex
