#include "clients/shared/link_provider.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::clients::shared {
namespace toml = format::toml;

const Json* json_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* json_string_member(const Json& object, std::string_view key) {
    const Json* member = json_member(object, key);
    return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

void fill_if_absent_or_empty(std::optional<std::string>& field, const Json* value) {
    if (field && !field->empty()) return;
    if (value && value->is_string()) field = value->get<std::string>();
}

void fill_if_absent(std::optional<std::string>& field, const Json* value) {
    if (field) return;
    if (value && value->is_string()) field = value->get<std::string>();
}

std::optional<std::string> derive_homepage_from_api_host(std::string_view endpoint) {
    auto url = network::parse_url(endpoint);
    if (!url || !url->has_host() || url->host.empty()) return std::nullopt;
    std::string_view host = url->host;
    if (host.starts_with("api.") || host.starts_with("api-")) host.remove_prefix(4);
    return "https://" + std::string(host);
}

std::string_view first_listed_endpoint(std::string_view endpoint) {
    while (!endpoint.empty()) {
        const std::size_t comma = std::min(endpoint.find(','), endpoint.size());
        const std::string_view piece = core::text::trim_white_space(endpoint.substr(0, comma));
        if (!piece.empty()) return piece;
        endpoint.remove_prefix(std::min(comma + 1, endpoint.size()));
    }
    return {};
}

void fill_homepage_from_endpoint(LinkProviderFields& fields, std::optional<std::string_view> fallback) {
    if (fields.homepage && !fields.homepage->empty()) return;
    if (!fields.endpoint || fields.endpoint->empty()) return;
    if (auto derived = derive_homepage_from_api_host(first_listed_endpoint(*fields.endpoint)))
        fields.homepage = std::move(*derived);
    else if (fallback)
        fields.homepage = std::string(*fallback);
}

namespace {

// The first of `candidates` that is present; none when none is.
const Json* first_present_link_value(std::initializer_list<const Json*> candidates) {
    for (const Json* candidate : candidates)
        if (candidate) return candidate;
    return nullptr;
}

const Json* json_pointer_member(const Json& root, std::string_view first, std::string_view second) {
    const Json* outer = json_member(root, first);
    return outer ? json_member(*outer, second) : nullptr;
}

} // namespace

void merge_common_provider_config(LinkProviderFields& fields, const Json& config) {
    fill_if_absent_or_empty(fields.apiKey,
                            first_present_link_value({json_member(config, "apiKey"), json_member(config, "api_key"),
                                                      json_pointer_member(config, "options", "apiKey"),
                                                      json_pointer_member(config, "provider", "api_key")}));
    fill_if_absent_or_empty(fields.endpoint,
                            first_present_link_value({json_member(config, "baseUrl"), json_member(config, "base_url"),
                                                      json_pointer_member(config, "options", "baseURL"),
                                                      json_pointer_member(config, "provider", "base_url")}));
    // No vendor site to fall back on: an endpoint that names no host leaves the homepage absent,
    // an empty one the link gave included, so the import derives it or asks for one. A list of
    // endpoints gives the first one's site, as for the other clients.
    if ((!fields.homepage || fields.homepage->empty()) && fields.endpoint && !fields.endpoint->empty())
        fields.homepage = derive_homepage_from_api_host(first_listed_endpoint(*fields.endpoint));
}

void merge_gemini_env(LinkProviderFields& fields, const Json& env) {
    if (env.is_object()) {
        fill_if_absent_or_empty(fields.apiKey, json_member(env, "GEMINI_API_KEY"));
        // The first name present decides, even when it holds no text.
        fill_if_absent_or_empty(fields.endpoint, first_present_link_value({json_member(env, "GOOGLE_GEMINI_BASE_URL"),
                                                                           json_member(env, "GEMINI_BASE_URL")}));
        fill_if_absent(fields.model, json_member(env, "GEMINI_MODEL"));
    }
    fill_homepage_from_endpoint(fields, kGoogleAiWebsite);
}

Result<void> merge_claude_env(LinkProviderFields& fields, const Json& config) {
    const Json* env = json_member(config, "env");
    if (!env || !env->is_object()) return AppError::invalid_input("Claude config must have 'env' object");
    fill_if_absent_or_empty(fields.apiKey, json_member(*env, "ANTHROPIC_AUTH_TOKEN"));
    fill_if_absent_or_empty(fields.endpoint, json_member(*env, "ANTHROPIC_BASE_URL"));
    fill_if_absent(fields.model, json_member(*env, "ANTHROPIC_MODEL"));
    fill_if_absent(fields.haikuModel, json_member(*env, "ANTHROPIC_DEFAULT_HAIKU_MODEL"));
    fill_if_absent(fields.sonnetModel, json_member(*env, "ANTHROPIC_DEFAULT_SONNET_MODEL"));
    fill_if_absent(fields.opusModel, json_member(*env, "ANTHROPIC_DEFAULT_OPUS_MODEL"));
    fill_homepage_from_endpoint(fields, kAnthropicWebsite);
    return {};
}

Json claude_link_settings(const LinkSettingsInput& input) {
    Json env = Json::object();
    if (input.embedded && input.embedded_is_json)
        if (const Json* embedded_env = json_member(*input.embedded, "env"); embedded_env && embedded_env->is_object())
            env = *embedded_env;
    const LinkProviderFields& f = input.fields;
    env["ANTHROPIC_AUTH_TOKEN"] = f.apiKey.value_or("");
    env["ANTHROPIC_BASE_URL"] = input.first_endpoint;
    if (f.model) env["ANTHROPIC_MODEL"] = *f.model;
    if (f.haikuModel) env["ANTHROPIC_DEFAULT_HAIKU_MODEL"] = *f.haikuModel;
    if (f.sonnetModel) env["ANTHROPIC_DEFAULT_SONNET_MODEL"] = *f.sonnetModel;
    if (f.opusModel) env["ANTHROPIC_DEFAULT_OPUS_MODEL"] = *f.opusModel;
    Json settings = Json::object();
    settings["env"] = std::move(env);
    return settings;
}

Json gemini_link_env(const LinkProviderFields& fields, std::string_view first_endpoint) {
    Json env = Json::object();
    env["GEMINI_API_KEY"] = fields.apiKey ? Json(*fields.apiKey) : Json(nullptr);
    env["GOOGLE_GEMINI_BASE_URL"] = first_endpoint;
    if (fields.model) env["GEMINI_MODEL"] = *fields.model;
    return env;
}

Result<std::string> require_deeplink_model(std::string_view client_key, const LinkProviderFields& fields) {
    std::string_view model = fields.model ? core::text::trim_white_space(*fields.model) : std::string_view{};
    if (model.empty())
        return AppError::invalid_input(fmt::format("{} providers need a model; add 'model' to the link", client_key));
    return std::string(model);
}

Result<Json> custom_kind_link_settings(std::string_view client_key, const LinkSettingsInput& input) {
    const std::string model = TRY(require_deeplink_model(client_key, input.fields));
    Json settings = Json::object();
    settings["name"] = input.fields.name.value_or("");
    settings["kind"] = "custom";
    settings["enabled"] = true;
    settings["api"] = input.wire_name;
    settings["options"] = Json{{"baseURL", input.first_endpoint}, {"apiKey", input.fields.apiKey.value_or("")}};
    settings["models"] = Json{{model, Json{{"name", model}}}};
    return settings;
}

// ---- TOML ---------------------------------------------------------------------------------

namespace {

std::expected<toml::Value, std::string> json_to_toml_value(const Json& value, int depth);

std::expected<toml::Table, std::string> json_to_toml_table(const Json& object, bool as_inline, int depth) {
    if (depth > toml::kMaxNesting) return std::unexpected(std::string("nesting too deep for TOML"));
    toml::Table table;
    table.is_inline = as_inline;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!as_inline && it->is_object()) {
            auto sub = json_to_toml_table(*it, false, depth + 1);
            if (!sub) return std::unexpected(std::move(sub).error());
            table.set(it.key(), toml::Item(std::move(*sub)));
            continue;
        }
        auto converted = json_to_toml_value(*it, depth + 1);
        if (!converted) return std::unexpected(fmt::format("{} (key '{}')", converted.error(), it.key()));
        table.set(it.key(), toml::Item(std::move(*converted)));
    }
    return table;
}

