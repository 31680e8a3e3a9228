#include "clients/gemini/oauth_credentials.h"

#include "clients/gemini/paths.h"
#include "core/codec/error_values.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"
#include <filesystem>
#include <system_error>

namespace quvix::clients::gemini {

namespace {

using quvix::CredentialStatus;

constexpr std::uint64_t kGeminiCredsMaxBytes = 1024 * 1024;

struct GeminiOAuthCredsForm {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expiry_date;
};

const core::codec::RecordCodec<GeminiOAuthCredsForm>& gemini_creds_codec() {
    static const core::codec::RecordCodec<GeminiOAuthCredsForm> c = [] {
        core::codec::RecordCodec<GeminiOAuthCredsForm> r("GeminiOAuthCredsFile");
        r.optional("access_token", &GeminiOAuthCredsForm::access_token)
            .optional("refresh_token", &GeminiOAuthCredsForm::refresh_token)
            .optional("expiry_date", &GeminiOAuthCredsForm::expiry_date);
        return r;
    }();
    return c;
}

GeminiCredentials gemini_outcome(CredentialStatus status, std::optional<std::string> message) {
    GeminiCredentials c;
    c.status = status;
    c.message = std::move(message);
    return c;
}

} // namespace

GeminiCredentials parse_gemini_credentials(std::string_view text, std::int64_t now_millis) {
    auto file = core::codec::read_record_from_text(text, gemini_creds_codec());
    if (!file)
        return gemini_outcome(CredentialStatus::ParseError,
                              "Failed to parse Gemini credentials: " +
                                  core::codec::without_quoted_values(file.error().text()));
    GeminiCredentials c;
    c.refresh_token = file->refresh_token;
    if (!file->access_token || file->access_token->empty()) {
        c.status = CredentialStatus::ParseError;
        c.message = "access_token is empty or missing";
        return c;
    }
    c.access_token = file->access_token;
    c.status = CredentialStatus::Valid;
    // No margin: the token counts until the millisecond it names has passed.
    if (file->expiry_date && *file->expiry_date < now_millis) {
        c.status = CredentialStatus::Expired;
        c.message = "Gemini access token has expired";
    }
    return c;
}

GeminiCredentials read_gemini_credentials() {
    const std::filesystem::path path = gemini::get_gemini_config_dir() / "oauth_creds.json";
    // A file whose metadata cannot be read at all (a folder on the way shut) counts as no sign-in.
    std::error_code status_error;
    (void)std::filesystem::status(path, status_error);
    if (status_error) return gemini_outcome(CredentialStatus::NotFound, std::nullopt);
    auto text = platform::read_regular_file(path, kGeminiCredsMaxBytes);
    if (!text) {
        if (text.error().kind == platform::FileReadError::Kind::missing)
            return gemini_outcome(CredentialStatus::NotFound, std::nullopt);
        return gemini_outcome(CredentialStatus::ParseError,
                              "Failed to read Gemini credentials: " + text.error().io.text());
    }
    // The file is read as text: bytes that are not UTF-8 are a failed read, not a JSON error.
    if (!core::text::is_valid_utf8(*text))
        return gemini_outcome(CredentialStatus::ParseError,
                              "Failed to read Gemini credentials: stream did not contain valid UTF-8");
    return parse_gemini_credentials(*text, quvix::now_unix_millis());
}

} // namespace quvix::clients::gemini
