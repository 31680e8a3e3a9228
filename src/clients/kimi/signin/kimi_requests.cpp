// The requests to Kimi shared by the sign-in and the account commands: headers and time-out,
// reply reading, the account lookup, the identity refresh and the model discovery.

#include <fmt/format.h>

#include "clients/kimi/signin/kimi_internal.h"
#include "core/text/unicode.h"
#include "network/shared_client.h"

namespace quvix::clients::kimi::signin {

namespace ck = clients::kimi;
namespace fs = std::filesystem;

namespace {

const Json* kimi_reply_member(const Json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(std::string(name));
    return it == value.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> kimi_reply_decimal(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        return v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (out > (UINT64_MAX - d) / 10) return std::nullopt;
        out = out * 10 + d;
    }
    return out;
}

bool kimi_string_array_holds(const Json* array, std::string_view wanted) {
    if (!array || !array->is_array()) return false;
    for (const auto& item : *array)
        if (item.is_string() && item == wanted) return true;
    return false;
}

} // namespace

network::HttpClient kimi_http(const KimiOAuthState& state) {
    return state.options.http ? state.options.http() : network::get_shared_http_client();
}
std::chrono::steady_clock::time_point kimi_monotonic_now(const KimiOAuthState& state) {
    return state.options.monotonic_now ? state.options.monotonic_now() : std::chrono::steady_clock::now();
}
std::int64_t kimi_unix_now(const KimiOAuthState& state) {
    if (state.options.unix_now_secs) return state.options.unix_now_secs();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

network::HttpRequest kimi_request(std::string method, std::string url, std::string_view device_id) {
    network::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout = std::chrono::seconds(30);
    request.max_body_bytes = kKimiMaxReplyBytes;
    for (auto& header : ck::kimi_request_headers(device_id)) request.headers.push_back(std::move(header));
    return request;
}

network::HttpRequest kimi_post_request(std::string_view origin, std::string_view path, std::string_view device_id,
                                       std::string form_body) {
    auto request = kimi_request("POST", std::string(origin) + std::string(path), device_id);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(form_body);
    return request;
}

network::HttpRequest kimi_bearer_get(std::string url, std::string_view access_token, std::string_view device_id) {
    auto request = kimi_request("GET", std::move(url), device_id);
    request.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
    // A token is never carried to wherever a redirect points.
    request.redirects = network::RedirectPolicy::Never;
    return request;
}

std::string format_kimi_request_error(std::string_view context, std::string_view endpoint,
                                      const network::TransportError& error) {
    return fmt::format("{} ({}): {}", context, network::mask_proxy_url(endpoint), error.message);
}

KimiResult<KimiReply> read_kimi_json_response(const network::HttpResponse& reply) {
    auto body = parse_json(reply.body);
    if (!body) return std::unexpected(fmt::format("Unexpected Kimi response (HTTP {})", reply.status));
    return KimiReply{reply.status, std::move(*body)};
}

KimiResult<KimiReply> send_kimi_request(const KimiOAuthState& state, network::HttpRequest request,
                                        std::string_view context, std::string_view endpoint) {
    auto reply = kimi_http(state).send(std::move(request));
    if (reply) return read_kimi_json_response(*reply);
    if (const auto head = reply.error().head_status)
        return std::unexpected(fmt::format("Unexpected Kimi response (HTTP {})", *head));
    return std::unexpected(format_kimi_request_error(context, endpoint, reply.error()));
}

std::optional<std::string> optional_kimi_text_field(const Json& value, std::string_view member) {
    const Json* field = kimi_reply_member(value, member);
    if (!field) return std::nullopt;
    if (field->is_string()) {
        auto trimmed = core::text::trim_white_space(field->get_ref<const std::string&>());
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    if (field->is_number_integer()) return field->dump();
    if (field->is_number_float()) return field->dump();
    return std::nullopt;
}

KimiResult<KimiIdentity> lookup_kimi_account_identity(const KimiOAuthState& state, const std::string& api_base,
                                                      const std::string& access_token, const std::string& device_id) {
    const std::string url = api_base + "/me";
    auto read =
        send_kimi_request(state, kimi_bearer_get(url, access_token, device_id), "Kimi account lookup failed", url);
    if (!read) return std::unexpected(read.error());
    if (read->status != 200) return std::unexpected(fmt::format("Kimi account lookup failed (HTTP {})", read->status));
    auto user_id = optional_kimi_text_field(read->body, "user_id");
    if (!user_id) user_id = optional_kimi_text_field(read->body, "id");
    if (!user_id) return std::unexpected(std::string("Kimi account lookup returned no user id"));
    KimiIdentity identity;
    identity.user_id = std::move(*user_id);
    identity.nickname = optional_kimi_text_field(read->body, "nickname");
    identity.avatar = optional_kimi_text_field(read->body, "avatar");
    return identity;
}

bool kimi_identity_out_of_date(const KimiAccountStore& store, const std::string& account_id,
                               const std::optional<std::string>& fingerprint) {
    auto stored = store.accounts.find(account_id);
    return stored == store.accounts.end() || stored->second.token != fingerprint;
}

void refresh_kimi_account_identities(const KimiOAuthState& state, const fs::path& home, const fs::path& store_path,
                                     const Json* given) {
    ck::KimiValue config = given ? ck::KimiValue(*given) : ck::read_kimi_code_config(home);
    if (!config) return;
    const KimiAccountStore store = load_kimi_account_store(store_path);
    const Json* providers = kimi_reply_member(*config, "providers");
    if (!providers || !providers->is_object()) return;
    std::optional<std::string> device_id;
    for (auto it = providers->begin(); it != providers->end(); ++it) {
        if (!ck::find_kimi_oauth_provider(*config, it.key())) continue;
        auto path = ck::resolve_kimi_credentials_path(home, (*it)["oauth"]);
        if (!path || !ck::check_kimi_credentials_target(home, *path)) continue;
        auto credentials = ck::read_kimi_credentials_file(*path);
        if (credentials.kind != ck::KimiCredentialRead::Kind::Value) continue;
        const auto fingerprint = ck::kimi_token_fingerprint(credentials.value);
        if (!kimi_identity_out_of_date(store, it.key(), fingerprint)) continue;
        if (!ck::kimi_access_token_valid(credentials.value, kimi_unix_now(state))) continue;
        const Json* base = kimi_reply_member(*it, "base_url");
        if (!base || !base->is_string()) continue;
        if (!device_id) {
            auto loaded = ck::load_kimi_device_id(home);
            if (!loaded) return;
            device_id = std::move(*loaded);
        }
        auto identity = lookup_kimi_account_identity(state, base->get<std::string>(),
                                                     credentials.value["access_token"].get<std::string>(), *device_id);
        if (!identity) continue;
        identity->token = fingerprint;
        (void)record_kimi_account_identity(store_path, it.key(), *identity);
    }
}

KimiResult<KimiModelCatalogue> discover_kimi_models(const KimiOAuthState& state, const std::string& api_base,
                                                    const std::string& access_token, const std::string& device_id) {
    auto read = send_kimi_request(state, kimi_bearer_get(api_base + "/models", access_token, device_id),
                                  "Kimi model discovery failed", api_base);
    if (!read) return std::unexpected(read.error());
    if (read->status != 200) return std::unexpected(fmt::format("Kimi model discovery failed (HTTP {})", read->status));
    return map_kimi_models_reply(read->body);
}

KimiResult<KimiModelCatalogue> map_kimi_models_reply(const Json& reply) {
    const Json* data = kimi_reply_member(reply, "data");
    if (!data || !data->is_array() || data->empty())
        return std::unexpected(std::string("No models available for Kimi Code"));
    KimiModelCatalogue catalogue;
    for (const auto& element : *data) {
        auto id = ck::require_kimi_string_field(element, "id");
        if (!id) return std::unexpected(id.error());
        const Json* limit = kimi_reply_member(element, "limit");
        const Json* context_raw = limit ? kimi_reply_member(*limit, "context") : nullptr;
        const auto context = context_raw ? kimi_reply_decimal(*context_raw) : std::nullopt;
        if (!context || *context < 1 || *context > static_cast<std::uint64_t>(INT64_MAX))
            return std::unexpected(fmt::format("Kimi model '{}' has no valid context length", *id));

        const Json* modalities = kimi_reply_member(element, "modalities");
        const Json* input = modalities ? kimi_reply_member(*modalities, "input") : nullptr;
        const Json* reasoning = kimi_reply_member(element, "reasoning");
        const Json* reasoning_type = reasoning ? kimi_reply_member(*reasoning, "type") : nullptr;
        const bool only = reasoning_type && reasoning_type->is_string() && *reasoning_type == "only";
        const bool thinking = only || (reasoning_type && reasoning_type->is_string() && *reasoning_type == "both");
        const Json* tools = kimi_reply_member(element, "tools");
        const Json* dynamic = tools ? kimi_reply_member(*tools, "dynamic_load") : nullptr;
        const Json* tool_use = kimi_reply_member(element, "supports_tool_use");

        std::vector<std::string> capabilities;
        if (!(tool_use && tool_use->is_boolean() && !tool_use->get<bool>())) capabilities.push_back("tool_use");
        for (auto [kind, capability] :
             {std::pair{"image", "image_in"}, std::pair{"video", "video_in"}, std::pair{"audio", "audio_in"}})
            if (kimi_string_array_holds(input, kind)) capabilities.push_back(capability);
        if (thinking) capabilities.push_back("thinking");
        if (only) capabilities.push_back("always_thinking");
        if (dynamic && dynamic->is_boolean() && dynamic->get<bool>())
            capabilities.push_back("dynamically_loaded_tools");

        KimiModelEntry entry;
        entry.provider = std::string(ck::kKimiPrimaryProviderId);
        entry.model = *id;
        entry.max_context_size = static_cast<std::int64_t>(*context);
        entry.capabilities = std::move(capabilities);
        if (const Json* name = kimi_reply_member(element, "display_name"); name && name->is_string())
            entry.display_name = name->get<std::string>();
        if (const Json* protocol = kimi_reply_member(element, "protocol"); protocol && protocol->is_string()) {
            if (*protocol == "response") {
                entry.protocol = "openai_responses";
            } else if (*protocol == "anthropic") {
                entry.protocol = "anthropic";
                entry.beta_api = true;
                if (thinking) entry.adaptive_thinking = true;
            }
        }
        const Json* effort = reasoning ? kimi_reply_member(*reasoning, "effort") : nullptr;
        const Json* valid = effort ? kimi_reply_member(*effort, "valid") : nullptr;
        if (valid && valid->is_array()) {
            std::vector<std::string> levels;
            for (const auto& level : *valid)
                if (level.is_string() && !level.get_ref<const std::string&>().empty())
                    levels.push_back(level.get<std::string>());
            if (!levels.empty()) {
                const Json* def = kimi_reply_member(*effort, "default");
                if (def && def->is_string() &&
                    std::find(levels.begin(), levels.end(), def->get<std::string>()) != levels.end())
                    entry.default_effort = def->get<std::string>();
                entry.support_efforts = std::move(levels);
            }
        }
        const std::string key = "kimi-code/" + *id;
        auto same = std::find_if(catalogue.begin(), catalogue.end(), [&](const auto& e) { return e.first == key; });
        if (same != catalogue.end())
            same->second = std::move(entry);
        else
            catalogue.emplace_back(key, std::move(entry));
    }
    return catalogue;
}

KimiModelCatalogue rebase_kimi_models_for_provider(const KimiModelCatalogue& catalogue, const std::string& provider_id,
                                                   const std::string& key_prefix,
                                                   const std::optional<std::string>& label) {
    KimiModelCatalogue out;
    const bool primary = provider_id == ck::kKimiPrimaryProviderId;
    for (const auto& [key, original] : catalogue) {
        KimiModelEntry entry = original;
        entry.provider = provider_id;
        std::string new_key = key;
        if (!primary) {
            if (label && !core::text::is_blank(*label))
                entry.display_name = fmt::format("{} ({})", entry.display_name.value_or(entry.model),
                                                 core::text::trim_white_space(*label));
            new_key = key_prefix + "/" + entry.model;
        }
        auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == new_key; });
        if (same != out.end())
            same->second = std::move(entry);
        else
            out.emplace_back(std::move(new_key), std::move(entry));
    }
    return out;
}

namespace {
const core::codec::RecordCodec<KimiModelEntry>& kimi_model_entry_codec() {
    static const core::codec::RecordCodec<KimiModelEntry> codec = [] {
        using R = KimiModelEntry;
        using core::codec::Omit;
        core::codec::RecordCodec<R> c("KimiModelEntry");
        c.required("provider", &R::provider)
            .required("model", &R::model)
            .required("max_context_size", &R::max_context_size)
            .required("capabilities", &R::capabilities)
            .optional("display_name", &R::display_name, Omit::IfNone)
            .optional("protocol", &R::protocol, Omit::IfNone)
            .optional("beta_api", &R::beta_api, Omit::IfNone)
            .optional("adaptive_thinking", &R::adaptive_thinking, Omit::IfNone)
            .optional("default_effort", &R::default_effort, Omit::IfNone)
            .optional("support_efforts", &R::support_efforts, Omit::IfNone);
        return c;
    }();
    return codec;
}
} // namespace

Json kimi_model_entry_json(const KimiModelEntry& entry) { return kimi_model_entry_codec().write(entry); }

Json kimi_model_catalogue_json(const KimiModelCatalogue& catalogue) {
    Json out = Json::object();
    for (const auto& [key, entry] : catalogue) out[key] = kimi_model_entry_json(entry);
    return out;
}

} // namespace quvix::clients::kimi::signin
