#pragma once
// The pieces of the Kimi sign-in shared between its files; not used outside this folder.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clients/kimi/signin/kimi_oauth.h"
#include "network/http_client.h"

namespace quvix::clients::kimi::signin {

// Kimi's replies are small JSON documents; anything larger is not one.
inline constexpr std::uint64_t kKimiMaxReplyBytes = 1024 * 1024;

struct KimiReply {
    std::uint16_t status = 0;
    Json body;
};

network::HttpClient kimi_http(const KimiOAuthState& state);
std::chrono::steady_clock::time_point kimi_monotonic_now(const KimiOAuthState& state);
std::int64_t kimi_unix_now(const KimiOAuthState& state);

network::HttpRequest kimi_request(std::string method, std::string url, std::string_view device_id);
network::HttpRequest kimi_post_request(std::string_view origin, std::string_view path, std::string_view device_id,
                                       std::string form_body);
network::HttpRequest kimi_bearer_get(std::string url, std::string_view access_token, std::string_view device_id);
std::string format_kimi_request_error(std::string_view context, std::string_view endpoint,
                                      const network::TransportError& error);
KimiResult<KimiReply> read_kimi_json_response(const network::HttpResponse& reply);
// Sends `request` and reads its reply as status and JSON. A request that got no reply fails with
// `format_kimi_request_error` (`context`, `endpoint`); a reply whose body could not be read
// (cut off, too large, timed out) is an unreadable reply, told as "Unexpected Kimi response".
KimiResult<KimiReply> send_kimi_request(const KimiOAuthState& state, network::HttpRequest request,
                                        std::string_view context, std::string_view endpoint);
std::optional<std::string> optional_kimi_text_field(const Json& value, std::string_view member);
bool kimi_identity_out_of_date(const KimiAccountStore& store, const std::string& account_id,
                               const std::optional<std::string>& fingerprint);
KimiResult<KimiModelCatalogue> discover_kimi_models(const KimiOAuthState& state, const std::string& api_base,
                                                    const std::string& access_token, const std::string& device_id);

} // namespace quvix::clients::kimi::signin
