/*
 * Turns Grok Build's sign-in file into a token with a status. The reader deals with the file
 * itself, meaning absence, read failures and encoding, and passes the text with the current time
 * to the parser. The parser picks one sign-in among the members and compares its expiry with the
 * given time. Failures come back as a status with a message, so callers must look at the status
 * and not merely at whether a token is present.
 */
#include "clients/grokbuild/credentials.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <system_error>

#include "clients/grokbuild/paths.h"
#include "clients/shared/credential_times.h"
#include "core/codec/json.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"

namespace quvix::clients::grokbuild {

namespace {

using quvix::CredentialStatus;

// 1 MiB, handed to the file reader as its upper limit.
constexpr std::uint64_t kGrokAuthMaxBytes = 1024 * 1024;

GrokCredentials grok_outcome(CredentialStatus status, std::optional<std::string> message) {
    GrokCredentials c;
    c.status = status;
    c.message = std::move(message);
    return c;
}

// A sign-in counts only with a non-empty string key, so a broken member cannot displace a usable
// one during the selection.
bool usable_key(const Json& member) {
    if (!member.is_object()) return false;
    auto key = member.find("key");
    return key != member.end() && key->is_string() && !key->get_ref<const std::string&>().empty();
}

} // namespace

// Takes the time as an argument instead of reading the clock, so the same text and time give the
// same result.
GrokCredentials parse_grok_credentials(std::string_view text, std::int64_t now_seconds) {
    auto root = parse_json(text);
    if (!root)
        return grok_outcome(CredentialStatus::ParseError, "Failed to parse Grok auth JSON: " + root.error().text());
    if (!root->is_object()) return grok_outcome(CredentialStatus::ParseError, "Grok auth.json root is not an object");
    const std::string primary_prefix = std::string(kXaiAuthIssuer) + "::";
    const Json* primary = nullptr;
    const Json* secondary = nullptr;
    // The whole object is walked because a primary sign-in may come after a secondary one. Within
    // one kind, the last usable member in iteration order wins.
    for (const auto& [name, member] : root->items()) {
        if (!usable_key(member)) continue;
        // The issuer has 17 characters and "::" adds 2, so 19 is the shortest name that can carry
        // the prefix.
        if (name.size() >= 19 && name.starts_with(primary_prefix))
            primary = &member;
        else if (name.find("/sign-in") != std::string::npos)
            secondary = &member;
    }
    // A member of the issuer above wins over a "/sign-in" member wherever the two stand; the
    // latter is used when there is no primary.
    const Json* chosen = primary ? primary : secondary;
    if (!chosen) return grok_outcome(CredentialStatus::ParseError, "Grok auth.json contains no usable access token");
    GrokCredentials c;
    c.access_token = (*chosen)["key"].get<std::string>();
    c.status = CredentialStatus::Valid;
    auto expires = chosen->find("expires_at");
    // An expiry that is absent, not a string or not understood leaves the status at Valid.
    if (expires != chosen->end() && expires->is_string()) {
        auto at = shared::credential_expiry_seconds(expires->get<std::string>());
        // The comparison is strict: with an expiry of 1000 the token is still valid at 1000 and
        // expired at 1001. The token stays in the result either way; only status and message
        // change.
        if (at && *at < now_seconds) {
            auto refresh = chosen->find("refresh_token");
            // A non-empty refresh token separates an expiry that Grok mends itself from one that
            // needs a new sign-in.
            const bool renewable =
                refresh != chosen->end() && refresh->is_string() && !refresh->get_ref<const std::string&>().empty();
            c.status = renewable ? CredentialStatus::RefreshPending : CredentialStatus::Expired;
            c.message = renewable ? "Access token has expired; Grok refreshes it the next time it runs"
                                  : "Grok OAuth token has expired";
        }
    }
    return c;
}

GrokCredentials read_grok_credentials() {
    const std::filesystem::path path = grokbuild::get_grok_build_config_dir() / "auth.json";
    // A file whose metadata cannot be read at all (a folder on the way shut) counts as no sign-in.
    std::error_code status_error;
    (void)std::filesystem::status(path, status_error);
    if (status_error) return grok_outcome(CredentialStatus::NotFound, std::nullopt);
    auto text = platform::read_regular_file(path, kGrokAuthMaxBytes);
    if (!text) {
        // Covers a file that disappears between the status check above and this read.
        if (text.error().kind == platform::FileReadError::Kind::missing)
            return grok_outcome(CredentialStatus::NotFound, std::nullopt);
        return grok_outcome(CredentialStatus::ParseError, "Failed to read Grok auth file: " + text.error().io.text());
    }
    // Checked before parsing, so wrong encoding is reported as a read failure and not as bad JSON.
    if (!core::text::is_valid_utf8(*text))
        return grok_outcome(CredentialStatus::ParseError,
                            "Failed to read Grok auth file: stream did not contain valid UTF-8");
    // Whole seconds since the epoch, rounded down, to match the unit of the parsed expiry.
    const auto now =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
    return parse_grok_credentials(*text, now);
}

} // namespace quvix::clients::grokbuild
