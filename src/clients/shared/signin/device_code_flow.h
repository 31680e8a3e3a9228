#pragma once
// The device-code sign-in (RFC 8628) as the GitHub Copilot and xAI sign-ins run it: the
// vendor's endpoint announces a code, the page shows it and polls, each poll asks the token
// endpoint once, and the OAuth error codes of its reply decide whether to wait on, slow
// down or give up. One error type serves both vendors; each vendor words its own kinds.
//
// Invariants:
//  1. With kept sign-ins (DeviceCodeRules::keep_logins), a poll goes out only for a code
//     started here, before its lifetime is over and after its interval has passed; a
//     slow_down widens the interval, access_denied and expired_token end the sign-in, and a
//     cancelled sign-in stays cancelled (is_on answers false).
//  2. Without, the page paces the polls: every poll goes out, the announced interval and
//     lifetime reach the page as they came, and slow_down is only "wait".
//  3. A device code and the token it yields go only to the endpoint they came from: the
//     flow's requests follow no redirect.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/override_cell.h"
#include "network/http_client.h"

namespace quvix::clients::shared::signin {

// Every kind of error the device-code sign-ins and their token calls report.
enum class SignInErrorKind : std::uint8_t {
    DeviceFlowNotStarted,
    AuthorizationPending,
    AccessDenied,
    DeviceCodeExpired,
    GitHubTokenInvalid,
    CopilotTokenFailed,
    NotSubscribed,
    InvalidGitHubDomain,
    TokenRequestFailed,
    RefreshTokenInvalid,
    RequiresReauth,
    Network,
    Parse,
    Io,
    AccountNotFound,
};

// A vendor's own wording of a kind, or none for the shared wording.
using SignInErrorWords = std::optional<std::string> (*)(SignInErrorKind kind, const std::string& text);

class SignInError {
  public:
    using Kind = SignInErrorKind;
    // `words` is the vendor's: every error names it, so the page always reads the vendor's text.
    SignInError(Kind kind, std::string text, SignInErrorWords words)
        : kind(kind), text(std::move(text)), m_words(words) {}

    Kind kind;
    std::string text;

    // The text the page shows.
    std::string display() const;
    bool operator==(const SignInError& other) const { return kind == other.kind && text == other.text; }

  private:
    SignInErrorWords m_words;
};

template <class T> using SignInResult = std::expected<T, SignInError>;

// The code of a sign-in as the page gets it.
struct DeviceCodeGrant {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
};

// Where the vendors differ in pacing; the defaults are the kept sign-in's.
struct DeviceCodeRules {
    bool keep_logins = true;
    // The interval given to the page: an announced 0 becomes `interval_when_none`, any other
    // value is capped at `max_interval` and gets `interval_margin` on top, so that a poll at
    // the page's pace is never early at the vendor.
    std::uint64_t interval_when_none = 4;
    std::uint64_t max_interval = 60;
    std::uint64_t interval_margin = 3;
    // The lifetime: an announced 0 becomes `lifetime_when_none`, any other value is capped.
    std::uint64_t lifetime_when_none = 1;
    std::uint64_t max_lifetime = 86'400;
    // A slow_down widens the interval by this much, up to `max_slowed_interval`.
    std::uint64_t slow_down_step = 5;
    std::uint64_t max_slowed_interval = 63;
};

// What a poll may do now.
struct DevicePollTicket {
    bool send = false;        // false: the interval has not passed, answer "wait"
    std::string poll_address; // of a kept sign-in; empty without kept sign-ins
};

class DeviceCodeFlow {
  public:
    DeviceCodeFlow(DeviceCodeRules rules, SignInErrorWords words);

    SignInError error(SignInErrorKind kind, std::string text = {}) const { return {kind, std::move(text), m_words}; }

    // The announced code as the page gets it; a kept sign-in remembers where its polls go.
    DeviceCodeGrant begin(DeviceCodeGrant announced, std::string poll_address, std::int64_t now_ms);

    // Before a poll: whether to send it. A kept sign-in past its lifetime ends here
    // (DeviceCodeExpired); a code not started here is refused with `not_started`.
    SignInResult<DevicePollTicket> admit_poll(const std::string& device_code, std::int64_t now_ms,
                                              const SignInError& not_started);

    // An OAuth error code in a poll's reply: none while the sign-in goes on
    // (authorization_pending, slow_down), else the error that ends this poll: access_denied
    // and expired_token end the sign-in too; any other code answers `other`, the vendor's.
    std::optional<SignInError> judge_error_code(const std::string& device_code, std::string_view code,
                                                std::int64_t now_ms, SignInError other);

    // False once the sign-in was cancelled or ended; always true without kept sign-ins.
    bool is_on(const std::string& device_code) const;
    // The sign-in succeeded: its code is spent.
    void finish(const std::string& device_code);
    void cancel(const std::string& device_code);
    void cancel_all();

  private:
    struct Login {
        std::string poll_address;
        std::int64_t expires_at_ms = 0;
        std::uint64_t interval_seconds = 0;
        std::int64_t next_poll_at_ms = 0;
    };

    DeviceCodeRules m_rules;
    SignInErrorWords m_words;
    mutable std::mutex m_mutex;
    std::map<std::string, Login> m_logins;
};

// In place of every kept sign-in's interval (the vendor's, bounded and with its margin): the
// tests' vendor stub, whose browser tests move the page's clock past its poll delay and would
// otherwise wait out the stub's interval here in real time. Nullopt: the vendor's again.
namespace detail {
extern core::OverrideCell<std::uint64_t> device_poll_interval;
} // namespace detail

// What a device-code request or poll takes of its reply.
inline constexpr std::uint64_t kMaxDeviceFlowReplyBytes = 1024 * 1024;
// The form POST of a device-code request or poll: `headers` then the form's content type,
// no redirect followed, the reply bounded by kMaxDeviceFlowReplyBytes.
network::HttpRequest device_flow_post(std::string url, network::HeaderList headers, std::string form_body);

} // namespace quvix::clients::shared::signin
