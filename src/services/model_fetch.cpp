/*
 * Fetches a provider's model list and returns it sorted by id. fetch_models_for_config derives
 * candidate URLs from the configuration, builds one set of headers and tries the candidates in
 * order: a 404 or 405 moves on to the next, anything else ends the search with a list or an error.
 * Replies are read through record codecs and may hold either "data" entries or a "models" array.
 * Logged URLs, transport messages and error bodies are first scrubbed of the API key and the extra
 * header values.
 */
#include "services/model_fetch.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/redact.h"
#include "network/shared_client.h"
#include "network/url.h"

namespace quvix::services::model_fetch {
namespace {

// One declaration of a reply's model entry, for reading it and for writing it back.
const core::codec::RecordCodec<ModelEntry>& model_entry_codec() {
    // Built on first use, which C++ makes thread-safe for a local static, and kept until the
    // program ends, so the returned reference stays valid.
    static const core::codec::RecordCodec<ModelEntry> c = [] {
        core::codec::RecordCodec<ModelEntry> rc("ModelEntry");
        rc.required("id", &ModelEntry::id).optional("owned_by", &ModelEntry::owned_by);
        return rc;
    }();
    return c;
}

} // namespace
} // namespace quvix::services::model_fetch

namespace quvix::core::codec {

// Lets the codec library handle ModelEntry as part of a larger record. A specialization has to be
// declared before its first use, so it stands ahead of read_models_response and the model_fetch
// namespace is closed and reopened around it.
template <> struct Codec<services::model_fetch::ModelEntry> {
    static ReadResult<services::model_fetch::ModelEntry> read(const Json& v) {
        return services::model_fetch::model_entry_codec().read(v);
    }
    static Json write(const services::model_fetch::ModelEntry& e) {
        return services::model_fetch::model_entry_codec().write(e);
    }
};

} // namespace quvix::core::codec

