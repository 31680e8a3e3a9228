#include "services/deeplink/provider_link.h"

#include <array>
#include <exception>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "clients/shared/mcp_toml.h"
#include "clients/shared/provider_shape.h"
#include "clients/switch_result.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "database/dao/providers.h"
#include "network/redact.h"
#include "services/deeplink/link_values.h"
#include "services/provider/add.h"
#include "services/provider/endpoints.h"
#include "services/provider/switch.h"
#include "services/provider/update.h"
#include "services/provider/usage/coding_plan_quota.h"

namespace quvix::services::deeplink {
namespace {

AppError provider_link_error(std::string message) { return AppError::invalid_input(std::move(message)); }

std::shared_ptr<spdlog::logger> provider_link_log() { return core::log::log_target("quvix_lib::deeplink::provider"); }

clients::LinkProviderFields link_fields_of(const DeepLinkImportRequest& request) {
    return clients::LinkProviderFields{request.name,  request.homepage,   request.endpoint,    request.apiKey,
                                       request.model, request.haikuModel, request.sonnetModel, request.opusModel};
}

void apply_link_fields(DeepLinkImportRequest& request, clients::LinkProviderFields fields) {
    request.name = std::move(fields.name);
    request.homepage = std::move(fields.homepage);
    request.endpoint = std::move(fields.endpoint);
    request.apiKey = std::move(fields.apiKey);
    request.model = std::move(fields.model);
    request.haikuModel = std::move(fields.haikuModel);
    request.sonnetModel = std::move(fields.sonnetModel);
    request.opusModel = std::move(fields.opusModel);
}

// The client a provider link names by its exact key (aliases are refused), with its link form.
Result<std::pair<AppType, const clients::LinkImport*>> provider_link_client(std::string_view app) {
    auto parsed = parse_app_type(app);
    if (parsed && app_type_as_str(*parsed) == app)
        if (const clients::LinkImport* form = clients::client_module(*parsed).link_import())
            return std::pair{*parsed, form};
    return provider_link_error(fmt::format("Invalid app type: {}", app));
}

// The comma-separated endpoint list: pieces trimmed, blanks dropped, order kept.
std::vector<std::string> deeplink_endpoint_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = core::text::trim_white_space(text.substr(start, comma - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = comma + 1;
    }
    return out;
}

std::optional<std::string> coding_plan_of_endpoint(std::string_view endpoint) {
    if (auto id = provider::usage::coding_plan_provider_id_for_base_url(endpoint)) return std::string(*id);
    return std::nullopt;
}

// Letters and digits of ASCII kept, every run of anything else one "-", lower-cased.
std::string provider_link_slug(std::string_view name) {
    std::string slug;
    bool pending_dash = false;
    for (char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            pending_dash = !slug.empty();
            continue;
        }
        if (pending_dash) slug.push_back('-');
        pending_dash = false;
        slug.push_back(core::text::ascii_lower(c));
    }
    return slug.empty() ? std::string("provider") : slug;
}

Result<std::string> provider_link_uuid_hex() {
    auto uuid = core::text::secret_uuid_v4();
    if (!uuid) return std::unexpected(uuid.error());
    std::string hex;
    for (char c : *uuid)
        if (c != '-') hex.push_back(c);
    return hex;
}

// The first of slug, slug-2 … slug-999 that neither a stored provider nor the client's own
// files hold; past that a random suffix.
Result<std::string> free_provider_link_id(database::DatabaseHandle& db, AppType app, const clients::LinkImport& form,
                                          std::string_view name) {
    std::string base = provider_link_slug(name);
    if (base.size() > 56) base.resize(56);
    while (base.ends_with('-')) base.pop_back();
    auto taken = [&](const std::string& id) -> Result<bool> {
        if (TRY(database::dao::query_provider_by_id(db, id, app_type_as_str(app)))) return true;
        return form.link_id_in_client_files(id);
    };
    if (!TRY(taken(base))) return base;
    for (int suffix = 2; suffix <= 999; ++suffix) {
        std::string candidate = fmt::format("{}-{}", base, suffix);
        if (!TRY(taken(candidate))) return candidate;
    }
    return fmt::format("{}-{}", base, TRY(provider_link_uuid_hex()));
}

// A link of the older scheme, without an embedded configuration, whose every endpoint is one of
// the managed service's: importing it again updates the same provider.
bool is_managed_service_link(const DeepLinkImportRequest& request) {
    if (request.sourceScheme != "tandro" || request.config || request.configUrl || !request.endpoint) return false;
    std::size_t start = 0;
    const std::string_view text = *request.endpoint;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        if (!is_quvix_regional_api_url(core::text::trim_white_space(text.substr(start, comma - start)))) return false;
        start = comma + 1;
    }
    return true;
}

} // namespace

