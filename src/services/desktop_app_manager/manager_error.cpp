/*
 * Turns a manager failure into the code and message pair that the page receives. The conversion
 * takes most codes straight from the error's kind, while an engine failure is classified by
 * searching its own text for known phrases and for an exit number. The message comes from the
 * display text, and a codec writes the finished pair as JSON. Nothing here changes the error or
 * keeps state between calls, apart from the codec, which is built once.
 */
#include "services/desktop_app_manager/manager_error.h"

#include <array>
#include <charconv>

#include "core/text/unicode.h"

namespace quvix::services::desktop_app_manager {
namespace {

// Matching is case-sensitive and by substring, so callers pass lowered text and lowercase phrases.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
    for (auto phrase : phrases)
        if (text.find(phrase) != std::string_view::npos) return true;
    return false;
}

} // namespace

std::string ManagerError::display() const {
    switch (m_kind) {
    case Kind::UnsupportedPlatform:
        return "the current platform is not supported yet";
    case Kind::Engine:
        return "update engine error: " + m_text;
    // The remaining kinds show their text unchanged; only engine failures get a prefix.
    default:
        return m_text;
    }
}

std::string display_manager_error(const ManagerError& error) { return error.display(); }

Json manager_command_error_json(const ManagerCommandError& error) {
    // Built on the first call and reused; initialization of a function-local static is
    // thread-safe.
    static const core::codec::RecordCodec<ManagerCommandError> codec = [] {
        core::codec::RecordCodec<ManagerCommandError> r("ManagerCommandError");
        r.required("code", &ManagerCommandError::code).required("message", &ManagerCommandError::message);
        return r;
    }();
    return codec.write(error);
}

std::optional<std::int32_t> parse_exit_code(std::string_view text) {
    // The last marker wins, so "exit=5 retry exit=28" yields 28.
    auto at = text.rfind("exit=");
    if (at == std::string_view::npos) return std::nullopt;
    auto digits = text.substr(at + 5);
    std::size_t n = 0;
    while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
    // A sign or a space right after the marker leaves no digits, so "exit=-1" gives no code.
    if (n == 0) return std::nullopt;
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + n, value);
    // A run too large for 32 bits, such as "exit=4294967296", gives no code instead of a truncated
    // one.
    if (ec != std::errc() || ptr != digits.data() + n) return std::nullopt;
    return value;
}

// The order of the checks decides the result when a text matches several of them. For example,
// "timed out, exit=7" is "network", because the exit number is read before the timeout phrases.
std::string classify_engine_error(std::string_view raw) {
    const std::string lower = core::text::to_lower(raw);
    const std::string_view t = lower;
    if (contains_any(t, {"download cancelled", "cancelled"})) return "cancelled";
    if (contains_any(t, {"no space left", "not enough space", "enospc", "disk is full", "磁盘空间"}))
        return "disk_space";
    // "canceled by the user" has a single l, so the cancelled check above does not catch it and it
    // counts as a permission failure.
    if (contains_any(t, {"access is denied", "permission denied", "operation not permitted",
                         "administrator approval is required", "operation was canceled by the user", "eacces",
                         "拒绝访问"}))
        return "permission";
    if (contains_any(t, {"authenticode", "codesign", "teamidentifier", "signature verification", "gatekeeper",
                         "is not openai", "eddsa"}))
        return "signature";
    if (contains_any(t, {"capability probe", "sideload policy", "developer mode"})) return "incompatible";
    if (auto code = parse_exit_code(t)) {
        switch (*code) {
        case 5:
        case 6:
        case 7:
            return "network";
        case 22:
            return "artifact";
        case 23:
            return "disk_write";
        case 28:
            return "timeout";
        case 35:
        case 52:
        case 53:
        case 54:
        case 55:
        case 56:
        case 58:
        case 59:
        case 60:
        case 67:
        case 77:
        case 80:
        case 82:
        case 83:
        case 91:
            return "network";
        case 63:
            return "artifact";
        // An unlisted number decides nothing, and the phrases below still apply: "install failed
        // exit=1" becomes "install".
        default:
            break;
        }
    }
    if (contains_any(t, {"could not resolve", "failed to connect", "connection refused", "connection reset",
                         "network is unreachable", "empty reply", "schannel", "ssl/tls"}))
        return "network";
    if (contains_any(t, {"timed out", "timeout", "stalled", "exceeded total deadline"})) return "timeout";
    if (contains_any(t, {"failure writing output", "write error"})) return "disk_write";
    if (contains_any(t, {"add-appxpackage", "binarydelta", "install error", "install failed", "rollback failed"}))
        return "install";
    if (contains_any(t, {"manifest", "checksum", "hash mismatch", "parse appcast", "no usable items", "invalid line"}))
        return "artifact";
    // Reached when nothing matched, including for an empty text.
    return "engine_error";
}

ManagerCommandError to_manager_command_error(const ManagerError& error) {
    std::string code;
    switch (error.kind()) {
    case ManagerError::Kind::UnsupportedPlatform:
        code = "unsupported_platform";
        break;
    case ManagerError::Kind::Engine:
        // Classifies the bare text, without the prefix that display adds.
        code = classify_engine_error(error.text());
        break;
    case ManagerError::Kind::StaleExpectation:
        code = "stale_expectation";
        break;
    case ManagerError::Kind::OperationBusy:
        code = "operation_busy";
        break;
    case ManagerError::Kind::Internal:
        code = "internal_error";
        break;
    }
    // An engine error "connection reset" becomes "network" with the message "update engine error:
    // connection reset".
    return {std::move(code), display_manager_error(error)};
}

} // namespace quvix::services::desktop_app_manager
