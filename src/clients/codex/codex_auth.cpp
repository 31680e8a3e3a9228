#include "clients/codex/codex_auth.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "clients/codex/codex_config.h"
#include "core/text/base64.h"
#include "core/text/jwt.h"
#include "core/text/unicode.h"
#include "format/live_document.h"
#include "format/toml/toml_document.h"

namespace quvix::clients::codex {

bool auth_value_has_content(const Json& value) {
    if (value.is_string()) return !core::text::is_blank(value.get_ref<const std::string&>());
    if (value.is_array() || value.is_object()) return !value.empty();
    return value.is_boolean() || value.is_number();
}

namespace {

bool member_has_content(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && auth_value_has_content(*it);
}

std::optional<Json> decode_segment(std::string_view segment) {
    auto bytes = core::text::decode_base64url(segment);
    if (!bytes) return std::nullopt;
    auto parsed = parse_json(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

} // namespace

std::optional<std::string> decode_codex_id_token_subject(std::string_view id_token) {
    auto segments = core::text::split_jwt(id_token);
    if (!segments) return std::nullopt;
    auto header = decode_segment(segments->header);
    if (!header || !member_has_content(*header, "alg") || !(*header)["alg"].is_string()) return std::nullopt;
    auto payload = decode_segment(segments->payload);
    if (!payload) return std::nullopt;
    auto sub = payload->find("sub");
    if (sub == payload->end() || !sub->is_string()) return std::nullopt;
    std::string_view trimmed = core::text::trim_white_space(sub->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> format_codex_id_token_identity(std::string_view id_token) {
    auto subject = decode_codex_id_token_subject(id_token);
    if (!subject) return std::nullopt;
    return "sub:" + *subject;
}

std::optional<std::string> get_codex_auth_identity(const Json& auth) {
    if (!auth.is_object()) return std::nullopt;
    auto tokens = auth.find("tokens");
    if (tokens == auth.end() || !tokens->is_object()) return std::nullopt;
    auto id_token = tokens->find("id_token");
    if (id_token == tokens->end() || !id_token->is_string()) return std::nullopt;
    return format_codex_id_token_identity(id_token->get_ref<const std::string&>());
}

std::optional<std::string> get_codex_auth_openai_api_key(const Json& auth) {
    if (!auth.is_object()) return std::nullopt;
    auto it = auth.find("OPENAI_API_KEY");
    if (it == auth.end() || !it->is_string()) return std::nullopt;
    std::string_view trimmed = core::text::trim_white_space(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> extract_codex_api_key(const Json* auth, const std::optional<std::string>& config_text) {
    if (auth)
        if (auto key = get_codex_auth_openai_api_key(*auth)) return key;
    if (config_text) return get_codex_bearer_token(*config_text);
    return std::nullopt;
}

bool codex_auth_json_has_any_credential(const Json& auth) {
    if (!auth.is_object()) return false;
    for (auto it = auth.begin(); it != auth.end(); ++it) {
        if (it.key() == "auth_mode") continue;
        if (it.key() == "OPENAI_API_KEY") {
            if (get_codex_auth_openai_api_key(auth)) return true;
            continue;
        }
        if (auth_value_has_content(it.value())) return true;
    }
    return false;
}

bool codex_auth_has_account_credentials(const Json& auth) {
    if (!auth.is_object()) return false;
    for (const char* key : {"personal_access_token", "agent_identity", "bedrock_api_key"})
        if (member_has_content(auth, key)) return true;
    auto tokens = auth.find("tokens");
    if (tokens == auth.end() || !tokens->is_object()) return false;
    for (const char* key : {"id_token", "access_token", "refresh_token"})
        if (member_has_content(*tokens, key)) return true;
    return false;
}

bool codex_auth_is_api_key_only(const Json& auth) {
    return !codex_auth_has_account_credentials(auth) && get_codex_auth_openai_api_key(auth).has_value();
}

namespace {

bool tokens_have_login(const Json& auth) {
    auto tokens = auth.find("tokens");
    if (tokens == auth.end() || !tokens->is_object()) return false;
    for (const char* key : {"id_token", "access_token", "refresh_token"})
        if (member_has_content(*tokens, key)) return true;
    return false;
}

} // namespace

bool codex_auth_has_active_login(const Json& auth) {
    if (!auth.is_object()) return false;
    auto mode = auth.find("auth_mode");
    if (mode != auth.end() && !mode->is_null()) {
        if (!mode->is_string()) return false;
        const std::string& m = mode->get_ref<const std::string&>();
        if (m == "apikey") return get_codex_auth_openai_api_key(auth).has_value();
        if (m == "chatgpt" || m == "chatgptAuthTokens") return tokens_have_login(auth);
        if (m == "agentIdentity") return member_has_content(auth, "agent_identity");
        if (m == "personalAccessToken") return member_has_content(auth, "personal_access_token");
        return false;
    }
    auto present = [&](const char* key) {
        auto it = auth.find(key);
        return it != auth.end() && !it->is_null();
    };
    if (present("personal_access_token")) return member_has_content(auth, "personal_access_token");
    // A Bedrock login is not one Codex activates without `auth_mode`.
    if (present("bedrock_api_key") || present("bedrock_access_keys")) return false;
    if (present("OPENAI_API_KEY")) return get_codex_auth_openai_api_key(auth).has_value();
    return tokens_have_login(auth);
}

std::optional<std::string> codex_managed_chatgpt_account_id(const Json& auth) {
    if (!auth.is_object()) return std::nullopt;
    for (auto it = auth.begin(); it != auth.end(); ++it)
        if (it.key() != "auth_mode" && it.key() != "OPENAI_API_KEY" && it.key() != "tokens" &&
            it.key() != "last_refresh")
            return std::nullopt;
    auto mode = auth.find("auth_mode");
    if (mode == auth.end() || *mode != Json("chatgpt")) return std::nullopt;
    auto key = auth.find("OPENAI_API_KEY");
    if (key != auth.end() && !key->is_null() && *key != Json("RJDSB_TDPZOWF")) return std::nullopt;
    auto tokens = auth.find("tokens");
    if (tokens == auth.end() || !tokens->is_object()) return std::nullopt;
    for (auto it = tokens->begin(); it != tokens->end(); ++it)
        if (it.key() != "id_token" && it.key() != "account_id" && it.key() != "access_token" &&
            it.key() != "refresh_token")
            return std::nullopt;
    auto account = tokens->find("account_id");
    auto access = tokens->find("access_token");
    if (account == tokens->end() || !account->is_string() || !auth_value_has_content(*account)) return std::nullopt;
    if (access == tokens->end() || !access->is_string() || !auth_value_has_content(*access)) return std::nullopt;
    return std::string(core::text::trim_white_space(account->get_ref<const std::string&>()));
}

Json build_codex_chatgpt_auth_json(std::string_view account_id, std::string_view access_token,
                                   const std::optional<std::string>& id_token, std::string_view refresh_token,
                                   std::string_view last_refresh) {
    Json tokens = Json::object();
    if (id_token) tokens["id_token"] = *id_token;
    tokens["access_token"] = std::string(access_token);
    tokens["refresh_token"] = std::string(refresh_token);
    tokens["account_id"] = std::string(account_id);
    Json auth = Json::object();
    auth["auth_mode"] = "chatgpt";
    auth["OPENAI_API_KEY"] = nullptr;
    auth["tokens"] = std::move(tokens);
    auth["last_refresh"] = std::string(last_refresh);
    return auth;
}

CodexCredentialsStoreMode codex_config_credentials_store_mode(std::string_view config_text) {
    if (config_text.find("cli_auth_credentials_store") == std::string_view::npos)
        return CodexCredentialsStoreMode::File;
    if (!format::decode_live_text("config.toml", std::string(config_text))) return CodexCredentialsStoreMode::Other;
    auto document = format::toml::Document::parse(config_text, nullptr);
    if (!document) return CodexCredentialsStoreMode::Other;
    const format::toml::Item* item = document->root().get("cli_auth_credentials_store");
    if (!item || !item->is_value() || !item->value->is_string()) return CodexCredentialsStoreMode::File;
    std::string mode = item->value->as_string().value_or("");
    if (mode == "file") return CodexCredentialsStoreMode::File;
    if (mode == "keyring") return CodexCredentialsStoreMode::Keyring;
    if (mode == "auto") return CodexCredentialsStoreMode::Auto;
    if (mode == "ephemeral") return CodexCredentialsStoreMode::Ephemeral;
    return CodexCredentialsStoreMode::Other;
}

Json sorted_json_keys(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value) out.push_back(sorted_json_keys(element));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const std::string& key : keys) out[key] = sorted_json_keys(value.at(key));
    return out;
}

} // namespace quvix::clients::codex
