#pragma once
// Volcengine's Agent Plan and Coding Plan usage, read through two actions of its OpenAPI.
// The vendor wants an account AccessKey pair, not an inference key, and every request
// signed: an HMAC-SHA256 chain laid out like AWS Signature Version 4 (algorithm label
// "HMAC-SHA256", headers `X-Date` and `X-Content-Sha256`, the secret entering the chain
// with no prefix, the scope ending in "request").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "records/usage_result.h"
#include "services/provider/usage/usage_sources.h"

namespace quvix::services::provider::usage {

struct VolcengineSignature {
    std::string authorization;
    std::string xDate;
    std::string contentSha256;
    bool operator==(const VolcengineSignature&) const = default;
};

// Unreserved bytes (A-Z a-z 0-9 - . _ ~) kept, every other byte "%XX" in upper-case hex.
std::string percent_encode_component(std::string_view text);
// "Action=<action>&Region=<region>&Version=2024-01-01", each part percent-encoded.
std::string build_volcengine_query(std::string_view action, std::string_view region);
// `host` is what the URL names and the signed `host` line carries (with its port, if any).
VolcengineSignature sign_volcengine_request(std::string_view host, std::string_view access_key_id,
                                            std::string_view secret_access_key, std::string_view region,
                                            std::string_view canonical_query, std::string_view body,
                                            std::chrono::system_clock::time_point time);

// The region label in the base URL's host ("ark.cn-shanghai.volces.com" gives cn-shanghai),
// "cn-beijing" when it names none.
std::string volcengine_region_from_base_url(std::string_view base_url);

struct VolcengineResponseError {
    std::string code;
    std::string message;
};
std::optional<VolcengineResponseError> read_volcengine_response_error(const Json& value);
bool is_volcengine_auth_error_code(std::string_view code);

std::vector<QuotaTier> parse_volcengine_afp_usage(const Json& payload);
std::vector<QuotaTier> parse_volcengine_coding_plan_usage(const Json& payload);
// "<action>=<the value as compact JSON, at most 700 characters>".
std::string format_action_response_snippet(std::string_view action, const Json& value);

// The Volcengine branch of the coding-plan query: the Agent Plan first, the Coding Plan only
// when the first answer holds no window. The pair is already trimmed and not empty.
std::expected<CodingPlanAnswer, std::string> query_volcengine_coding_plan(const std::string& region,
                                                                          const std::string& access_key_id,
                                                                          const std::string& secret_access_key);

} // namespace quvix::services::provider::usage