std::expected<toml::Value, std::string> json_to_toml_value(const Json& value, int depth) {
    if (depth > toml::kMaxNesting) return std::unexpected(std::string("nesting too deep for TOML"));
    switch (value.type()) {
    case Json::value_t::string:
        return toml::Value::string(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
        return toml::Value::boolean(value.get<bool>());
    case Json::value_t::number_integer:
        return toml::Value::integer(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX))
            return std::unexpected(fmt::format("the number {} is out of TOML's integer range", number));
        return toml::Value::integer(static_cast<std::int64_t>(number));
    }
    case Json::value_t::number_float:
        return toml::Value::floating(value.get<double>());
    case Json::value_t::array: {
        std::vector<toml::Value> elements;
        for (const Json& element : value) {
            auto converted = json_to_toml_value(element, depth + 1);
            if (!converted) return converted;
            elements.push_back(std::move(*converted));
        }
        return toml::Value::array(std::move(elements));
    }
    case Json::value_t::object: {
        auto table = json_to_toml_table(value, true, depth + 1);
        if (!table) return std::unexpected(std::move(table).error());
        return toml::Value::inline_table(std::move(*table));
    }
    default:
        return std::unexpected(std::string("null has no TOML form"));
    }
}

void strip_table_decor(toml::Table& table);

void strip_value_decor(toml::Value& value) {
    value.decor.clear();
    value.array_trailing.clear();
    value.array_trailing_comma = false;
    for (toml::Value& element : value.elements) strip_value_decor(element);
    if (value.table) strip_table_decor(*value.table);
}

void strip_table_decor(toml::Table& table) {
    table.decor.clear();
    table.position.reset();
    table.header_key.clear();
    table.header_eol.clear();
    table.inline_trailing.reset();
    table.remnants.clear();
    table.header_remnants.clear();
    for (toml::Entry& entry : table.entries) {
        entry.line.reset();
        if (entry.item.is_value()) strip_value_decor(*entry.item.value);
        if (entry.item.is_table()) strip_table_decor(*entry.item.table);
        if (entry.item.is_array_of_tables())
            for (toml::Table& element : entry.item.array->tables) strip_table_decor(element);
    }
}

} // namespace

std::expected<std::string, std::string> json_to_toml_text(const Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("the configuration must be a table"));
    auto table = json_to_toml_table(value, false, 0);
    if (!table) return std::unexpected(std::move(table).error());
    toml::Document document;
    document.root() = std::move(*table);
    return document.render();
}

toml::Value plain_toml_value(const toml::Value& value) {
    toml::Value copy = value;
    strip_value_decor(copy);
    return copy;
}

toml::Item plain_toml_copy(const toml::Item& item) {
    toml::Item copy = item;
    if (copy.is_value()) strip_value_decor(*copy.value);
    if (copy.is_table()) strip_table_decor(*copy.table);
    // An array of tables is copied unchanged.
    return copy;
}

} // namespace quvix::clients::shared
