/*
 * Paces device-code sign-ins through a mutex-guarded map of logins keyed by device code. A login
 * is recorded when its code is announced, each poll is admitted or held back by its times, and the
 * OAuth code of the reply then leaves it, slows it or removes it. Current times are passed in as
 * milliseconds, so the calls for one login must use the same clock. Without kept logins nothing is
 * recorded and polls are let through.
 */
#include "clients/shared/signin/device_code_flow.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace quvix::clients::shared::signin {

namespace {

// Clamps instead of wrapping, so a huge lifetime cannot turn into a deadline in the past. A sum
// overflows only when both operands have the same sign, so the sign of b tells which limit was
// crossed.
std::int64_t device_saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::int64_t device_seconds_to_ms(std::uint64_t seconds) {
    // The largest count of seconds whose thousandfold still fits in an int64; the test comes
    // before the multiplication, which could otherwise wrap.
    constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
    return seconds > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(seconds * 1000);
}

// The interval set for the tests' vendor stub; negative while the vendors' own are kept.

std::string shared_sign_in_words(SignInErrorKind kind, const std::string& text) {
    using Kind = SignInErrorKind;
    switch (kind) {
    case Kind::AuthorizationPending:
        return "等待用户授权中";
    case Kind::AccessDenied:
        return "用户拒绝授权";
    case Kind::DeviceCodeExpired:
        return "设备码已过期";
    case Kind::Network:
        return "网络错误: " + text;
    case Kind::Parse:
        return "解析错误: " + text;
    case Kind::Io:
        return "IO 错误: " + text;
    case Kind::AccountNotFound:
        return "账号不存在: " + text;
    // Kinds without a shared wording show their text as it stands, which may be empty.
    default:
        return text;
    }
}

} // namespace

std::string SignInError::display() const {
    // The vendor's wording goes first; a null function or an empty optional falls through to the
    // shared one.
    if (m_words)
        if (auto own = m_words(kind, text)) return std::move(*own);
    return shared_sign_in_words(kind, text);
}

DeviceCodeFlow::DeviceCodeFlow(DeviceCodeRules rules, SignInErrorWords words) : m_rules(rules), m_words(words) {}

DeviceCodeGrant DeviceCodeFlow::begin(DeviceCodeGrant announced, std::string poll_address, std::int64_t now_ms) {
    if (!m_rules.keep_logins) return announced;
    // A forced interval gets no margin and is capped at 3600 seconds. Otherwise, with the default
    // rules, an announced 5 becomes 8, 100 becomes 63 and 0 becomes 4.
    if (const auto forced = detail::device_poll_interval.get())
        announced.interval = std::min<std::uint64_t>(*forced, 3600);
    else
        announced.interval = announced.interval == 0
                                 ? m_rules.interval_when_none
                                 : std::min(announced.interval, m_rules.max_interval) + m_rules.interval_margin;
    announced.expires_in =
        announced.expires_in == 0 ? m_rules.lifetime_when_none : std::min(announced.expires_in, m_rules.max_lifetime);
    std::lock_guard lock(m_mutex);
    // Sign-ins nobody polled to their end are dropped once past their lifetime, so abandoned
    // codes do not pile up.
    std::erase_if(m_logins, [now_ms](const auto& entry) { return entry.second.expires_at_ms <= now_ms; });
    // The next poll time starts at now_ms, so the first poll may go out at once. A device code
    // announced again replaces its earlier login.
    m_logins.insert_or_assign(announced.device_code,
                              Login{std::move(poll_address),
                                    device_saturating_add(now_ms, device_seconds_to_ms(announced.expires_in)),
                                    announced.interval, now_ms});
    return announced;
}

SignInResult<DevicePollTicket> DeviceCodeFlow::admit_poll(const std::string& device_code, std::int64_t now_ms,
                                                          const SignInError& not_started) {
    if (!m_rules.keep_logins) return DevicePollTicket{true, {}};
    std::lock_guard lock(m_mutex);
    auto it = m_logins.find(device_code);
    if (it == m_logins.end()) return std::unexpected(not_started);
    // Expiry is tested before pacing, so a login at or past its deadline is reported as expired
    // even when the poll is also early.
    if (now_ms >= it->second.expires_at_ms) {
        m_logins.erase(it);
        return std::unexpected(error(SignInErrorKind::DeviceCodeExpired));
    }
    if (it->second.next_poll_at_ms > now_ms) return DevicePollTicket{false, {}};
    // The next slot is booked under the same lock that admits this poll, so two concurrent callers
    // cannot both send. With an interval of 8, a poll at 1000 ms books 9000; one at 5000 is told
    // to wait and moves nothing.
    it->second.next_poll_at_ms = device_saturating_add(now_ms, device_seconds_to_ms(it->second.interval_seconds));
    return DevicePollTicket{true, it->second.poll_address};
}

std::optional<SignInError> DeviceCodeFlow::judge_error_code(const std::string& device_code, std::string_view code,
                                                            std::int64_t now_ms, SignInError other) {
    if (code == "authorization_pending") return std::nullopt;
    if (code == "slow_down") {
        if (!m_rules.keep_logins) return std::nullopt;
        std::lock_guard lock(m_mutex);
        if (auto it = m_logins.find(device_code); it != m_logins.end()) {
            // With the defaults, 8 becomes 13 and 60 stops at 63. The wait restarts from now_ms,
            // and a login cancelled meanwhile is not brought back.
            it->second.interval_seconds =
                std::min(it->second.interval_seconds + m_rules.slow_down_step, m_rules.max_slowed_interval);
            it->second.next_poll_at_ms =
                device_saturating_add(now_ms, device_seconds_to_ms(it->second.interval_seconds));
        }
        return std::nullopt;
    }
    if (code == "access_denied" || code == "expired_token") {
        // cancel takes the mutex itself, so it must not be held here.
        cancel(device_code);
        return error(code == "access_denied" ? SignInErrorKind::AccessDenied : SignInErrorKind::DeviceCodeExpired);
    }
    return other;
}

// Tells only whether the login is still in the map: one past its lifetime counts as on until
// admit_poll or a later begin removes it.
bool DeviceCodeFlow::is_on(const std::string& device_code) const {
    if (!m_rules.keep_logins) return true;
    std::lock_guard lock(m_mutex);
    return m_logins.contains(device_code);
}

void DeviceCodeFlow::finish(const std::string& device_code) { cancel(device_code); }

void DeviceCodeFlow::cancel(const std::string& device_code) {
    std::lock_guard lock(m_mutex);
    m_logins.erase(device_code);
}

void DeviceCodeFlow::cancel_all() {
    std::lock_guard lock(m_mutex);
    m_logins.clear();
}

namespace detail {
core::OverrideCell<std::uint64_t> device_poll_interval;
} // namespace detail

network::HttpRequest device_flow_post(std::string url, network::HeaderList headers, std::string form_body) {
    network::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(form_body);
    request.redirects = network::RedirectPolicy::Never;
    // A device code or a token is a short JSON object.
    request.max_body_bytes = kMaxDeviceFlowReplyBytes;
    return request;
}

} // namespace quvix::clients::shared::signin
