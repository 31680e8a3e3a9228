#include "clients/codex/signin/model_list.h"

#include <algorithm>
#include <initializer_list>

#include "clients/codex/signin/codex_api_client.h"
#include "clients/shared/vendor_http.h"
#include "core/text/unicode.h"
#include "network/http_client.h"
#include "network/reply_text.h"
#include "network/shared_client.h"

namespace quvix::clients::codex::signin {

namespace {

constexpr const char* kCodexModelsClientVersion = "0.159.0";

std::optional<std::string> first_nonblank_text_field(const Json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) continue;
        const auto trimmed = core::text::trim_white_space(it->get_ref<const std::string&>());
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

void push_codex_model_entry(std::vector<FetchedModel>& out, const Json& element, const std::string* key) {
    std::optional<std::string> id;
    std::optional<std::string> owner;
    if (element.is_string()) {
        const auto trimmed = core::text::trim_white_space(element.get_ref<const std::string&>());
        if (!trimmed.empty()) id = std::string(trimmed);
    } else if (element.is_object()) {
        id = first_nonblank_text_field(element, {"slug", "id", "model", "name"});
        owner = first_nonblank_text_field(element, {"owned_by", "ownedBy", "provider", "vendor", "category", "owner"});
    }
    if (!id && key && !core::text::is_blank(*key)) id = std::string(core::text::trim_white_space(*key));
    if (!id) return;
    out.push_back(FetchedModel{*id, owner ? *owner : std::string("Codex")});
}

} // namespace

std::vector<FetchedModel> parse_codex_model_list(const Json& reply) {
    std::vector<FetchedModel> out;
    const Json* list = nullptr;
    if (reply.is_object()) {
        for (const char* key : {"data", "models", "items"}) {
            auto it = reply.find(key);
            if (it != reply.end() && it->is_array()) {
                list = &*it;
                break;
            }
        }
    }
    if (!list && reply.is_array()) list = &reply;
    if (list)
        for (const auto& element : *list) push_codex_model_entry(out, element, nullptr);
    if (reply.is_object()) {
        if (auto models = reply.find("models"); models != reply.end() && models->is_object())
            for (auto it = models->begin(); it != models->end(); ++it) {
                const std::string key = it.key();
                push_codex_model_entry(out, it.value(), &key);
            }
    }
    std::stable_sort(out.begin(), out.end(), [](const FetchedModel& a, const FetchedModel& b) { return a.id < b.id; });
    out.erase(
        std::unique(out.begin(), out.end(), [](const FetchedModel& a, const FetchedModel& b) { return a.id == b.id; }),
        out.end());
    return out;
}

std::string truncate_error_body(const std::string& body) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if ((static_cast<unsigned char>(body[i]) & 0xC0) == 0x80) continue;
        if (chars == 512) return body.substr(0, i) + "...";
        ++chars;
    }
    return body;
}

std::expected<std::vector<FetchedModel>, std::string>
CodexApiClient::models(const std::optional<std::string>& account_id) {
    std::string id = account_id ? std::string(core::text::trim_white_space(*account_id)) : std::string();
    if (id.empty()) {
        auto fallback = m_store.resolve_codex_default_account_id();
        if (!fallback) return std::unexpected(std::string("No ChatGPT account available"));
        id = *fallback;
    }
    auto token = m_protocol.refresh_account_tokens(id);
    if (!token) return std::unexpected("Codex OAuth token unavailable: " + token.error().display());
    auto account = m_store.account(id);
    if (!account) return std::unexpected(CodexOAuthError{CodexOAuthError::Kind::AccountNotFound, id}.display());
    if (!account->chatgpt_account_id)
        return std::unexpected(
            CodexOAuthError{CodexOAuthError::Kind::Parse, "账号缺少 chatgpt_account_id，请重新认证"}.display());
    network::HttpRequest request;
    request.url = clients::shared::usage_vendor_origins().chatgpt_backend +
                  "/backend-api/codex/models?client_version=" + kCodexModelsClientVersion;
    request.headers = {{"Authorization", "Bearer " + *token},
                       {"originator", "codex_cli_rs"},
                       {"version", kCodexModelsClientVersion},
                       {"chatgpt-account-id", *account->chatgpt_account_id}};
    request.timeout = std::chrono::seconds(15);
    request.redirects = network::RedirectPolicy::Never; // the bearer token stays with its origin
    request.max_body_bytes = 16ull * 1024 * 1024;
    auto reply = network::get_shared_http_client().send(request);
    if (!reply) {
        // A head that arrived before its body failed is a reply that could not be read, not a
        // request that went unanswered: a refusal with an empty body, or a body that cannot parse.
        const auto& failure = reply.error();
        if (failure.head_status && (*failure.head_status < 200 || *failure.head_status > 299))
            return std::unexpected("HTTP " + network::format_status(*failure.head_status) + ": ");
        if (failure.head_status) return std::unexpected("Failed to parse response: " + failure.message);
        return std::unexpected("Request failed: " + failure.message);
    }
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(
            "HTTP " + network::format_status(reply->status) + ": " +
            truncate_error_body(network::decode_reply_text(reply->header("Content-Type"), reply->body)));
    auto parsed = parse_json(reply->body);
    if (!parsed) return std::unexpected("Failed to parse response: " + parsed.error().text());
    return parse_codex_model_list(*parsed);
}

} // namespace quvix::clients::codex::signin