Result<std::optional<Json>> decode_embedded_config(const DeepLinkImportRequest& request) {
    if (!request.config) {
        if (request.configUrl)
            return provider_link_error("Remote config URL is not yet supported. Use inline config instead.");
        return std::optional<Json>{};
    }
    std::string bytes = TRY(decode_deeplink_base64("config", *request.config));
    if (auto bad = core::text::first_invalid_utf8(bytes))
        return provider_link_error(
            fmt::format("Invalid UTF-8 in config: {}", core::text::describe_invalid_utf8(bytes, *bad)));
    const std::string format = request.configFormat.value_or("json");
    if (format == "json") {
        auto parsed = parse_json(bytes);
        if (!parsed) return provider_link_error(fmt::format("Invalid JSON config: {}", parsed.error().text()));
        return std::optional<Json>(std::move(*parsed));
    }
    if (format == "toml") {
        std::string message;
        auto document = clients::shared::parse_mcp_toml(bytes, message);
        if (!document) return provider_link_error(fmt::format("Invalid TOML config: {}", message));
        // Building the JSON tree can still throw (out of memory on a huge table, a value the JSON
        // library refuses); that is a fault of this conversion, not of the link's text.
        try {
            return std::optional<Json>(
                clients::shared::toml_item_to_json(format::toml::Item(format::toml::Table(document->root()))));
        } catch (const std::exception& error) {
            return AppError::message(fmt::format("Failed to convert TOML to JSON: {}", error.what()));
        }
    }
    return provider_link_error(fmt::format("Unsupported config format: {}", format));
}

Result<DeepLinkImportRequest> merge_embedded_config(const DeepLinkImportRequest& request) {
    const std::optional<Json> config = TRY(decode_embedded_config(request));
    DeepLinkImportRequest merged = request;
    if (!config || request.resource != "provider" || !request.app || request.app->empty()) return merged;
    const auto [app, form] = TRY(provider_link_client(*request.app));
    clients::LinkProviderFields fields = link_fields_of(merged);
    TRY_VOID(form->merge_link_config(fields, *config));
    apply_link_fields(merged, std::move(fields));
    // What the configuration brought is held to the same rule as what the link says itself.
    if (form->judges_merged_link_values()) TRY_VOID(reject_expanding_link_values(app, merged));
    return merged;
}

// The provider service's own rule, so a link's usage address counts as the provider's exactly
// when the service would clear it as such.
std::string normalize_base_url(std::string_view text) { return clients::shared::normalize_endpoint_url(text); }

std::string trim_to_owned(std::string_view text) { return std::string(core::text::trim_white_space(text)); }

std::string first_deeplink_endpoint(const DeepLinkImportRequest& request) {
    if (!request.endpoint) return {};
    auto list = deeplink_endpoint_list(*request.endpoint);
    return list.empty() ? std::string() : std::move(list.front());
}

std::string_view deeplink_wire_name(AppType app, std::optional<ApiFormat> format) {
    const clients::LinkImport* form = clients::client_module(app).link_import();
    if (!form) return {};
    const std::size_t index = format ? static_cast<std::size_t>(*format) : form->default_api_format();
    return form->api_format_wire_name(index).value_or("");
}

std::optional<std::string> deeplink_usage_api_key(const DeepLinkImportRequest& request) {
    if (!request.usageApiKey) return std::nullopt;
    std::string usage_key = trim_to_owned(*request.usageApiKey);
    if (usage_key.empty()) return std::nullopt;
    if (request.apiKey) {
        const std::string own = trim_to_owned(*request.apiKey);
        if (!own.empty() && own == usage_key) return std::nullopt;
    }
    return usage_key;
}

std::optional<std::string> deeplink_usage_base_url(const DeepLinkImportRequest& request) {
    if (!request.usageBaseUrl) return std::nullopt;
    std::string usage_url = normalize_base_url(*request.usageBaseUrl);
    if (usage_url.empty()) return std::nullopt;
    const std::string own = normalize_base_url(first_deeplink_endpoint(request));
    if (!own.empty() && own == usage_url) return std::nullopt;
    return usage_url;
}

