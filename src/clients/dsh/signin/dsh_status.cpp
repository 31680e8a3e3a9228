/*
 * Builds the account status as JSON from the stored login and two platform requests that run side
 * by side. The login and its issuer are checked first, then the profile and the wallet summary are
 * fetched, and each reply fills its own part, so one failure does not hide the other's data.
 * Failures of the requests become fields of the answer; an unreadable login, a wrong issuer or a
 * client that cannot be built is returned as an error instead.
 */
#include "clients/dsh/signin/dsh_status.h"

#include <charconv>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "clients/dsh/dsh_account.h"
#include "clients/dsh/dsh_credentials.h"
#include "core/text/ascii.h"
#include "network/shared_client.h"

namespace quvix::clients::dsh::signin {

namespace cd = clients::dsh;

namespace {

// The written records of the status answer; every key is written, an absent value as null.
struct DshWallet {
    std::string currency;
    // Kept as the platform's own text, so no digits are lost to rounding.
    std::string balance;
};

struct DshAccountProfile {
    std::optional<std::string> id;
    std::optional<std::string> name;
    // The first non-empty of `mobile`, `mobile_number` and `email`.
    std::optional<std::string> contact;
    std::optional<std::string> avatar_url;
};

struct DshAccountStatus {
    bool signed_in = false;
    // May be true while `signed_in` is true as well: a login is stored, but a request failed
    // without a message.
    bool expired = false;
    std::optional<std::string> issuer;
    std::optional<DshAccountProfile> profile;
    std::vector<DshWallet> wallets;
    std::vector<DshWallet> bonus_wallets;
    std::optional<std::string> usage_url;
    std::optional<std::string> top_up_url;
    std::optional<std::string> error;
};

} // namespace
} // namespace quvix::clients::dsh::signin

namespace quvix::core::codec {

// These specialisations stand ahead of the status codec, whose record has members of both types: a
// specialisation must be declared before the first use that would instantiate it. The unnamed
// namespace is closed and reopened around them for that reason.
template <> struct Codec<clients::dsh::signin::DshWallet> {
    using R = clients::dsh::signin::DshWallet;
    static const RecordCodec<R>& codec() {
        static const RecordCodec<R> c = [] {
            RecordCodec<R> r("DshWallet");
            r.required("currency", &R::currency).required("balance", &R::balance);
            return r;
        }();
        return c;
    }
    static ReadResult<R> read(const Json& v) { return codec().read(v); }
    static Json write(const R& w) { return codec().write(w); }
};

template <> struct Codec<clients::dsh::signin::DshAccountProfile> {
    using R = clients::dsh::signin::DshAccountProfile;
    static const RecordCodec<R>& codec() {
        static const RecordCodec<R> c = [] {
            RecordCodec<R> r("DshAccountProfile");
            r.optional("id", &R::id)
                .optional("name", &R::name)
                .optional("contact", &R::contact)
                .optional("avatarUrl", &R::avatar_url);
            return r;
        }();
        return c;
    }
    static ReadResult<R> read(const Json& v) { return codec().read(v); }
    static Json write(const R& p) { return codec().write(p); }
};

} // namespace quvix::core::codec

