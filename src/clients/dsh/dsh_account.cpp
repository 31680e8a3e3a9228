/*
 * Speaks to the DeepSeek platform for the account sign-in and sign-out. Requests start in
 * dsh_platform_post and end in dsh_platform_send, which reduces an answer to its `biz_data` or to
 * a DshPlatformFailure. For a sign-in, generate_dsh_pkce makes the secrets,
 * read_dsh_auth_init_answer checks the platform's answer, and abort_dsh_login_flow withdraws a
 * flow that is no longer wanted. The origin in the override cell is shared by all of this: it
 * decides where requests go and which URLs and issuers are accepted. Sign-out removes the local
 * login before it tells the platform.
 */
#include "clients/dsh/dsh_account.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "clients/dsh/dsh_credentials.h"
#include "core/error.h"
#include "core/log/live_log.h"
#include "core/text/base64.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "database/local_time.h"
#include "network/shared_client.h"
#include "network/url.h"
#include "platform/host_platform.h"
#include "platform/known_folders.h"
#include "platform/net.h"
#include "platform/process.h"
#include "settings/store.h"

namespace quvix::clients::dsh {

// Only the first two letters count, so "zh", "zh-CN" and "zh-TW" all give "zh_CN", while "ja"
// gives "en_US".
std::string dsh_client_locale(const std::optional<std::string>& language) {
    return language && language->starts_with("zh") ? "zh_CN" : "en_US";
}

std::string dsh_client_locale() { return dsh_client_locale(settings::read_settings_snapshot().language); }

namespace {

constexpr std::string_view kDshDefaultPlatformOrigin = "https://platform.deepseek.com";
constexpr std::string_view kDshAccountLogTarget = "quvix_lib::services::dsh_account";
constexpr double kDshMaxLoginSeconds = 600;

// The unit is seconds, so a zone one hour away from UTC yields 3600, not 60 or 1. It is worked out
// for the present moment on each call, so a daylight-saving change shows in the next request.
std::string dsh_timezone_offset() {
    return std::to_string(static_cast<long long>(database::local_utc_offset_seconds(std::time(nullptr))));
}

network::HeaderList dsh_platform_client_headers() {
    return {{"x-client-platform", "web"},
            {"x-client-bundle-id", ""},
            {"x-client-locale", dsh_client_locale()},
            {"x-client-timezone-offset", dsh_timezone_offset()}};
}

// The output of `ver` from the system's own command interpreter. Only Windows has one: another
// system's `cmd` on the PATH would be some other program, so it is not asked.
std::string dsh_ver_output() {
    if (platform::host_os() != platform::HostOs::Windows) return {};
    std::filesystem::path program = "cmd";
    // The full path below SystemRoot avoids a PATH search, which could find a different `cmd`. The
    // bare name is used only when the variable is missing or empty.
    if (auto root = platform::env_var_lossy("SystemRoot"); root && !root->empty())
        program = core::text::path_from_text(*root) / "System32" / "cmd.exe";
    platform::SpawnOptions options;
    options.program = program;
    options.args = {"/C", "ver"};
    // A hung or talkative child cannot hold up the sign-in for long. When the run fails the result
    // is an empty string, which dsh_os_version_text later turns into "win32" alone.
    options.timeout = std::chrono::seconds(10);
    options.max_output_bytes = 4096;
    auto ran = platform::run_process(options);
    return ran ? ran->stdout_data : std::string();
}

// The platform's answer: status, then the `code` envelope around `data.biz_data`.
std::expected<Json, DshPlatformFailure> dsh_platform_send(const network::HttpRequest& request) {
    // Redirects are not followed, so the token header and the code verifier go only to the address
    // built here. A 302 therefore ends below as the failure "HTTP 302".
    auto client = network::build_no_redirect_http_client();
    if (!client) return std::unexpected(DshPlatformFailure{client.error().display()});
    auto response = client->send(request);
    if (!response) return std::unexpected(DshPlatformFailure{response.error().message});
    // A failure without a message is the mark for a refused token; dsh_platform_error_text and the
    // sign-out both depend on it. Every other failure must carry a message.
    if (response->status == 401) return std::unexpected(DshPlatformFailure{});
    if (response->status < 200 || response->status > 299)
        return std::unexpected(DshPlatformFailure{fmt::format("HTTP {}", response->status)});
    auto parsed = parse_json(response->body);
    if (!parsed) return std::unexpected(DshPlatformFailure{parsed.error().text()});
    const Json* code = parsed->is_object() && parsed->contains("code") ? &(*parsed)["code"] : nullptr;
    // A code past the signed range is no code, not one wrapped into a negative number.
    const bool signed_code =
        code && code->is_number_integer() &&
        (!code->is_number_unsigned() ||
         code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!signed_code) return std::unexpected(DshPlatformFailure{"unexpected response code none"});
    const auto value = code->get<std::int64_t>();
    // This code gets the same empty failure as a 401, so callers need not tell the two apart.
    if (value == 40003) return std::unexpected(DshPlatformFailure{});
    if (value != 0) return std::unexpected(DshPlatformFailure{fmt::format("unexpected response code {}", value)});
    // The lookup of `code` has already shown that the answer is an object. A zero code without
    // `biz_data` is still a success and yields null, so callers have to check the shape of what
    // they receive.
    const auto data = parsed->find("data");
    if (data == parsed->end() || !data->is_object() || !data->contains("biz_data")) return Json(nullptr);
    return (*data)["biz_data"];
}

// The common base of the platform calls: origin, client headers, time limit and size limit.
// dsh_platform_get reuses it and then replaces the method.
network::HttpRequest dsh_platform_post(std::string_view path) {
    network::HttpRequest request;
    request.method = "POST";
    request.url = dsh_platform_origin() + std::string(path);
    request.headers = dsh_platform_client_headers();
    request.timeout = std::chrono::seconds(10);
    // A sign-in step, wallet or profile answer is small; anything larger is not the platform's.
    request.max_body_bytes = 1024 * 1024;
    return request;
}

// The body of the platform's `auth_cancel` request.
struct DshAuthCancelBody {
    std::string authorize_id;
    std::string code_verifier;
};

// The codec is built on the first call and then reused; the initialisation of a local static runs
// once even when several threads arrive together.
const core::codec::RecordCodec<DshAuthCancelBody>& dsh_auth_cancel_body_codec() {
    static const core::codec::RecordCodec<DshAuthCancelBody> codec = [] {
        core::codec::RecordCodec<DshAuthCancelBody> c("DshAuthCancelBody");
        c.required("authorize_id", &DshAuthCancelBody::authorize_id)
            .required("code_verifier", &DshAuthCancelBody::code_verifier);
        return c;
    }();
    return codec;
}

} // namespace

Result<std::string> random_dsh_token() {
    unsigned char bytes[32];
    if (auto filled = core::text::fill_secret_random(bytes); !filled) return std::unexpected(filled.error());
    // Two version-4 UUIDs back to back: version and variant bits as RFC 4122 sets them.
    for (int half = 0; half < 2; ++half) {
        // Bytes 6 and 8 of each half lose some random bits: 0xAB at byte 6 becomes 0x4B, and 0xFF
        // at byte 8 becomes 0xBF. Six bits per half are fixed, which leaves 244 random bits out of
        // 256.
        bytes[half * 16 + 6] = static_cast<unsigned char>((bytes[half * 16 + 6] & 0x0F) | 0x40);
        bytes[half * 16 + 8] = static_cast<unsigned char>((bytes[half * 16 + 8] & 0x3F) | 0x80);
    }
    return core::text::encode_base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

Result<DshPkce> generate_dsh_pkce() {
    DshPkce pkce;
    pkce.state = TRY(random_dsh_token());
    pkce.code_verifier = TRY(random_dsh_token());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The hash covers the verifier's Base64 text, not the 32 bytes behind it, because PKCE has the
    // server hash the text it is sent. State and verifier are drawn separately, so knowing one
    // does not reveal the other.
    EVP_Digest(pkce.code_verifier.data(), pkce.code_verifier.size(), digest, &length, EVP_sha256(), nullptr);
    pkce.code_challenge = core::text::encode_base64url(std::string_view(reinterpret_cast<const char*>(digest), length));
    return pkce;
}

std::string dsh_windows_version_from_ver(std::string_view output) {
    const std::string text = utf8_lossy(output);
    const auto at = text.find("Version ");
    if (at == std::string::npos) return {};
    // Skips the eight characters of "Version ". From "[Version 10.0.22631.4460]" the next step
    // leaves "10.0.22631.4460", and the loop keeps the first three parts.
    std::string_view rest = std::string_view(text).substr(at + 8);
    rest = rest.substr(0, rest.find(']'));
    std::string version;
    for (int part = 0; part < 3; ++part) {
        const auto dot = rest.find('.');
        if (part > 0) version += '.';
        version += rest.substr(0, dot);
        // A version with fewer than three parts ends here: "10.0" stays "10.0" and gets no
        // trailing dot.
        if (dot == std::string_view::npos) break;
        rest = rest.substr(dot + 1);
    }
    return version;
}

std::string dsh_os_version_text(std::string_view windows_version) {
    return std::string(core::text::trim_white_space("win32 " + std::string(windows_version)));
}

// On Windows each call starts a child process and may wait up to its ten-second limit.
DshClientInfo dsh_client_info() {
    return {"win32-x64", dsh_os_version_text(dsh_windows_version_from_ver(dsh_ver_output()))};
}

std::string dsh_platform_origin() {
    return detail::dsh_platform_origin.get().value_or(std::string(kDshDefaultPlatformOrigin));
}

namespace detail {
core::OverrideCell<std::string> dsh_platform_origin;
} // namespace detail

std::optional<std::string> validate_dsh_platform_url(std::string_view url, std::string_view expected_path) {
    auto parsed = network::parse_url(url);
    auto origin = network::parse_url(dsh_platform_origin());
    if (!parsed || !origin) return std::nullopt;
    // Ports are compared after filling in the scheme's default, so an origin without a port
    // matches a URL that spells out 443.
    if (parsed->scheme != origin->scheme || parsed->host != origin->host ||
        parsed->port_or_known_default() != origin->port_or_known_default())
        return std::nullopt;
    if (parsed->path != expected_path || !parsed->username.empty() || !parsed->password.empty() || parsed->fragment)
        return std::nullopt;
    // The result is put together from the parsed parts, so callers use exactly what was checked
    // and not the text that came in. The query is kept, since it is not part of the comparison.
    std::string out = parsed->scheme + "://" + parsed->host;
    if (parsed->port) out += fmt::format(":{}", *parsed->port);
    out += parsed->path;
    if (parsed->query) out += "?" + *parsed->query;
    return out;
}

bool check_dsh_issuer(std::string_view issuer) {
    while (issuer.ends_with('/')) issuer.remove_suffix(1);
    // Apart from trailing slashes the comparison is exact text, so a different letter case or an
    // added path does not match.
    return issuer == dsh_platform_origin();
}

std::string dsh_platform_error_text(const DshPlatformFailure& failure) {
    if (!failure.message)
        return localized_error_text("dsh.account.error_unauthorized", "DeepSeek 登录失败：平台拒绝了该账号令牌",
                                    "DeepSeek sign-in failed: the platform rejected this account token");
    return localized_error_text("dsh.account.error_platform", "DeepSeek 登录失败：" + *failure.message,
                                "DeepSeek sign-in failed: " + *failure.message);
}

std::expected<Json, DshPlatformFailure> dsh_platform_request(std::string_view action, const Json& body) {
    auto request = dsh_platform_post(fmt::format("/auth-api/v0/dsh/{}", action));
    // The body's content type first, then the client's own headers.
    request.headers.insert(request.headers.begin(), {"Content-Type", "application/json"});
    request.body = to_json_compact(body);
    return dsh_platform_send(request);
}

std::expected<Json, DshPlatformFailure> dsh_platform_get(std::string_view path, std::string_view token) {
    auto request = dsh_platform_post(path);
    request.method = "GET";
    request.headers.emplace_back("x-dsh-auth-token", std::string(token));
    return dsh_platform_send(request);
}

Result<DshAuthorizePage> read_dsh_auth_init_answer(const Json& data) {
    DshAuthorizePage page;
    const Json* url = data.is_object() && data.contains("authorize_url") ? &data["authorize_url"] : nullptr;
    std::optional<std::string> accepted;
    if (url && url->is_string()) accepted = validate_dsh_platform_url(url->get<std::string>(), "/dsh/authorize");
    // Past this check `data` is known to be an object, which the lookups below rely on.
    if (!accepted)
        return AppError::localized("dsh.account.error_authorize_page", "DeepSeek 登录失败：平台返回了非预期的授权地址",
                                   "DeepSeek sign-in failed: the platform returned an unexpected authorization URL");
    page.auth_url = std::move(*accepted);
    const auto id = data.find("authorize_id");
    if (id == data.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
        return AppError::localized("dsh.account.error_authorize_id", "DeepSeek 登录失败：平台没有返回授权 id",
                                   "DeepSeek sign-in failed: the platform returned no authorization id");
    page.authorize_id = id->get<std::string>();
    const auto expires = data.find("expires_in");
    if (expires != data.end() && expires->is_number()) {
        const double seconds = expires->get<double>();
        // A lifetime of 300 is kept and 3600 is cut to 600. A missing, non-numeric, zero or
        // negative value leaves the default of 600.
        if (seconds > 0) page.lifetime_seconds = std::min(seconds, kDshMaxLoginSeconds);
    }
    return page;
}

void abort_dsh_login_flow(DshLoginFlow flow) {
    // The flow's hold on the listener is dropped before anything is sent, so closing it does not
    // wait for the platform.
    flow.listener.reset();
    Json body = dsh_auth_cancel_body_codec().write(DshAuthCancelBody{flow.authorize_id, flow.code_verifier});
    // Best effort: the platform forgets the authorisation; the answer does not matter.
    std::thread([body = std::move(body)] { (void)dsh_platform_request("auth_cancel", body); }).detach();
}

Result<Json> dsh_account_sign_out() {
    // The local login goes first, so an unreachable platform cannot keep the user signed in here.
    auto removed = TRY(remove_dsh_account_login());
    // The token is sent only to the platform that issued it. For a login from another issuer the
    // local removal is the whole sign-out.
    if (!removed || !check_dsh_issuer(removed->issuer)) return Json(nullptr);
    auto request = dsh_platform_post("/auth-api/v0/users/logout");
    request.headers.emplace_back("x-dsh-auth-token", removed->token);
    if (auto client = network::build_no_redirect_http_client(); !client) return client.error();
    // A failure without a message means that the platform already refuses the token, so there is
    // nothing to warn about. Other failures are logged and the sign-out still succeeds.
    if (auto answer = dsh_platform_send(request); !answer && answer.error().message)
        core::log::live_logger(std::string(kDshAccountLogTarget))
            ->warn("DeepSeek account remote sign-out failed: {}", *answer.error().message);
    return Json(nullptr);
}

} // namespace quvix::clients::dsh
