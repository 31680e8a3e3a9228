#include "clients/claude/oauth_credentials.h"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "clients/claude/paths.h"
#include "clients/shared/credential_times.h"
#include "config/path_probe.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"

namespace quvix::clients::claude {

namespace {

using quvix::CredentialStatus;

// A credentials file holds a few tokens; anything larger is not one.
constexpr std::uint64_t kCredentialsMaxBytes = 1024 * 1024;

constexpr std::string_view kRefreshPending = "Access token has expired; Claude Code refreshes it the next time it runs";
constexpr std::string_view kExpired = "OAuth token has expired";

ClaudeCredentials outcome(CredentialStatus status, std::optional<std::string> message,
                          std::optional<std::string> token = std::nullopt) {
    return ClaudeCredentials{std::move(token), status, std::move(message)};
}

// Claude Code's sign-in entry: every key optional, the two expiries any value (judged by
// claude_expiry_passed); an array form holds all four.
struct ClaudeOAuthEntry {
    std::optional<std::string> access_token;
    std::optional<Json> expires_at;
    std::optional<std::string> refresh_token;
    std::optional<Json> refresh_token_expires_at;
};

const core::codec::RecordCodec<ClaudeOAuthEntry>& oauth_entry_codec() {
    static const core::codec::RecordCodec<ClaudeOAuthEntry> c = [] {
        core::codec::RecordCodec<ClaudeOAuthEntry> r("ClaudeOAuthEntry");
        r.optional("accessToken", &ClaudeOAuthEntry::access_token)
            .optional("expiresAt", &ClaudeOAuthEntry::expires_at)
            .optional("refreshToken", &ClaudeOAuthEntry::refresh_token)
            .optional("refreshTokenExpiresAt", &ClaudeOAuthEntry::refresh_token_expires_at);
        return r;
    }();
    return c;
}

} // namespace

bool claude_expiry_passed(const Json& value, std::int64_t now_seconds) {
    std::optional<std::int64_t> seconds;
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        seconds = static_cast<std::int64_t>(n <= 1'000'000'000'000ULL ? n : n / 1000);
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0) seconds = n <= 1'000'000'000'000LL ? n : n / 1000;
    } else if (value.is_string()) {
        seconds = shared::credential_expiry_seconds(value.get<std::string>());
    }
    return seconds && *seconds < now_seconds;
}

ClaudeCredentials parse_claude_credentials(std::string_view text, std::int64_t now_seconds) {
    auto root = parse_json(text);
    if (!root) return outcome(CredentialStatus::ParseError, "Failed to parse credentials JSON: " + root.error().text());
    const Json* entry = nullptr;
    if (root->is_object()) {
        if (auto it = root->find("claudeAiOauth"); it != root->end())
            entry = &*it;
        else if (auto old = root->find("claude.ai_oauth"); old != root->end())
            entry = &*old;
    }
    if (entry == nullptr) return outcome(CredentialStatus::ParseError, "No OAuth entry found in credentials");
    auto read = oauth_entry_codec().read(*entry);
    if (!read) return outcome(CredentialStatus::ParseError, "Failed to parse OAuth entry: " + read.error().message);
    auto token = std::move(read->access_token);
    const auto& refresh = read->refresh_token;
    if (!token || token->empty()) return outcome(CredentialStatus::ParseError, "accessToken is empty or missing");

    const auto& expires = read->expires_at;
    if (!expires || !claude_expiry_passed(*expires, now_seconds))
        return outcome(CredentialStatus::Valid, std::nullopt, std::move(token));
    if (!refresh || refresh->empty())
        return outcome(CredentialStatus::Expired, std::string(kExpired), std::move(token));
    const auto& refresh_expires = read->refresh_token_expires_at;
    if (refresh_expires && claude_expiry_passed(*refresh_expires, now_seconds))
        return outcome(CredentialStatus::Expired, std::string(kExpired), std::move(token));
    return outcome(CredentialStatus::RefreshPending, std::string(kRefreshPending), std::move(token));
}

ClaudeCredentials read_claude_credentials() {
    const auto path = claude::resolve_claude_config_dir() / ".credentials.json";
    // A file that cannot even be looked at (a folder on the way denies it) is no sign-in.
    if (!config::metadata_readable(path)) return outcome(CredentialStatus::NotFound, {});
    auto text = platform::read_regular_file(path, kCredentialsMaxBytes);
    if (!text) {
        if (text.error().kind == platform::FileReadError::Kind::missing) return outcome(CredentialStatus::NotFound, {});
        return outcome(CredentialStatus::ParseError, "Failed to read credentials file: " + text.error().io.text());
    }
    // The file is read as text: bytes that are not UTF-8 are a failed read, not a JSON error.
    if (!core::text::is_valid_utf8(*text))
        return outcome(CredentialStatus::ParseError,
                       "Failed to read credentials file: stream did not contain valid UTF-8");
    const auto now =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
    return parse_claude_credentials(*text, now > 0 ? now : 0);
}

ClaudeSubscriptionInfo read_claude_subscription_info(const Json& credentials) {
    ClaudeSubscriptionInfo info;
    if (!credentials.is_object()) return info;
    auto entry = credentials.find("claudeAiOauth");
    if (entry == credentials.end() || !entry->is_object()) return info;
    auto trimmed = [&](std::string_view key) -> std::optional<std::string> {
        auto it = entry->find(key);
        if (it == entry->end() || !it->is_string()) return std::nullopt;
        std::string value(core::text::trim_white_space(it->get_ref<const std::string&>()));
        if (value.empty()) return std::nullopt;
        return value;
    };
    info.subscription_type = trimmed("subscriptionType");
    info.rate_limit_tier = trimmed("rateLimitTier");
    return info;
}

} // namespace quvix::clients::claude