namespace quvix::clients::dsh::signin {

namespace {

const core::codec::RecordCodec<DshAccountStatus>& dsh_account_status_codec() {
    static const core::codec::RecordCodec<DshAccountStatus> c = [] {
        using R = DshAccountStatus;
        core::codec::RecordCodec<R> r("DshAccountStatus");
        r.required("signedIn", &R::signed_in)
            .required("expired", &R::expired)
            .optional("issuer", &R::issuer)
            .optional("profile", &R::profile)
            .required("wallets", &R::wallets)
            .required("bonusWallets", &R::bonus_wallets)
            .optional("usageUrl", &R::usage_url)
            .optional("topUpUrl", &R::top_up_url)
            .optional("error", &R::error);
        return r;
    }();
    return c;
}

// A member that is a non-empty text; anything else counts as absent.
std::optional<std::string> dsh_present_text(const Json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// A bonus balance stays when its text reads as a floating-point number that is not at or
// below zero: an optional sign, then a decimal number (with a fraction or an exponent), "inf",
// "infinity" or "nan" in any case. A number too large for a double is infinite, one too small
// is zero.
bool dsh_bonus_balance_kept(const std::string& text) {
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // A second sign is refused here because `from_chars` accepts a minus itself: "--5" would be
    // read as -5 and then negated to 5.
    if (rest.empty() || rest.front() == '+' || rest.front() == '-') return false;
    const bool word = core::text::eq_ignore_ascii_case(rest, "inf") ||
                      core::text::eq_ignore_ascii_case(rest, "infinity") ||
                      core::text::eq_ignore_ascii_case(rest, "nan");
    // Keeps out longer forms that `from_chars` would take, such as "nan(abc)".
    if (!word && rest.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return false;
    double value = 0;
    const auto* end = rest.data() + rest.size();
    const auto [at, ec] = std::from_chars(rest.data(), end, value);
    // The whole text must be used up: "1.5.2" stops after "1.5" and is refused. A number out of
    // range still passes, because its digits are consumed.
    if (at != end) return false;
    if (ec == std::errc::result_out_of_range) {
        // Past the range: the exponent's sign tells infinite from zero.
        const auto e = rest.find_first_of("eE");
        // `from_chars` leaves `value` untouched on a range error, so it is set here: "1e999"
        // becomes infinite and is kept, "1e-999" becomes zero and is dropped.
        value = e != std::string_view::npos && e + 1 < rest.size() && rest[e + 1] == '-'
                    ? 0.0
                    : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return false;
    }
    if (negative) value = -value;
    // Not the same as `value > 0`: a NaN compares false either way, and this form keeps it.
    return !(value <= 0);
}

std::vector<DshWallet> dsh_wallets(const Json& summary, const char* key, bool bonus) {
    std::vector<DshWallet> out;
    if (!summary.is_object() || !summary.contains(key) || !summary[key].is_array()) return out;
    for (const auto& item : summary[key]) {
        auto currency = dsh_present_text(item, "currency");
        auto balance = dsh_present_text(item, "balance");
        // Both must be non-empty texts; a balance sent as a JSON number drops the wallet.
        if (!currency || !balance) continue;
        // Ordinary wallets skip this test, so one with a balance of "0" is still listed.
        if (bonus && !dsh_bonus_balance_kept(*balance)) continue;
        out.push_back(DshWallet{std::move(*currency), std::move(*balance)});
    }
    return out;
}

DshAccountProfile parse_dsh_profile(const Json& payload) {
    const Json empty = Json::object();
    // Binds to the member or to the local empty object without copying; with the empty one, name
    // and picture simply come out absent.
    const Json& id_profile = payload.is_object() && payload.contains("id_profile") && payload["id_profile"].is_object()
                                 ? payload["id_profile"]
                                 : empty;
    DshAccountProfile profile;
    profile.id = dsh_present_text(payload, "id");
    profile.name = dsh_present_text(id_profile, "name");
    for (const char* key : {"mobile", "mobile_number", "email"})
        if (!profile.contact) profile.contact = dsh_present_text(payload, key);
    profile.avatar_url = dsh_present_text(id_profile, "picture");
    return profile;
}

} // namespace

std::expected<Json, std::string> dsh_account_status() {
    auto login = cd::read_dsh_account_login();
    if (!login) return std::unexpected(login.error().display());
    DshAccountStatus status;
    // No stored login is a regular answer, not an error: `signedIn` is false and both wallet lists
    // are empty.
    if (!*login) return dsh_account_status_codec().write(status);
    // Comes before the requests, so a token from another issuer is not sent to the platform.
    if (!cd::check_dsh_issuer((*login)->issuer))
        return std::unexpected(
            AppError::localized("dsh.account.error_issuer", "DeepSeek 登录凭据的 issuer 与官方平台不一致，请重新登录",
                                "The DeepSeek credential issuer does not match the official platform; sign in again")
                .display());
    const std::string origin = cd::dsh_platform_origin();
    status.signed_in = true;
    status.issuer = (*login)->issuer;
    status.usage_url = origin + "/usage";
    status.top_up_url = origin + "/top_up";

    // A client that cannot be built (a proxy setting it cannot take) is the status's own failure,
    // not a message of the two requests.
    if (auto client = network::build_no_redirect_http_client(); !client)
        return std::unexpected(client.error().display());
    const std::string token = (*login)->token;
    // `std::launch::async` forces a separate thread; a deferred task would run only at `get()`,
    // after the summary. The token is captured by value, so the thread has its own copy.
    auto profile_reply =
        std::async(std::launch::async, [token] { return cd::dsh_platform_get("/auth-api/v0/users/current", token); });
    auto summary = cd::dsh_platform_get("/api/v0/users/get_user_summary", token);
    auto profile = profile_reply.get();

    std::vector<std::string> messages;
    // The profile's message comes first. If both requests fail with "timeout", it is listed once;
    // "a" and "b" are later joined as "a; b".
    for (const auto* outcome : {&profile, &summary}) {
        if (*outcome) continue;
        if (!outcome->error().message)
            status.expired = true;
        else if (messages.empty() || messages.back() != *outcome->error().message)
            messages.push_back(*outcome->error().message);
    }
    if (profile) status.profile = parse_dsh_profile(*profile);
    if (summary) {
        status.wallets = dsh_wallets(*summary, "normal_wallets", false);
        status.bonus_wallets = dsh_wallets(*summary, "bonus_wallets", true);
    }
    // Expiry takes precedence: if one request reports it and the other fails with a message,
    // `error` stays empty.
    if (!status.expired && !messages.empty()) {
        std::string joined;
        for (const auto& m : messages) joined += (joined.empty() ? "" : "; ") + m;
        status.error = joined;
    }
    return dsh_account_status_codec().write(status);
}

} // namespace quvix::clients::dsh::signin
