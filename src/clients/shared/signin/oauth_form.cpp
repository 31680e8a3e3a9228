#include "clients/shared/signin/oauth_form.h"

#include "core/codec/json.h"
#include "core/text/ascii.h"
#include "network/form_query.h"
#include "network/shared_client.h"

namespace quvix::clients::shared::signin {

namespace {

std::optional<std::string> oauth_form_text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

std::string form_percent_encode(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += network::percent_encode_component(name);
        out += '=';
        out += network::percent_encode_component(value);
    }
    return out;
}

std::string form_urlencode(const FormFields& fields) {
    std::string out;
    for (const auto& [key, value] : fields) {
        if (!out.empty()) out.push_back('&');
        out += network::form_urlencode_component(key);
        out.push_back('=');
        out += network::form_urlencode_component(value);
    }
    return out;
}

network::HttpResult<network::HttpResponse> post_token_form(const std::string& url, const FormFields& fields,
                                                           std::string_view user_agent,
                                                           std::chrono::milliseconds timeout) {
    network::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", std::string(user_agent)}};
    request.body = form_urlencode(fields);
    request.timeout = timeout;
    request.redirects = network::RedirectPolicy::Never;
    request.max_body_bytes = kMaxTokenReplyBytes;
    return network::get_shared_http_client().send(request);
}

std::optional<std::string> extract_oauth_error_code(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    std::optional<std::string> code;
    if (auto error = parsed->find("error"); error != parsed->end()) {
        if (error->is_object())
            code = oauth_form_text_member(*error, "code");
        else if (error->is_string())
            code = error->get<std::string>();
    }
    if (!code) code = oauth_form_text_member(*parsed, "code");
    if (!code) return std::nullopt;
    *code = core::text::ascii_lower(*code);
    return code;
}

} // namespace quvix::clients::shared::signin