namespace quvix::services::model_fetch {

using network::ascii_lower;

namespace {
std::shared_ptr<spdlog::logger> logger() { return core::log::log_target("quvix_lib::services::model_fetch"); }

constexpr std::string_view kGoogleFormat = "google-generative-ai";
constexpr std::string_view kAnthropicFormat = "anthropic-messages";

std::string strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// Replaces rather than adds: entries of the same name in any letter case are removed first, so the
// last call for a name wins.
void set_header(network::HeaderList& headers, std::string name, std::string value) {
    std::erase_if(headers, [&](const auto& h) { return core::text::eq_ignore_ascii_case(h.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
}

// "v1" and "v12" qualify; "v", "V1" and "v1beta" do not.
bool is_version_segment(std::string_view segment) {
    return segment.size() >= 2 && segment[0] == 'v' &&
           std::all_of(segment.begin() + 1, segment.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string error_body_text(const network::HttpResponse& response, const std::vector<std::string>& secrets) {
    return sanitize_model_fetch_error_body(utf8_lossy(response.body), secrets);
}

} // namespace

// ---- records ------------------------------------------------------------------------------

core::codec::ReadResult<ModelsResponse> read_models_response(const Json& value) {
    static const core::codec::RecordCodec<ModelsResponse> c = [] {
        core::codec::RecordCodec<ModelsResponse> rc("ModelsResponse");
        // Both keys are optional because a server sends one shape or the other; the caller decides
        // which to use.
        rc.optional("data", &ModelsResponse::data).optional("models", &ModelsResponse::models);
        return rc;
    }();
    return c.read(value);
}

std::expected<ModelsResponse, std::string> parse_models_response(std::string_view text) {
    auto r = core::codec::read_from_text<ModelsResponse>(text, [](const Json& v) { return read_models_response(v); });
    if (!r) return std::unexpected(r.error().text());
    return std::move(*r);
}

// ---- pieces -------------------------------------------------------------------------------

std::optional<std::string> parse_optional_header_value(const std::optional<std::string>& text) {
    // An unusable value counts as not given instead of being an error, so a malformed custom user
    // agent does not stop the fetch.
    if (!text) return std::nullopt;
    std::string_view t = core::text::trim_white_space(*text);
    if (t.empty() || network::check_header_value(t)) return std::nullopt;
    return std::string(t);
}

Result<std::vector<std::string>> build_models_url_candidates(std::string_view base_url, bool is_full_url,
                                                             const std::optional<std::string>& models_url) {
    // An explicit models URL overrides everything else, and the base URL is not even looked at. A
    // blank one counts as not given.
    if (models_url && !core::text::trim_white_space(*models_url).empty())
        return std::vector<std::string>{std::string(core::text::trim_white_space(*models_url))};
    const std::string url = strip_trailing_slashes(core::text::trim_white_space(base_url));
    if (url.empty()) return AppError::message(std::string("Base URL is empty"));

    if (is_full_url) {
        if (auto v1 = url.find("/v1/"); v1 != std::string::npos)
            return std::vector<std::string>{url.substr(0, v1) + "/v1/models"};
        if (auto slash = url.rfind('/'); slash != std::string::npos) {
            std::string head = url.substr(0, slash);
            auto scheme_end = head.find("://");
            if (scheme_end != std::string::npos && head.size() > scheme_end + 3)
                return std::vector<std::string>{head + "/v1/models"};
        }
        return AppError::message(std::string("Cannot derive models endpoint from full URL"));
    }

    std::vector<std::string> candidates;
    auto slash = url.rfind('/');
    std::string_view last_segment =
        slash == std::string::npos ? std::string_view(url) : std::string_view(url).substr(slash + 1);
    // A base that already ends in a version gets "/models" directly: ".../v4" yields
    // ".../v4/models" and then ".../v4/v1/models", while ".../v1" yields only ".../v1/models".
    if (is_version_segment(last_segment)) {
        candidates.push_back(url + "/models");
        if (!url.ends_with("/v1")) candidates.push_back(url + "/v1/models");
    } else {
        candidates.push_back(url + "/v1/models");
    }

    // Longer suffixes must stand before the shorter ones they end with. If "/anthropic" came
    // before "/api/anthropic", a base with the longer ending would keep a stray "/api" in its
    // prefix.
    static constexpr std::string_view suffixes[] = {"/api/claudecode", "/api/anthropic", "/apps/anthropic",
                                                    "/api/coding",     "/claudecode",    "/anthropic",
                                                    "/step_plan",      "/coding",        "/claude"};
    for (auto suffix : suffixes) {
        if (!url.ends_with(suffix)) continue;
        std::string prefix = strip_trailing_slashes(std::string_view(url).substr(0, url.size() - suffix.size()));
        if (!prefix.empty() && prefix.find("://") != std::string::npos) {
            candidates.push_back(prefix + "/v1/models");
            candidates.push_back(prefix + "/models");
            if (suffix == "/apps/anthropic") candidates.push_back(prefix + "/compatible-mode/v1/models");
        }
        break; // only the first matching suffix counts
    }

    // Keeps the first occurrence of each URL, as the order here is the order of the requests.
    std::vector<std::string> unique;
    for (auto& c : candidates)
        if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(std::move(c));
    return unique;
}

// The steps go from weakest to strongest: key header, user agent, extra headers. As set_header
// replaces, an extra "authorization" header takes the place of the one built from the key.
Result<network::HeaderList> build_model_fetch_headers(std::string_view api_key,
                                                      const std::optional<std::string>& api_format,
                                                      const std::optional<std::string>& user_agent,
                                                      const std::optional<std::map<std::string, std::string>>& extra) {
    // An empty key is accepted when extra headers exist, since they may carry the credentials
    // themselves.
    if (api_key.empty() && (!extra || extra->empty()))
        return AppError::message(std::string("API Key or request headers are required to fetch models"));
    if (extra && extra->size() > kMaxModelFetchHeaders)
        return AppError::message(
            fmt::format("Too many model-fetch request headers (maximum {})", kMaxModelFetchHeaders));

    network::HeaderList headers;
    if (!api_key.empty()) {
        std::string name, value;
        // An absent format equals neither constant and so ends up with the Bearer form.
        if (api_format == kGoogleFormat)
            name = "x-goog-api-key", value = std::string(api_key);
        else if (api_format == kAnthropicFormat)
            name = "x-api-key", value = std::string(api_key);
        else
            name = "Authorization", value = fmt::format("Bearer {}", api_key);
        if (auto err = network::check_header_value(value))
            return AppError::message(fmt::format("Invalid API Key header value: {}", *err));
        set_header(headers, std::move(name), std::move(value));
    }
    if (user_agent) set_header(headers, "User-Agent", *user_agent);
    if (extra) {
        // Names that differ only in letter case or outer spaces collapse into one header, and the
        // later in map order wins: of "X-A" and "x-a" the value of "x-a" remains.
        for (const auto& [raw_name, value] : *extra) {
            std::string name(core::text::trim_white_space(raw_name));
            // Measured after trimming; 256 bytes still pass. The value is checked as given,
            // without trimming.
            if (name.empty() || name.size() > 256)
                return AppError::message(fmt::format("Invalid model-fetch header name: {}", raw_name));
            if (value.size() > 16384)
                return AppError::message(fmt::format("Model-fetch header value is too large: {}", name));
            if (auto err = network::check_header_name(name))
                return AppError::message(fmt::format("Invalid model-fetch header name {}: {}", name, *err));
            if (auto err = network::check_header_value(value))
                return AppError::message(
                    fmt::format("Invalid model-fetch header value for {}: {}", ascii_lower(name), *err));
            set_header(headers, std::move(name), value);
        }
    }
    return headers;
}

std::string sanitize_model_fetch_error_body(std::string_view body, const std::vector<std::string>& secrets) {
    // Redaction must come before the cut: a secret split at the limit would no longer match and
    // its first part would be shown.
    std::string scrubbed = network::redact_secrets(body, secrets, 1);
    bool cut = false;
    std::string shown = network::utf8_prefix(scrubbed, 512, &cut);
    if (cut) shown += "\xE2\x80\xA6"; // …
    return shown;
}

std::vector<std::string> model_ids_from_models_array(const Json& models) {
    std::vector<std::string> ids;
    if (!models.is_array()) return ids;
    for (const auto& element : models) {
        if (!element.is_object()) continue;
        std::optional<std::string> id;
        // "slug" is preferred to "id"; an empty or non-string value counts as missing, so the next
        // key is tried.
        for (const char* key : {"slug", "id"}) {
            auto it = element.find(key);
            if (it != element.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                id = it->get<std::string>();
                break;
            }
        }
        if (!id) {
            auto it = element.find("name");
            if (it != element.end() && it->is_string()) {
                const auto& name = it->get_ref<const std::string&>();
                // Only names of the form "models/abc" are used, giving "abc"; 7 is the length of
                // the prefix, and a bare "models/" gives no id.
                if (name.starts_with("models/") && name.size() > 7) id = name.substr(7);
            }
        }
        if (id) ids.push_back(std::move(*id));
    }
    return ids;
}

// ---- the fetch ------------------------------------------------------------------------------

Result<std::vector<FetchedModel>> fetch_models_for_config(const FetchModelsArgs& args) {
    auto user_agent = parse_optional_header_value(args.custom_user_agent);

    std::vector<std::string> candidates;
    if (args.api_format == kGoogleFormat && !args.models_url && !args.is_full_url) {
        std::string base = strip_trailing_slashes(args.base_url);
        if (base.ends_with("/v1beta"))
            base.resize(base.size() - 7);
        else if (base.ends_with("/v1"))
            base.resize(base.size() - 3);
        candidates.push_back(base + "/v1beta/models");
    } else {
        candidates = TRY(build_models_url_candidates(args.base_url, args.is_full_url, args.models_url));
    }

    // Built before the first request, so invalid input fails without anything being sent.
    const network::HeaderList headers =
        TRY(build_model_fetch_headers(args.api_key, args.api_format, user_agent, args.request_headers));

    // Every extra header value is treated as a secret, whatever its name, because any of them may
    // be a credential.
    std::vector<std::string> secrets{args.api_key};
    if (args.request_headers)
        for (const auto& [_, value] : *args.request_headers) secrets.push_back(value);

    std::optional<std::string> last_error;
    for (const auto& candidate : candidates) {
        // A typed URL may carry a key in its query: the log never shows a secret.
        logger()->debug("[ModelFetch] Trying endpoint: {}", network::redact_secrets(candidate, secrets, 1));
        auto client = network::get_http_client_for_url(candidate);
        network::HttpRequest request;
        request.url = candidate;
        request.headers = headers;
        request.timeout = std::chrono::seconds(15);
        request.max_body_bytes = kMaxModelListBytes;
        auto response = client.send(request);
        if (!response && response.error().kind == network::TransportErrorKind::BodyTooLarge)
            return AppError::message(fmt::format("Request failed: the server's answer is too large (more than {} MiB)",
                                                 kMaxModelListBytes / (1024 * 1024)));
        // A transport failure ends the search at once; the remaining candidates are not tried.
        if (!response)
            return AppError::message(
                fmt::format("Request failed: {}", network::redact_secrets(response.error().message, secrets, 1)));
        const auto status = response->status;
        if (status >= 200 && status <= 299) {
            auto parsed = TRY_MAP(parse_models_response(response->body), [](const std::string& reason) {
                return AppError::message(fmt::format("Failed to parse response: {}", reason));
            });
            std::vector<FetchedModel> models;
            // "data" wins whenever it is present, even if empty. A reply with neither usable shape
            // gives an empty list, not an error.
            if (parsed.data) {
                for (auto& entry : *parsed.data)
                    models.push_back(FetchedModel{std::move(entry.id), std::move(entry.owned_by)});
            } else if (parsed.models && parsed.models->is_array()) {
                for (auto& id : model_ids_from_models_array(*parsed.models))
                    models.push_back(FetchedModel{std::move(id), std::nullopt});
            }
            // Ids compare byte by byte, so "Z" sorts before "a". Equal ids are kept, in the order
            // the server sent them.
            std::stable_sort(models.begin(), models.end(),
                             [](const FetchedModel& a, const FetchedModel& b) { return a.id < b.id; });
            return models;
        }
        std::string failure =
            fmt::format("HTTP {}: {}", network::format_status(status), error_body_text(*response, secrets));
        // These two statuses suggest that the path is wrong, so another candidate may still work.
        // A 401 or 500 would not be cured by another path and is reported immediately.
        if (status == 404 || status == 405) {
            last_error = std::move(failure);
            continue;
        }
        return AppError::message(std::move(failure));
    }
    // Reached when each candidate answered 404 or 405; only the last failure is reported.
    return AppError::message(fmt::format("All candidates failed: {}", last_error.value_or("no candidates")));
}

} // namespace quvix::services::model_fetch
