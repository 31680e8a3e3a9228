#include "clients/codex/cli_credentials.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "clients/codex/codex_config.h"
#include "core/codec/error_values.h"
#include "core/codec/json.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"

namespace quvix::clients::codex {

namespace {

using quvix::CredentialStatus;

constexpr std::uint64_t kCodexAuthMaxBytes = 1024 * 1024;
constexpr std::int64_t kEightDaysSeconds = 691'200;

struct CodexTokensForm {
    std::optional<std::string> access_token;
    std::optional<std::string> account_id;
};

struct CodexAuthJsonForm {
    std::optional<std::string> auth_mode;
    std::optional<CodexTokensForm> tokens;
    std::optional<std::string> last_refresh;
};

const core::codec::RecordCodec<CodexTokensForm>& codex_tokens_codec() {
    static const core::codec::RecordCodec<CodexTokensForm> c = [] {
        core::codec::RecordCodec<CodexTokensForm> r("CodexTokens");
        r.optional("access_token", &CodexTokensForm::access_token).optional("account_id", &CodexTokensForm::account_id);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<CodexAuthJsonForm>& codex_auth_codec() {
    static const core::codec::RecordCodec<CodexAuthJsonForm> c = [] {
        core::codec::RecordCodec<CodexAuthJsonForm> r("CodexAuthJson");
        r.optional("auth_mode", &CodexAuthJsonForm::auth_mode)
            .custom(
                "tokens", core::codec::Presence::Optional,
                [](CodexAuthJsonForm& out, const Json& v) -> std::optional<core::codec::ReadError> {
                    if (v.is_null()) return std::nullopt;
                    auto tokens = codex_tokens_codec().read(v);
                    if (!tokens) return std::move(tokens).error();
                    out.tokens = std::move(*tokens);
                    return std::nullopt;
                },
                nullptr)
            .optional("last_refresh", &CodexAuthJsonForm::last_refresh);
        return r;
    }();
    return c;
}

CodexCliCredentials codex_outcome(CredentialStatus status, std::optional<std::string> message) {
    CodexCliCredentials c;
    c.status = status;
    c.message = std::move(message);
    return c;
}

} // namespace

bool is_older_than_eight_days(std::string_view text, std::int64_t now_seconds) {
    auto instant = core::text::parse_rfc3339(text);
    if (!instant) return false;
    const std::int64_t at = std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count();
    return now_seconds - at > kEightDaysSeconds;
}

CodexCliCredentials parse_codex_cli_credentials(std::string_view text, std::int64_t now_seconds) {
    auto auth = core::codec::read_record_from_text(text, codex_auth_codec());
    if (!auth)
        return codex_outcome(CredentialStatus::ParseError, "Failed to parse Codex auth JSON: " +
                                                               core::codec::without_quoted_values(auth.error().text()));
    // An API-key sign-in has no ChatGPT account to ask about.
    if (auth->auth_mode != "chatgpt") return codex_outcome(CredentialStatus::NotFound, "Codex not using OAuth mode");
    if (!auth->tokens) return codex_outcome(CredentialStatus::ParseError, "No tokens in Codex auth");
    if (!auth->tokens->access_token || auth->tokens->access_token->empty())
        return codex_outcome(CredentialStatus::ParseError, "access_token is empty or missing");
    CodexCliCredentials c;
    c.token = auth->tokens->access_token;
    c.account_id = auth->tokens->account_id;
    c.status = CredentialStatus::Valid;
    if (auth->last_refresh && is_older_than_eight_days(*auth->last_refresh, now_seconds)) {
        c.status = CredentialStatus::Expired;
        c.message = "Codex token may be stale (>8 days since last refresh)";
    }
    return c;
}

CodexCliCredentials read_codex_cli_credentials() {
    const std::filesystem::path path = codex::get_codex_auth_json_path();
    // A file whose metadata cannot be read at all (a folder on the way shut) counts as no sign-in.
    std::error_code status_error;
    (void)std::filesystem::status(path, status_error);
    if (status_error) return codex_outcome(CredentialStatus::NotFound, std::nullopt);
    auto text = platform::read_regular_file(path, kCodexAuthMaxBytes);
    if (!text) {
        if (text.error().kind == platform::FileReadError::Kind::missing)
            return codex_outcome(CredentialStatus::NotFound, std::nullopt);
        return codex_outcome(CredentialStatus::ParseError, "Failed to read Codex auth file: " + text.error().io.text());
    }
    // The file is read as text: bytes that are not UTF-8 are a failed read, not a JSON error.
    if (!core::text::is_valid_utf8(*text))
        return codex_outcome(CredentialStatus::ParseError,
                             "Failed to read Codex auth file: stream did not contain valid UTF-8");
    const auto now =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
    return parse_codex_cli_credentials(*text, now);
}

} // namespace quvix::clients::codex
