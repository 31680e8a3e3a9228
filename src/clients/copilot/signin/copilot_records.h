#pragma once
// The readers and writers of the Copilot store file and of GitHub's replies. Every reader
// reads JSON text whole: a repeated key, a value of the wrong type, a missing required key
// or text after the value makes the text unreadable; the error is the reader's message.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/copilot/signin/copilot_auth.h"

namespace quvix::clients::copilot::signin {

struct CopilotAuthStore {
    std::uint32_t version = 0;
    std::map<std::string, GitHubAccountData> accounts;
    std::optional<std::string> default_account_id;
    std::optional<std::string> github_token;
    std::optional<std::int64_t> authenticated_at;
};

struct GitHubOAuthResponse {
    std::optional<std::string> access_token;
    std::optional<std::string> token_type;
    std::optional<std::string> scope;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};

struct CopilotTokenResponse {
    std::string token;
    std::int64_t expires_at = 0;
    std::optional<std::int64_t> refresh_in;
};

template <class T> using Parsed = std::expected<T, std::string>;

// `default_domain` fills an account stored without `github_domain`.
Parsed<CopilotAuthStore> parse_copilot_store(std::string_view text, const std::string& default_domain);
// Pretty JSON, version 3, the accounts and the default (left out when none).
std::string copilot_store_text(const std::map<std::string, GitHubAccountData>& accounts,
                               const std::optional<std::string>& default_id);

Parsed<GitHubUser> parse_github_user(std::string_view text);
Parsed<GitHubDeviceCodeResponse> parse_github_device_code(std::string_view text);
// The same record as the page gets it back.
const core::codec::RecordCodec<GitHubDeviceCodeResponse>& github_device_code_codec();
Parsed<GitHubOAuthResponse> parse_github_oauth_response(std::string_view text);
Parsed<CopilotTokenResponse> parse_copilot_token_response(std::string_view text);
Parsed<CopilotUsageResponse> parse_copilot_usage_response(std::string_view text);
Parsed<std::vector<CopilotModel>> parse_copilot_models_response(std::string_view text);

// The reasoning levels by their lower-case names, and the model record as the page gets it.
const core::codec::EnumCodec<CopilotReasoningEffort>& copilot_reasoning_effort_codec();
const core::codec::RecordCodec<CopilotModel>& copilot_model_codec();

} // namespace quvix::clients::copilot::signin

namespace quvix::core::codec {
template <> struct Codec<clients::copilot::signin::CopilotReasoningEffort> {
    static ReadResult<clients::copilot::signin::CopilotReasoningEffort> read(const Json& v) {
        return clients::copilot::signin::copilot_reasoning_effort_codec().read(v);
    }
    static Json write(clients::copilot::signin::CopilotReasoningEffort e) {
        return clients::copilot::signin::copilot_reasoning_effort_codec().write(e);
    }
};
} // namespace quvix::core::codec