Result<std::optional<ProviderMeta>> build_deeplink_provider_meta(AppType app, const DeepLinkImportRequest& request,
                                                                 std::optional<ApiFormat> format) {
    const clients::LinkImport* form = clients::client_module(app).link_import();
    std::optional<std::string> plan = coding_plan_of_endpoint(first_deeplink_endpoint(request));
    if (plan == "zenmux" && !(form && form->link_takes_zenmux_plan())) plan.reset();
    const bool has_usage_fields = request.usageScript || request.usageEnabled || request.usageApiKey ||
                                  request.usageBaseUrl || request.usageAccessToken || request.usageUserId ||
                                  request.usageAutoInterval;
    std::optional<ProviderMeta> meta;
    if (plan || has_usage_fields) {
        std::string script;
        if (request.usageScript) {
            script = TRY(decode_deeplink_base64("usage_script", *request.usageScript));
            if (auto bad = core::text::first_invalid_utf8(script))
                return provider_link_error(
                    fmt::format("Invalid UTF-8 in usage_script: {}", core::text::describe_invalid_utf8(script, *bad)));
        }
        UsageScript usage;
        usage.language = "javascript";
        usage.timeout = 10;
        usage.apiKey = deeplink_usage_api_key(request);
        usage.baseUrl = deeplink_usage_base_url(request);
        if (plan && script.empty()) {
            usage.enabled = request.usageEnabled.value_or(*plan != "volcengine");
            usage.templateType = "token_plan";
            usage.autoQueryInterval = request.usageAutoInterval.value_or(5);
            usage.codingPlanProvider = plan;
        } else {
            usage.enabled = request.usageEnabled.value_or(!script.empty());
            usage.code = std::move(script);
            usage.accessToken = request.usageAccessToken;
            usage.userId = request.usageUserId;
            usage.autoQueryInterval = request.usageAutoInterval;
        }
        meta.emplace();
        meta->usage_script = std::move(usage);
    }
    const clients::LinkMetaForm meta_form = form ? form->link_meta_form() : clients::LinkMetaForm::None;
    if (meta_form == clients::LinkMetaForm::ApiFormat && format) {
        if (auto wire = api_format_wire_name(*format, app)) {
            if (!meta) meta.emplace();
            meta->apiFormat = std::string(*wire);
        }
    } else if (meta_form == clients::LinkMetaForm::ClaudeDesktop) {
        if (format && *format != ApiFormat::Anthropic)
            return provider_link_error("Claude Desktop requires a native Anthropic Messages API endpoint");
        if (!meta) meta.emplace();
        meta->claudeDesktopMode = ClaudeDesktopMode::Direct;
        meta->apiFormat = "anthropic";
        for (const auto* model : {&request.model, &request.sonnetModel, &request.opusModel, &request.haikuModel}) {
            if (!*model) continue;
            const std::string id = trim_to_owned(**model);
            if (!id.empty())
                meta->claudeDesktopModelRoutes[id] = ClaudeDesktopModelRoute{id, std::nullopt, std::nullopt};
        }
    }
    return meta;
}

Result<Provider> build_provider_from_deeplink(AppType app, const DeepLinkImportRequest& request) {
    const clients::LinkImport* form = clients::client_module(app).link_import();
    if (!form) return provider_link_error(fmt::format("Invalid app type: {}", app_type_as_str(app)));
    std::optional<ApiFormat> format;
    if (request.apiFormat) {
        TRY_VOID(validate_api_format_for_app(app_type_as_str(app), *request.apiFormat));
        format = TRY(parse_api_format(*request.apiFormat));
    }
    TRY_VOID(reject_expanding_link_values(app, request));

    const Result<std::optional<Json>> decoded = decode_embedded_config(request);
    const Json* embedded = decoded && *decoded ? &**decoded : nullptr;
    const clients::LinkProviderFields fields = link_fields_of(request);
    const clients::LinkSettingsInput input{
        fields,
        first_deeplink_endpoint(request),
        deeplink_wire_name(app, format),
        embedded,
        !request.configFormat || *request.configFormat == "json",
        decoded ? nullptr : &decoded.error(),
    };
    Json settings = TRY(form->link_settings(input));
    std::optional<ProviderMeta> meta = TRY(build_deeplink_provider_meta(app, request, format));

    Provider provider;
    provider.name = request.name.value_or("");
    provider.settingsConfig = std::move(settings);
    provider.websiteUrl = request.homepage;
    provider.notes = request.notes;
    provider.meta = std::move(meta);
    provider.icon = request.icon;
    return provider;
}

