/*
 * Turns a Copilot provider link, with or without an embedded configuration, into the settings of a
 * new provider. read_copilot_link_config reduces the accepted configuration shapes to one
 * CopilotLinkConfig. CopilotLinkImport uses it twice: merge_link_config fills the gaps in the
 * link's fields, and link_settings builds the provider block and model list. The two must agree on
 * bearer tokens, because a token is never copied into the fields and link_settings has to read it
 * from the configuration again.
 */
#include "clients/copilot/link_config.h"

#include <algorithm>

#include "clients/copilot/copilot_live.h"
#include "clients/shared/link_provider.h"
#include "core/text/unicode.h"

namespace quvix::clients::copilot {
namespace {

AppError copilot_link_error(std::string message) { return AppError::invalid_input(std::move(message)); }

// A text member trimmed; none when missing, not a string or blank.
std::optional<std::string> copilot_link_text(const Json& object, std::string_view key) {
    const std::string* text = shared::json_string_member(object, key);
    if (!text) return std::nullopt;
    std::string_view trimmed = core::text::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The configuration's models after the link's own, in list order, the link's model not twice.
void extend_with_config_models(Json& models, const std::vector<std::string>& ids, std::string_view model) {
    for (const std::string& id : ids)
        if (id != model) models.push_back(Json{{"id", id}});
}

class CopilotLinkImport final : public TemplateExpandingLinkImport {
  public:
    using TemplateExpandingLinkImport::TemplateExpandingLinkImport;

    // The link's own values win, as each field is filled only while unset. When the configuration
    // holds both a key and a bearer token, apiKey stays unset, which is what lets link_settings
    // reach its bearer branch.
    Result<void> merge_link_config(LinkProviderFields& fields, const Json& config) const override {
        const CopilotLinkConfig cfg = TRY(read_copilot_link_config(config));
        // A provider that signs in with a bearer token gets no key from the configuration.
        if (!fields.apiKey && !cfg.bearerToken) fields.apiKey = cfg.apiKey;
        if (!fields.endpoint) fields.endpoint = cfg.baseUrl;
        if (!fields.model && !cfg.models.empty()) fields.model = cfg.models.front();
        return {};
    }
    bool judges_merged_link_values() const override { return false; }

    Result<Json> link_settings(const LinkSettingsInput& input) const override {
        const std::string model = TRY(shared::require_deeplink_model("copilot", input.fields));
        Json provider = Json::object();
        // The wire name "anthropic" becomes the provider type and writes no wireApi. Another name,
        // such as "responses", gives type "openai" with wireApi "responses".
        if (input.wire_name == "anthropic") {
            provider["type"] = "anthropic";
        } else {
            provider["type"] = "openai";
            provider["wireApi"] = input.wire_name;
        }
        provider["baseUrl"] = input.first_endpoint;
        if (input.embedded_error) return *input.embedded_error;
        std::optional<CopilotLinkConfig> cfg;
        if (input.embedded) cfg = TRY(read_copilot_link_config(*input.embedded));
        std::string credential_key;
        std::string credential;
        // A key in the fields beats a bearer token. One made only of blanks still takes this
        // branch, trims to empty and is refused below, without falling back to the token.
        if (input.fields.apiKey) {
            credential_key = "apiKey";
            credential = std::string(core::text::trim_white_space(*input.fields.apiKey));
        } else if (cfg && cfg->bearerToken) {
            credential_key = "bearerToken";
            credential = *cfg->bearerToken;
        } else {
            return copilot_link_error("Copilot CLI needs an API key or bearer token");
        }
        if (credential.empty() || has_expansion_syntax(credential, false))
            return copilot_link_error("Invalid Copilot CLI credential in link");
        provider[credential_key] = std::move(credential);

        // The link's model comes first, then the configuration's others: model "a" with configured
        // "b", "a", "c" gives a, b, c. The env form adds nothing, even when its COPILOT_MODEL
        // differs from the link's model.
        Json models = Json::array({Json{{"id", model}}});
        if (cfg && input.embedded->is_object() && input.embedded->contains("provider"))
            extend_with_config_models(models, cfg->models, model);
        Json settings = Json::object();
        settings["provider"] = std::move(provider);
        settings["models"] = std::move(models);
        return settings;
    }

    LinkIdForm link_id_form() const override { return LinkIdForm::FreeSlug; }
    Result<bool> link_id_in_client_files(std::string_view id) const override { return copilot_provider_exists(id); }
    // A bearer token can stand in for the key, so link_settings does the refusing when neither is
    // present.
    bool link_requires_api_key() const override { return false; }
};

} // namespace

// Accepts a "provider" block with "models" beside it, an "env" map, or the bare variable map
// itself. The presence of "provider" alone selects the first form, so a null there is an error and
// does not fall back to env.
Result<CopilotLinkConfig> read_copilot_link_config(const Json& config) {
    const bool provider_form = config.is_object() && config.contains("provider");
    const Json* provider = provider_form ? &config.at("provider") : shared::json_member(config, "env");
    if (!provider_form && !provider) provider = &config;
    if (!provider->is_object()) return copilot_link_error("Copilot CLI provider config must be an object");
    CopilotLinkConfig cfg;
    if (!provider_form) {
        // The env form yields at most one model, and blank variables count as missing.
        if (auto model = copilot_link_text(*provider, "COPILOT_MODEL")) cfg.models.push_back(std::move(*model));
        cfg.baseUrl = copilot_link_text(*provider, "COPILOT_PROVIDER_BASE_URL");
        cfg.apiKey = copilot_link_text(*provider, "COPILOT_PROVIDER_API_KEY");
        cfg.bearerToken = copilot_link_text(*provider, "COPILOT_PROVIDER_BEARER_TOKEN");
        return cfg;
    }
    if (const Json* models = shared::json_member(config, "models")) {
        if (!models->is_array()) return copilot_link_error("Copilot CLI models must be an array");
        for (const Json& entry : *models) {
            auto id = copilot_link_text(entry, "id");
            if (!id || has_expansion_syntax(*id, false))
                return copilot_link_error("Each Copilot CLI model needs a literal model ID");
            // Repeats are dropped but list order is kept, because merge_link_config takes the
            // first entry as the default model. One entry without a usable ID rejects the whole
            // configuration.
            if (std::find(cfg.models.begin(), cfg.models.end(), *id) == cfg.models.end())
                cfg.models.push_back(std::move(*id));
        }
    }
    cfg.baseUrl = copilot_link_text(*provider, "baseUrl");
    cfg.apiKey = copilot_link_text(*provider, "apiKey");
    cfg.bearerToken = copilot_link_text(*provider, "bearerToken");
    return cfg;
}

const LinkImport& copilot_link_import() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const CopilotLinkImport rules({"anthropic", "completions", "responses", ""});
    return rules;
}

} // namespace quvix::clients::copilot
