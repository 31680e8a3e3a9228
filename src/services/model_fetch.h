#pragma once
// Fetching a provider's model list for the provider editors: from the endpoint and key the
// user typed, derive an ordered list of candidate model-list URLs (OpenAI-style /v1/models,
// Anthropic-compatible gateways under a path, Google's /v1beta/models, full request URLs)
// and try them one after another until one answers. Log lines carry the tag [ModelFetch].

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "network/http_client.h"
#include "records/fetched_model.h"

namespace quvix::services::model_fetch {

// One element of a model-list reply's `data` list (keys are the providers' own).
struct ModelEntry {
    std::string id;
    std::optional<std::string> owned_by;
    bool operator==(const ModelEntry&) const = default;
};

// A model-list reply: OpenAI-style `data`, or `models` held as sent for the caller.
struct ModelsResponse {
    std::optional<std::vector<ModelEntry>> data;
    std::optional<Json> models;
};

using quvix::FetchedModel;

core::codec::ReadResult<ModelsResponse> read_models_response(const Json& value);
// The reply's text as a record; the error is the reader's text.
std::expected<ModelsResponse, std::string> parse_models_response(std::string_view text);
using quvix::to_json;

struct FetchModelsArgs {
    std::string base_url;
    std::string api_key;
    bool is_full_url = false;
    std::optional<std::string> models_url;
    std::optional<std::string> custom_user_agent;
    std::optional<std::string> api_format;
    std::optional<std::map<std::string, std::string>> request_headers; // ascending byte order of names
};

inline constexpr std::size_t kMaxModelFetchHeaders = 64;
// The largest model list taken: the longest lists (a few thousand models) are one or two MiB.
inline constexpr std::uint64_t kMaxModelListBytes = 8ull * 1024 * 1024;

Result<std::vector<std::string>> build_models_url_candidates(std::string_view base_url, bool is_full_url,
                                                             const std::optional<std::string>& models_url);
Result<network::HeaderList> build_model_fetch_headers(std::string_view api_key,
                                                      const std::optional<std::string>& api_format,
                                                      const std::optional<std::string>& user_agent,
                                                      const std::optional<std::map<std::string, std::string>>& extra);
std::string sanitize_model_fetch_error_body(std::string_view body, const std::vector<std::string>& secrets);
std::vector<std::string> model_ids_from_models_array(const Json& models);
// Trimmed; absent, empty or not a valid header value gives nothing.
std::optional<std::string> parse_optional_header_value(const std::optional<std::string>& text);

// The body of `fetch_models_for_config`.
Result<std::vector<FetchedModel>> fetch_models_for_config(const FetchModelsArgs& args);

} // namespace quvix::services::model_fetch