Result<std::string> import_provider_from_deeplink(const app::AppState& state, DeepLinkImportRequest request) {
    if (request.resource != "provider")
        return provider_link_error(fmt::format("Expected provider resource, got '{}'", request.resource));
    request = TRY(merge_embedded_config(request));
    if (!request.app) return provider_link_error("Missing 'app' field for provider");
    const clients::LinkImport* named_form = nullptr;
    if (auto parsed = parse_app_type(*request.app); parsed && app_type_as_str(*parsed) == *request.app)
        named_form = clients::client_module(*parsed).link_import();
    if (!named_form || named_form->link_requires_api_key()) {
        if (!request.apiKey) return provider_link_error("API key is required (either in URL or config file)");
        if (request.apiKey->empty()) return provider_link_error("API key cannot be empty");
    }
    if (!request.endpoint) return provider_link_error("Endpoint is required (either in URL or config file)");
    const std::vector<std::string> endpoints = deeplink_endpoint_list(*request.endpoint);
    if (endpoints.empty()) return provider_link_error("Endpoint cannot be empty");
    if (!request.homepage || request.homepage->empty()) request.homepage = derive_homepage_from_api_host(endpoints[0]);
    if (!request.homepage) return provider_link_error("Homepage is required (either in URL or config file)");
    if (request.homepage->empty()) return provider_link_error("Homepage cannot be empty");
    if (!request.name) return provider_link_error("Missing 'name' field for provider");
    // The client is read as every other command reads a client id (case, blanks and the older
    // names included); only the key check above and the embedded merge want the exact key.
    auto parsed_app = parse_app_type(*request.app);
    if (!parsed_app) return provider_link_error(fmt::format("Invalid app type: {}", *request.app));
    const AppType app = *parsed_app;
    const clients::LinkImport* form = clients::client_module(app).link_import();
    if (!form) return provider_link_error(fmt::format("Invalid app type: {}", *request.app));

    Provider provider = TRY(build_provider_from_deeplink(app, request));
    auto& db = *TRY(app::require_database(state));
    // The client's own id comes first, its lookups included, even where the managed service's
    // fixed id replaces it: a store the search cannot read ends the import before anything is
    // written, whichever id the provider gets.
    std::string id;
    switch (form->link_id_form()) {
    case clients::LinkIdForm::SlugAndUuid:
        id = fmt::format("{}-{}", provider_link_slug(*request.name), TRY(provider_link_uuid_hex()));
        break;
    case clients::LinkIdForm::FreeSlug:
        id = TRY(free_provider_link_id(db, app, *form, *request.name));
        break;
    case clients::LinkIdForm::CompactNameAndTime:
        id = fmt::format("{}-{}", compact_link_name(*request.name), link_now_millis());
        break;
    }
    if (is_managed_service_link(request)) id = fmt::format("quvix-console-{}", app_type_as_str(app));
    provider.id = id;
    form->finish_link_settings(provider.settingsConfig, id);

    const clients::ClientModule& module = clients::client_module(app);
    const bool additive = module.additive();
    const bool enabled = request.enabled.value_or(additive);
    const bool stored = TRY(database::dao::query_provider_by_id(db, id, app_type_as_str(app))).has_value();
    if (!stored && (additive || enabled))
        TRY_VOID(provider::add_first_provider_live(state, app, std::move(provider), enabled));
    else if (!stored)
        TRY_VOID(provider::save_imported_provider(state, app, std::move(provider)));
    else
        TRY_VOID(provider::update_provider_checked(state, app, std::nullopt, std::move(provider)));

    for (std::size_t i = 1; i < endpoints.size(); ++i) {
        const std::string url = normalize_base_url(endpoints[i]);
        if (url.empty()) continue;
        if (auto added = provider::insert_custom_endpoint(db, app, id, url); !added)
            provider_link_log()->warn("Failed to add custom endpoint '{}': {}", network::redact_url_for_log(url, {}),
                                      added.error().display());
    }
    if (enabled && !additive && form->link_switches_when_enabled()) {
        TRY_VOID(provider::switch_provider_for_app(state, app, id));
        provider_link_log()->info("Provider '{}' set as current for {}", id, module.log_name());
    }
    return id;
}

} // namespace quvix::services::deeplink
