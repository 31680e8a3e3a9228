/*
 * Turns the text of an import link into a request record, or into an invalid-input error at the
 * first check that fails. The link is taken apart in a fixed order: scheme, host as version, path,
 * query map, then the parser for the named resource kind. Each of these parsers reads the same
 * decoded map, refuses when a required name is absent, and copies the optional values, so an unset
 * field means the link did not carry it or its value was dropped. The entry for incoming links
 * runs this first and may then switch a provider on. No state is kept between calls.
 */
#include "services/deeplink/link_parser.h"
#include "core/text/ascii.h"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "clients/client_orders.h"
#include "clients/registry.h"
#include "clients/shared/quvix_endpoint_url.h"
#include "core/text/percent.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/url.h"
#include "services/deeplink/link_values.h"

namespace quvix::services::deeplink {
namespace {

using Params = std::map<std::string, std::string, std::less<>>;

AppError link_error(std::string message) { return AppError::invalid_input(std::move(message)); }

// application/x-www-form-urlencoded: "+" is a space, "%XX" a byte (a malformed escape stays
// as written), and bytes that are no UTF-8 become U+FFFD.
std::string form_decode(std::string_view text) {
    // The escapes are decoded first and the UTF-8 repair runs on the result, because one character
    // may span several escapes: "%C3%A9" must be two joined bytes before it can be judged as "é".
    return core::text::to_valid_utf8_by_sequence(core::text::percent_decode(text, core::text::PlusSign::Space));
}

// The query as a map; a name given twice keeps its last value, a name without "=" is present
// with an empty value.
Params query_parameters(std::string_view query) {
    Params params;
    std::size_t start = 0;
    // "<=" allows a last pass at the very end of the text; that piece is empty and is skipped. The
    // loop ends because the last piece sets end to the size and start to one past it. "a=1&&b"
    // gives a="1" and b="".
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            // Only the first "=" separates, so Base64 padding survives: "config=e30=" gives the
            // value "e30=". Splitting comes before decoding, so an escaped "%26" or "%3D" stays
            // part of its name or value.
            const std::size_t eq = piece.find('=');
            std::string name = form_decode(piece.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
            params.insert_or_assign(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return params;
}

// Copies the value out, so callers may move from it while the map stays intact. None means the
// name is absent; a name given without a value comes back as an empty string, and the callers rely
// on that difference.
std::optional<std::string> param(const Params& params, std::string_view name) {
    auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    return it->second;
}

std::optional<bool> flag_param(const Params& params, std::string_view name) {
    auto value = param(params, name);
    // An absent value equals neither word, so it needs no test of its own. The match is exact: "1"
    // or "TRUE" reads the same as no flag at all.
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
}

// Decimal digits with an optional leading "+", within 64 bits; anything else is left out.
std::optional<std::uint64_t> interval_param(const Params& params, std::string_view name) {
    auto value = param(params, name);
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    // from_chars takes no "+", so one is removed here. The query decoder has already turned a bare
    // "+" into a space, so the sign arrives only when the link writes "%2B": "%2B5" gives 5.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t number = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // After the digit check the remaining way to fail is overflow: 18446744073709551615 is read,
    // and one more yields none instead of a wrapped number.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

bool in_client_set(clients::ClientOrder set, std::string_view key) {
    for (AppType app : clients::client_order(set))
        if (app_type_as_str(app) == key) return true;
    return false;
}

// The canonical keys of every client a provider link may name.
bool is_provider_client(std::string_view key) {
    for (const clients::ClientModule* module : clients::all_client_modules())
        if (module->key() == key) return true;
    return false;
}

// The pieces are views into the caller's text, which must outlive them and stay unmoved. Blanks
// and empty pieces are kept: "a,,b" gives three pieces and "" gives one empty piece, so the
// callers decide what an empty piece means.
std::vector<std::string_view> split_on_comma(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

// Lower-case letters, digits, "-", "." and "_", 1 to 64 bytes; else the icon is dropped.
std::optional<std::string> normalize_icon(std::string_view value) {
    // Trimming and lower-casing come before the length and character tests, so " My-Icon " becomes
    // "my-icon" and passes, while "my icon" fails on its inner blank.
    std::string icon = core::text::to_lower(core::text::trim_white_space(value));
    if (icon.empty() || icon.size() > 64) return std::nullopt;
    for (char c : icon)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
            return std::nullopt;
    return icon;
}

// A missing or invalid essential value refuses the whole link, while a malformed icon, flag or
// interval just leaves its field unset. Values with no check of their own are copied as decoded.
Result<DeepLinkImportRequest> parse_provider_deeplink(const Params& params, std::string version, std::string resource) {
    DeepLinkImportRequest request;
    request.version = std::move(version);
    request.resource = std::move(resource);
    auto app = param(params, "app");
    if (!app) return link_error("Missing 'app' parameter");
    if (!is_provider_client(*app)) return link_error(fmt::format("Invalid provider app type: '{}'", *app));
    auto name = param(params, "name");
    if (!name) return link_error("Missing 'name' parameter");
    request.app = *app;
    request.name = *name;
    request.homepage = param(params, "homepage");
    request.endpoint = param(params, "endpoint");
    request.apiKey = param(params, "apiKey");
    // An empty homepage is let through and stays present as an empty string; only a non-empty one
    // has to be an http or https address.
    if (request.homepage && !request.homepage->empty()) TRY_VOID(validate_http_url(*request.homepage, "homepage"));
    if (request.endpoint) {
        const auto pieces = split_on_comma(*request.endpoint);
        // The index counts blank pieces too, so when the second of three is blank, a bad third is
        // reported as endpoint[2]. The field keeps the full text as written, and later readers
        // have to split and trim it again.
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string_view piece = core::text::trim_white_space(pieces[i]);
            if (piece.empty()) continue;
            TRY_VOID(validate_http_url(piece, fmt::format("endpoint[{}]", i)));
        }
    }
    request.model = param(params, "model");
    if (in_client_set(clients::ClientOrder::ModelRequiredLinkApps, *app) &&
        (!request.model || core::text::is_blank(*request.model)))
        return link_error(fmt::format("{} providers need a model; add 'model' to the link", *app));
    request.notes = param(params, "notes");
    request.haikuModel = param(params, "haikuModel");
    request.sonnetModel = param(params, "sonnetModel");
    request.opusModel = param(params, "opusModel");
    if (auto format = param(params, "apiFormat")) {
        TRY_VOID(validate_api_format_for_app(*app, *format));
        // The check trims its own view of the text, so what is stored may still have blanks around
        // it and has to be read through parse_api_format again.
        request.apiFormat = std::move(format);
    }
    if (auto icon = param(params, "icon")) request.icon = normalize_icon(*icon);
    if (auto icon_url = param(params, "iconUrl")) request.iconUrl = sanitize_deeplink_icon_url(*icon_url);
    request.config = param(params, "config");
    request.configFormat = param(params, "configFormat");
    // Presence alone refuses the link, even with an empty value, so no request built here has
    // configUrl set.
    if (param(params, "configUrl"))
        return link_error("'configUrl' is not supported yet; pass the config inline with 'config' (Base64)");
    request.enabled = flag_param(params, "enabled");
    request.usageEnabled = flag_param(params, "usageEnabled");
    request.usageScript = param(params, "usageScript");
    request.usageApiKey = param(params, "usageApiKey");
    request.usageBaseUrl = param(params, "usageBaseUrl");
    request.usageAccessToken = param(params, "usageAccessToken");
    request.usageUserId = param(params, "usageUserId");
    request.usageAutoInterval = interval_param(params, "usageAutoInterval");
    const AppType app_type = TRY(parse_app_type(*app));
    // Runs last because it is given the whole request; an error from it refuses the link although
    // every single value has passed.
    TRY_VOID(reject_expanding_link_values(app_type, request));
    return request;
}

Result<DeepLinkImportRequest> parse_mcp_deeplink(const Params& params, std::string version, std::string resource) {
    auto apps = param(params, "apps");
    if (!apps) return link_error("Missing 'apps' parameter for MCP");
    // One unknown client refuses the whole link. Blank pieces are not skipped as they are for
    // endpoints. The items are views into apps, so apps may be moved into the request only after
    // this loop.
    for (std::string_view item : split_on_comma(*apps)) {
        item = core::text::trim_white_space(item);
        // "grok" is the key Grok Build's links used before the client had its present name.
        if (item == "grok" || in_client_set(clients::ClientOrder::McpLinkApps, item)) continue;
        return link_error(fmt::format("Invalid app in 'apps': must be 'claude', 'codex', 'gemini', 'agy', 'grokbuild', "
                                      "'opencode', 'openclaw', 'hermes', 'pi', 'kimi', 'dsh', 'mcode', 'omp', or "
                                      "'copilot', got '{}'",
                                      item));
    }
    auto config = param(params, "config");
    if (!config) return link_error("Missing 'config' parameter for MCP");
    DeepLinkImportRequest request;
    request.version = std::move(version);
    request.resource = std::move(resource);
    request.enabled = flag_param(params, "enabled");
    // The list is stored as written, with its blanks and any "grok" alias, so whoever reads it
    // must split, trim and map the names again.
    request.apps = std::move(apps);
    request.config = std::move(config);
    // Fixed here: a configFormat given in the link itself is not read for this kind.
    request.configFormat = "json";
    return request;
}

Result<DeepLinkImportRequest> parse_prompt_deeplink(const Params& params, std::string version, std::string resource) {
    auto app = param(params, "app");
    if (!app) return link_error("Missing 'app' parameter for prompt");
    // Unlike the apps of an MCP link, this is one client key matched as it stands, with no
    // trimming, no list and no alias.
    if (!in_client_set(clients::ClientOrder::PromptLinkApps, *app))
        return link_error(fmt::format("Invalid app type: must be 'claude', 'codex', 'gemini', 'agy', 'copilot', "
                                      "'grokbuild', 'opencode', 'openclaw', 'hermes', 'pi', or 'mcode', got '{}'",
                                      *app));
    auto name = param(params, "name");
    if (!name) return link_error("Missing 'name' parameter for prompt");
    auto content = param(params, "content");
    // Presence is what is required of name and content; an empty string passes on to the request.
    if (!content) return link_error("Missing 'content' parameter for prompt");
    DeepLinkImportRequest request;
    request.version = std::move(version);
    request.resource = std::move(resource);
    request.app = std::move(app);
    request.name = std::move(name);
    request.enabled = flag_param(params, "enabled");
    request.content = std::move(content);
    request.description = param(params, "description");
    return request;
}

Result<DeepLinkImportRequest> parse_skill_deeplink(const Params& params, std::string version, std::string resource) {
    auto repo = param(params, "repo");
    if (!repo) return link_error("Missing 'repo' parameter for skill");
    // Counts the separators: "owner/name" has one and passes, "name" with none and "a/b/c" with
    // two are refused.
    if (std::count(repo->begin(), repo->end(), '/') != 1)
        return link_error(fmt::format("Invalid repo format: expected 'owner/name', got '{}'", *repo));
    DeepLinkImportRequest request;
    request.version = std::move(version);
    request.resource = std::move(resource);
    request.repo = std::move(repo);
    request.directory = param(params, "directory");
    request.branch = param(params, "branch");
    return request;
}

// "quvix:///import" has an empty host, which is a version other than "v1"; only a link without
// "//" after its scheme has no host at all. The URL reader drops tabs and newlines anywhere and
// blanks and controls at both ends before it reads, so the same is done here.
bool has_authority(std::string_view text) {
    std::string cleaned;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    // Only the front is trimmed, since the test looks just behind the first colon and blanks at
    // the end cannot change its answer.
    std::string_view view = cleaned;
    while (!view.empty() && static_cast<unsigned char>(view.front()) <= 0x20) view.remove_prefix(1);
    const std::size_t colon = view.find(':');
    return colon != std::string_view::npos && view.substr(colon + 1).starts_with("//");
}

// The position of each name is the value of its ApiFormat, because parse_api_format casts the
// index. Adding or reordering a format means changing the enum and this table together.
constexpr std::string_view kApiFormatNames[] = {"anthropic", "openai_chat", "openai_responses", "gemini_native"};

// The managed service's own hosts are those of the endpoint switch: one rule for both.
bool is_managed_service_api_url(const network::Url& url) { return clients::shared::is_quvix_regional_api_url(url); }

} // namespace

// An https URL as a URL serialiser writes it, with "/" as the path when there is none. The
// icon address the page gets is then the one every later fetch and comparison sees.
std::string serialize_https_url(const network::Url& url) {
    // The scheme is written as https without looking at the one in url, and port and user info are
    // left out, so the caller must have checked all three before.
    std::string out = "https://" + url.host + network::normalised_url_path(url.path, true);
    // Query and fragment have different escape sets: a "#" would end a query, so it is escaped
    // there, but it may stand inside a fragment.
    if (url.query) out += "?" + network::url_percent_encoded(*url.query, " \"#<>'");
    if (url.fragment) out += "#" + network::url_percent_encoded(*url.fragment, " \"<>`");
    return out;
}

bool is_quvix_regional_api_url(std::string_view text) {
    auto url = network::parse_url(text);
    return url && is_managed_service_api_url(*url);
}

Result<void> validate_http_url(std::string_view value, std::string_view label) {
    auto url = network::parse_url(value);
    // Nothing is normalised or returned on success: the caller goes on with its own text, and the
    // label only tells the user which parameter was wrong.
    if (!url) return link_error(fmt::format("Invalid URL for '{}': {}", label, url.error()));
    if (url->scheme != "http" && url->scheme != "https")
        return link_error(
            fmt::format("Invalid URL scheme for '{}': must be http or https, got '{}'", label, url->scheme));
    return {};
}

std::optional<std::string> sanitize_deeplink_icon_url(std::string_view value) {
    value = core::text::trim_white_space(value);
    if (value.empty() || value.size() > 2048) return std::nullopt;
    auto url = network::parse_url(value);
    if (!url || url->scheme != "https" || !url->username.empty() || !url->password.empty()) return std::nullopt;
    // An explicit 443 is accepted because it is the https default, so the serialised address
    // without a port still names the same server.
    if (url->port && *url->port != 443) return std::nullopt;
    if (url->host_kind != network::HostKind::Domain) return std::nullopt;
    // Trailing dots are removed from this view only, so that "localhost." is judged like
    // "localhost". A name without an inner dot, such as "intranet", is refused as well.
    std::string_view domain = url->host;
    while (domain.ends_with('.')) domain.remove_suffix(1);
    if (domain.find('.') == std::string_view::npos || domain == "localhost" || domain.ends_with(".localhost"))
        return std::nullopt;
    return serialize_https_url(*url);
}

Result<ApiFormat> parse_api_format(std::string_view text) {
    const std::string_view trimmed = core::text::trim_white_space(text);
    // Exact and case-sensitive after trimming: "openai_chat" matches at index 1 and becomes
    // OpenaiChat, while "OpenAI_Chat" is an error.
    for (std::size_t i = 0; i < std::size(kApiFormatNames); ++i)
        if (trimmed == kApiFormatNames[i]) return static_cast<ApiFormat>(i);
    return link_error(fmt::format("Unsupported apiFormat '{}'; use one of: anthropic, openai_chat, openai_responses, "
                                  "gemini_native",
                                  trimmed));
}

std::optional<std::string_view> api_format_wire_name(ApiFormat format, AppType app) {
    const clients::LinkImport* link = clients::client_module(app).link_import();
    // A client without link import gives the same none as one that does not know the format, so
    // validate_api_format_for_app refuses both with one message.
    if (!link) return std::nullopt;
    return link->api_format_wire_name(static_cast<std::size_t>(format));
}

Result<void> validate_api_format_for_app(std::string_view app, std::string_view format) {
    auto app_type = parse_app_type(app);
    if (!app_type) return link_error(fmt::format("Invalid app type: {}", app));
    const ApiFormat parsed = TRY(parse_api_format(format));
    if (!api_format_wire_name(parsed, *app_type))
        return link_error(
            fmt::format("apiFormat '{}' is not supported for app '{}'", core::text::trim_white_space(format), app));
    return {};
}

Result<DeepLinkImportRequest> parse_deeplink_import_url(std::string_view text) {
    auto url = network::parse_url(text);
    if (!url) return link_error(fmt::format("Invalid deep link URL: {}", url.error()));
    if (url->scheme != "quvix" && url->scheme != "tandro")
        return link_error(fmt::format("Invalid scheme: expected 'quvix' or 'tandro', got '{}'", url->scheme));
    // Both tests are needed: a link with "//" but an empty host goes on to the next check and is
    // reported as an unsupported version, not as a missing one.
    if (!url->has_host() && !has_authority(text)) return link_error("Missing version in URL host");
    if (url->host != "v1") {
        // Told as the URL standard serialises this scheme's opaque host: controls and bytes past
        // ASCII escaped, so the message shows what a browser would.
        return link_error(
            fmt::format("Unsupported protocol version: {}", network::url_percent_encoded(url->host, " ")));
    }
    // The path as the URL standard serialises it, so "/a/../import" is "/import"; a link without
    // one shows none.
    const std::string path = url->path.empty() ? std::string() : network::normalised_url_path(url->path, false);
    if (path != "/import") return link_error(fmt::format("Invalid path: expected '/import', got '{}'", path));
    const Params params = url->query ? query_parameters(*url->query) : Params{};
    auto resource = param(params, "resource");
    if (!resource) return link_error("Missing 'resource' parameter");
    // A placeholder, since a Result must hold something from the start. Each branch below either
    // replaces it or returns, so this empty message does not reach the caller.
    Result<DeepLinkImportRequest> request = link_error("");
    if (*resource == "provider")
        request = parse_provider_deeplink(params, "v1", *resource);
    else if (*resource == "mcp")
        request = parse_mcp_deeplink(params, "v1", *resource);
    else if (*resource == "prompt")
        request = parse_prompt_deeplink(params, "v1", *resource);
    else if (*resource == "skill")
        request = parse_skill_deeplink(params, "v1", *resource);
    else
        return link_error(fmt::format("Unsupported resource type: {}", *resource));
    if (!request) return request;
    // Set once here for all four kinds, after the error check, because a failed result has no
    // record to write to.
    request->sourceScheme = url->scheme;
    return request;
}

Result<DeepLinkImportRequest> parse_incoming_deeplink(std::string_view text) {
    DeepLinkImportRequest request = TRY(parse_deeplink_import_url(text));
    // Looks at the raw text and not at sourceScheme, so a link with blanks in front is still
    // parsed but comes back without the change below.
    if (!text.starts_with("tandro://") || request.resource != "provider") return request;
    if (!request.apiKey || request.apiKey->empty() || !request.endpoint) return request;
    // These test presence, not value: even "usageEnabled=false" or an empty config leaves the
    // request as parsed. Model, notes and icon are not in the list and do not prevent the switch.
    if (request.usageAutoInterval || request.config || request.configUrl || request.usageScript ||
        request.usageEnabled || request.usageApiKey || request.usageBaseUrl || request.usageAccessToken ||
        request.usageUserId)
        return request;
    // All endpoints must belong to the managed service. With two of its own and one foreign
    // address, the request is returned unchanged, as a list that mixes hosts is not covered by the
    // rule.
    for (std::string_view piece : split_on_comma(*request.endpoint)) {
        auto url = network::parse_url(core::text::trim_white_space(piece));
        if (!url || !is_managed_service_api_url(*url)) return request;
    }
    // Replaces whatever the link said about "enabled", including an explicit false.
    request.enabled = true;
    return request;
}

Result<Json> parse_incoming_deeplink_json(std::string_view url) {
    auto request = parse_incoming_deeplink(url);
    // The error is wrapped anew because the two Result types hold different values; its message
    // reaches the caller unchanged.
    if (!request) return std::unexpected(std::move(request).error());
    return core::codec::Codec<DeepLinkImportRequest>::write(*request);
}

} // namespace quvix::services::deeplink
