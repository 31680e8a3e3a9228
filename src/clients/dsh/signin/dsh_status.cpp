#include "clients/dsh/signin/dsh_status.h"

#include <charconv>
#include <future>
#include <vector>

#include "clients/dsh/dsh_account.h"
#include "clients/dsh/dsh_credentials.h"
#include "network/shared_client.h"

namespace quvix::clients::dsh::signin {

namespace cd = clients::dsh;

namespace {

const Json* dsh_present_text(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
    return &*it;
}

Json dsh_text_or_null(const Json* value) { return value ? *value : Json(nullptr); }

// A balance that reads as a decimal number above zero. `from_chars` also takes "inf" and
// "nan", which are no amounts, so only digits, a point, an exponent and its sign may appear.
bool dsh_positive_balance(const std::string& text) {
    const bool decimal = !text.empty() && text.find_first_not_of("0123456789.eE+-") == std::string::npos;
    if (!decimal) return false;
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && at == end && value > 0;
}

Json dsh_wallets(const Json& summary, const char* key, bool bonus) {
    Json out = Json::array();
    if (!summary.is_object() || !summary.contains(key) || !summary[key].is_array()) return out;
    for (const auto& item : summary[key]) {
        const Json* currency = dsh_present_text(item, "currency");
        const Json* balance = dsh_present_text(item, "balance");
        if (!currency || !balance) continue;
        if (bonus && !dsh_positive_balance(balance->get<std::string>())) continue;
        Json wallet = Json::object();
        wallet["currency"] = *currency;
        wallet["balance"] = *balance;
        out.push_back(std::move(wallet));
    }
    return out;
}

Json dsh_signed_out_status() {
    Json j = Json::object();
    j["signedIn"] = false;
    j["expired"] = false;
    j["issuer"] = nullptr;
    j["profile"] = nullptr;
    j["wallets"] = Json::array();
    j["bonusWallets"] = Json::array();
    j["usageUrl"] = nullptr;
    j["topUpUrl"] = nullptr;
    j["error"] = nullptr;
    return j;
}

} // namespace

Json parse_dsh_profile(const Json& payload) {
    Json profile = Json::object();
    const Json empty = Json::object();
    const Json& id_profile = payload.is_object() && payload.contains("id_profile") && payload["id_profile"].is_object()
                                 ? payload["id_profile"]
                                 : empty;
    profile["id"] = dsh_text_or_null(dsh_present_text(payload, "id"));
    profile["name"] = dsh_text_or_null(dsh_present_text(id_profile, "name"));
    const Json* contact = nullptr;
    for (const char* key : {"mobile", "mobile_number", "email"})
        if (!contact) contact = dsh_present_text(payload, key);
    profile["contact"] = dsh_text_or_null(contact);
    profile["avatarUrl"] = dsh_text_or_null(dsh_present_text(id_profile, "picture"));
    return profile;
}

std::expected<Json, std::string> dsh_account_status() {
    auto login = cd::read_dsh_account_login();
    if (!login) return std::unexpected(login.error().display());
    if (!*login) return dsh_signed_out_status();
    if (!cd::check_dsh_issuer((*login)->issuer))
        return std::unexpected(
            AppError::localized("dsh.account.error_issuer", "DeepSeek 登录凭据的 issuer 与官方平台不一致，请重新登录",
                                "The DeepSeek credential issuer does not match the official platform; sign in again")
                .display());
    const std::string origin = cd::dsh_platform_origin();
    Json status = dsh_signed_out_status();
    status["signedIn"] = true;
    status["issuer"] = (*login)->issuer;
    status["usageUrl"] = origin + "/usage";
    status["topUpUrl"] = origin + "/top_up";

    // A client that cannot be built (a proxy setting it cannot take) is the status's own failure,
    // not a message of the two requests.
    if (auto client = network::build_no_redirect_http_client(); !client)
        return std::unexpected(client.error().display());
    const std::string token = (*login)->token;
    auto profile_reply =
        std::async(std::launch::async, [token] { return cd::dsh_platform_get("/auth-api/v0/users/current", token); });
    auto summary = cd::dsh_platform_get("/api/v0/users/get_user_summary", token);
    auto profile = profile_reply.get();

    bool expired = false;
    std::vector<std::string> messages;
    for (const auto* outcome : {&profile, &summary}) {
        if (*outcome) continue;
        if (!outcome->error().message)
            expired = true;
        else if (messages.empty() || messages.back() != *outcome->error().message)
            messages.push_back(*outcome->error().message);
    }
    if (profile) status["profile"] = parse_dsh_profile(*profile);
    if (summary) {
        status["wallets"] = dsh_wallets(*summary, "normal_wallets", false);
        status["bonusWallets"] = dsh_wallets(*summary, "bonus_wallets", true);
    }
    status["expired"] = expired;
    if (!expired && !messages.empty()) {
        std::string joined;
        for (const auto& m : messages) joined += (joined.empty() ? "" : "; ") + m;
        status["error"] = joined;
    }
    return status;
}

} // namespace quvix::clients::dsh::signin
