#include "clients/agy/signin/credential.h"

#include "core/text/unicode.h"

namespace quvix::clients::agy::signin {

std::optional<IdentityClaims> read_identity_claims(std::string_view text) {
    static const core::codec::RecordCodec<IdentityClaims> codec = [] {
        core::codec::RecordCodec<IdentityClaims> r("IdentityClaims");
        r.optional("sub", &IdentityClaims::sub)
            .optional("email", &IdentityClaims::email)
            .optional("name", &IdentityClaims::name)
            .optional("picture", &IdentityClaims::picture);
        return r;
    }();
    auto claims = core::codec::read_record_from_text(text, codec);
    if (!claims) return std::nullopt;
    return std::move(*claims);
}

namespace {

const Json* agy_token_member(const Json& credential, const char* key) {
    if (!credential.is_object()) return nullptr;
    auto token = credential.find("token");
    if (token == credential.end() || !token->is_object()) return nullptr;
    auto member = token->find(key);
    if (member == token->end()) return nullptr;
    return &*member;
}

std::optional<std::string> agy_text_member(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

} // namespace

std::optional<std::string> agy_credential_refresh_token(const Json& credential) {
    return agy_text_member(agy_token_member(credential, "refresh_token"));
}

std::optional<core::text::Instant> agy_credential_expiry(const Json& credential) {
    auto text = agy_text_member(agy_token_member(credential, "expiry"));
    if (!text) return std::nullopt;
    return core::text::parse_rfc3339(*text);
}

std::optional<std::string> agy_credential_email_hint(const Json& credential) {
    if (!credential.is_object()) return std::nullopt;
    auto hint = credential.find("id_token_email");
    if (hint == credential.end() || !hint->is_string()) return std::nullopt;
    auto trimmed = core::text::trim_white_space(hint->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> agy_credential_fresh_access_token(const Json& credential, std::chrono::seconds margin,
                                                             std::chrono::system_clock::time_point now) {
    auto token = agy_text_member(agy_token_member(credential, "access_token"));
    auto expiry = agy_credential_expiry(credential);
    if (!token || !expiry) return std::nullopt;
    if (*expiry <= now + margin) return std::nullopt;
    return token;
}

bool agy_json_values_equal(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !agy_json_values_equal(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!agy_json_values_equal(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

} // namespace quvix::clients::agy::signin
