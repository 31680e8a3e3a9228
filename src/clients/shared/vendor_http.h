#pragma once
// The one way the balance and coding-plan sources talk to a vendor: a GET with a 15-second
// limit on the program's shared HTTP client, and the reading rules they all share (a
// refused key, another error status, an unreadable or non-JSON body). The vendors' origins
// are fixed; tests may point them at servers on this machine, never anywhere else, so a
// user's key only ever goes to the vendor it belongs to.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "network/http_client.h"

namespace quvix::clients::shared {

inline constexpr std::chrono::milliseconds kVendorRequestTimeout{15'000};

// The HTTPS origins of the vendors asked for balances and coding-plan quotas.
struct UsageVendorOrigins {
    std::string deepseek{"https://api.deepseek.com"};
    std::string stepfun{"https://api.stepfun.com"};
    std::string siliconflow_mainland{"https://api.siliconflow.cn"};
    std::string siliconflow_international{"https://api.siliconflow.com"};
    std::string openrouter{"https://openrouter.ai"};
    std::string novita{"https://api.novita.ai"};
    std::string zhipu_mainland{"https://open.bigmodel.cn"};
    std::string zhipu_international{"https://api.z.ai"};
    std::string kimi_coding{"https://api.kimi.com/coding/v1"};
    std::string minimax_mainland{"https://api.minimaxi.com"};
    std::string minimax_international{"https://api.minimax.io"};
    std::string opencode{"https://opencode.ai"};
    // The OpenAPI host that answers the signed Volcengine plan queries.
    std::string volcengine_openapi{"https://open.volcengineapi.com"};
    std::string command_code{"https://api.commandcode.ai"};
    // The API whose OAuth usage endpoint Claude Code itself reads.
    std::string anthropic_api{"https://api.anthropic.com"};
    // The ChatGPT back end whose usage and reset-credit endpoints the Codex CLI reads.
    std::string chatgpt_backend{"https://chatgpt.com"};
    // The Code Assist service the Gemini CLI talks to, and Google's OAuth token endpoint.
    std::string google_code_assist{"https://cloudcode-pa.googleapis.com"};
    std::string google_oauth{"https://oauth2.googleapis.com"};
    // The Grok web site, whose billing service reports Grok Build credits.
    std::string grok_web{"https://grok.com"};
    // The limit of one whole request; a test may shorten it, never lengthen it.
    std::chrono::milliseconds timeout{kVendorRequestTimeout};
    bool operator==(const UsageVendorOrigins&) const = default;
};

// The origins in force: the fixed ones, except where a test put a loopback origin.
UsageVendorOrigins usage_vendor_origins();

// For tests: replaces the origins while the object lives. An entry that is not a loopback
// URL is ignored (the fixed origin stays), so the hook can only ever keep requests on
// this machine.
class ScopedUsageVendorOrigins {
  public:
    explicit ScopedUsageVendorOrigins(UsageVendorOrigins origins);
    ~ScopedUsageVendorOrigins();
    ScopedUsageVendorOrigins(const ScopedUsageVendorOrigins&) = delete;
    ScopedUsageVendorOrigins& operator=(const ScopedUsageVendorOrigins&) = delete;

  private:
    std::optional<UsageVendorOrigins> m_previous;
};

// What a vendor answered, once it answered at all.
struct VendorReply {
    enum class Kind : std::uint8_t {
        Json,         // 2xx with a JSON body: `json`
        AuthRejected, // 401 or 403: `text` is the body, as for HttpError
        HttpError,    // any other status outside 2xx: `text` is the body ("" when unreadable)
        NotJson,      // 2xx whose body is not JSON: `text` is the parser's message
    };
    Kind kind = Kind::Json;
    std::uint16_t status = 0;
    Json json;
    std::string text;
    // The headers of the reply, and its body as it came ("" when it could not be read).
    network::HeaderList headers;
    std::string body;
    // Why the body of a reply outside 2xx could not be read (its `text` is then ""); none
    // when it was read.
    std::optional<std::string> unread_cause;
};

// GET `url` with `headers` through the shared client, limited to 15 seconds. The error
// texts are "Network error: " + cause (nothing came back, time-out included) and "Failed to
// read response: " + cause (a 2xx body that could not be read). `secret` (the key sent) is
// blanked out of every text that comes back, as a vendor may quote it.
std::expected<VendorReply, std::string> vendor_get(const std::string& url, network::HeaderList headers,
                                                   std::string_view secret);

// Says, from a reply's head alone, that its body is not needed.
using VendorHeadSuffices = std::function<bool(const network::HttpResponse& head)>;

// A refused key (401 or 403): the status is the whole answer, the body is left unread.
bool head_refuses_key(const network::HttpResponse& head);

// The same for any request (a POST with its body): the method, URL, headers and body come
// from `request`. Its time limit is the shorter of its own (when set) and the one in force.
// A head that `head_suffices` accepts ends the request there: the reply's body is then not
// read (it is "", and a 2xx reply is NotJson).
std::expected<VendorReply, std::string> vendor_send(network::HttpRequest request, std::string_view secret,
                                                    const VendorHeadSuffices& head_suffices = {});

// `text` with every occurrence of `secret` (trimmed) replaced by "***"; a secret of fewer
// than six characters changes nothing.
std::string redact_secret(std::string text, std::string_view secret);

// `text` with the shared reader's "Failed to read response: " replaced by `prefix`; other
// texts unchanged.
std::string reword_read_failure(std::string text, std::string_view prefix);

// A member as a number, also when written as numeric text; nothing when absent or not numeric.
std::optional<double> json_field_as_f64(const Json& object, std::string_view key);

} // namespace quvix::clients::shared
