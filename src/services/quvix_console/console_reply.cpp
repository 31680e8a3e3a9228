#include "services/quvix_console/console_reply.h"

#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/codec/json_pull.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/http_client.h"

namespace quvix::services::quvix_console {

namespace {

bool is_error_word(const Json& value) {
    return value.is_string() && core::text::eq_ignore_ascii_case(value.get_ref<const std::string&>(), "error");
}

template <class Hit>
std::optional<Hit> search_by_keys(const Json& value, std::initializer_list<std::string_view> keys, const auto& accept,
                                  int depth = 0) {
    // A parsed reply is never nested deeper than the parser allows (128), so every reply is
    // searched whole; the guard only keeps a value built some other way off the stack's end.
    if (depth > 256) return std::nullopt;
    if (value.is_object()) {
        for (std::string_view key : keys) {
            auto it = value.find(key);
            if (it == value.end()) continue;
            if (auto hit = accept(*it)) return hit;
        }
        for (const auto& member : value)
            if (auto hit = search_by_keys<Hit>(member, keys, accept, depth + 1)) return hit;
    } else if (value.is_array()) {
        for (const auto& element : value)
            if (auto hit = search_by_keys<Hit>(element, keys, accept, depth + 1)) return hit;
    }
    return std::nullopt;
}

std::optional<std::int64_t> whole_number(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_string()) {
        std::string_view text = value.get_ref<const std::string&>();
        // A leading "+" is a sign like "-" (the parser takes only the latter); not one before another sign.
        if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
        std::int64_t out = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return out;
    }
    return std::nullopt;
}

// ---- HTTP dates ---------------------------------------------------------------------

constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<int> month_index(std::string_view name) {
    for (std::size_t i = 0; i < kMonthNames.size(); ++i)
        if (name == kMonthNames[i]) return static_cast<int>(i) + 1;
    return std::nullopt;
}

std::optional<int> digits(std::string_view text, std::size_t count) {
    if (text.size() != count) return std::nullopt;
    int out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        out = out * 10 + (c - '0');
    }
    return out;
}

struct DateParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

std::optional<DateParts> parse_clock(std::string_view hms, DateParts parts) {
    if (hms.size() != 8 || hms[2] != ':' || hms[5] != ':') return std::nullopt;
    auto h = digits(hms.substr(0, 2), 2), m = digits(hms.substr(3, 2), 2), s = digits(hms.substr(6, 2), 2);
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
    parts.hour = *h;
    parts.minute = *m;
    parts.second = *s;
    return parts;
}

std::vector<std::string_view> split_spaces(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994".
std::optional<DateParts> parse_http_date(std::string_view text) {
    const auto words = split_spaces(text);
    DateParts parts;
    if (words.size() == 6 && words[0].size() == 4 && words[0].back() == ',' && words[5] == "GMT") {
        auto day = digits(words[1], 2);
        auto month = month_index(words[2]);
        auto year = digits(words[3], 4);
        if (!day || !month || !year) return std::nullopt;
        parts = {*year, *month, *day};
        return parse_clock(words[4], parts);
    }
    if (words.size() == 4 && words[0].size() > 1 && words[0].back() == ',' && words[3] == "GMT") {
        const std::string_view dmy = words[1];
        if (dmy.size() != 9 || dmy[2] != '-' || dmy[6] != '-') return std::nullopt;
        auto day = digits(dmy.substr(0, 2), 2);
        auto month = month_index(dmy.substr(3, 3));
        auto yy = digits(dmy.substr(7, 2), 2);
        if (!day || !month || !yy) return std::nullopt;
        // Two-digit years: the reading nearest to today's century, as HTTP asks.
        parts = {*yy < 70 ? 2000 + *yy : 1900 + *yy, *month, *day};
        return parse_clock(words[2], parts);
    }
    if (words.size() == 5 && words[0].size() == 3) {
        auto month = month_index(words[1]);
        auto day = words[2].size() == 1 ? digits(words[2], 1) : digits(words[2], 2);
        auto year = digits(words[4], 4);
        if (!month || !day || !year) return std::nullopt;
        parts = {*year, *month, *day};
        return parse_clock(words[3], parts);
    }
    return std::nullopt;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool valid_day(const DateParts& p) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return p.day >= 1 && p.day <= kDays[p.month - 1];
}

} // namespace

bool console_response_failed(std::uint16_t status, const Json& reply) {
    if (status < 200 || status > 299) return true;
    if (!reply.is_object()) return false;
    if (auto it = reply.find("success"); it != reply.end() && it->is_boolean() && !it->get<bool>()) return true;
    if (auto it = reply.find("message"); it != reply.end() && is_error_word(*it)) return true;
    if (auto it = reply.find("code"); it != reply.end() && it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            return u != 0 && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        }
        return it->get<std::int64_t>() != 0;
    }
    return false;
}

ConsoleReplyTextVerdict judge_console_reply_text(std::string_view text) {
    core::codec::JsonPullReader in(text);
    // The three members console_response_failed looks at, each with its last value (a repeated
    // key keeps the last one); a list or an object counts as null, which none of them fails on.
    Json envelope = Json::object();
    bool walked = false;
    if (in.next_is_object()) {
        std::string key;
        Json value;
        walked = in.enter_object();
        while (walked && in.next_key(key)) {
            const bool looked_at = key == "success" || key == "message" || key == "code";
            if (!looked_at || in.next_is_object() || in.next_is_list()) {
                walked = in.skip_value();
                if (looked_at) envelope[key] = nullptr;
                continue;
            }
            walked = in.read_scalar(value);
            envelope[key] = std::move(value);
            value = nullptr;
        }
        walked = walked && in.at_end();
    } else {
        walked = in.skip_value() && in.at_end();
    }
    if (!walked) {
        // The pull reader also stops at text it cannot be sure of: the full reader decides.
        auto parsed = parse_json(text);
        if (!parsed) return {false, false, parsed.error().text()};
        return {true, console_response_failed(200, *parsed), {}};
    }
    return {true, console_response_failed(200, envelope), {}};
}

std::string extract_console_error_message(const Json& reply, std::string_view fallback) {
    if (reply.is_object()) {
        auto message = reply.find("message");
        auto data = reply.find("data");
        if (message != reply.end() && is_error_word(*message) && data != reply.end() && data->is_string())
            return data->get<std::string>();
    }
    if (auto found = find_first_string_by_keys(reply, {"message", "msg", "detail", "error"})) return *found;
    return std::string(fallback);
}

std::optional<std::string> find_first_string_by_keys(const Json& value, std::initializer_list<std::string_view> keys) {
    return search_by_keys<std::string>(value, keys, [](const Json& member) -> std::optional<std::string> {
        if (member.is_string() && !core::text::is_blank(member.get_ref<const std::string&>()))
            return member.get<std::string>();
        return std::nullopt;
    });
}

std::optional<std::int64_t> find_first_integer_by_keys(const Json& value,
                                                       std::initializer_list<std::string_view> keys) {
    return search_by_keys<std::int64_t>(value, keys, [](const Json& member) { return whole_number(member); });
}

bool any_true_by_keys(const Json& value, std::initializer_list<std::string_view> keys) {
    return search_by_keys<bool>(value, keys,
                                [](const Json& member) -> std::optional<bool> {
                                    if (member.is_boolean() && member.get<bool>()) return true;
                                    return std::nullopt;
                                })
        .has_value();
}

std::optional<std::chrono::milliseconds> parse_retry_after_delay(std::string_view value,
                                                                 std::chrono::system_clock::time_point now) {
    for (char c : value)
        if (!(c == '\t' || (c >= ' ' && c <= '~'))) return std::nullopt;
    std::string_view text = core::text::trim_ascii(value);
    if (text.empty()) return std::nullopt;
    std::string_view number = text.front() == '+' ? text.substr(1) : text;
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos) {
        std::int64_t seconds = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
        if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
        constexpr std::int64_t kMostSeconds = std::chrono::milliseconds::max().count() / 1000;
        if (seconds > kMostSeconds) return std::chrono::milliseconds::max();
        return std::chrono::seconds(seconds);
    }
    const auto parts = parse_http_date(text);
    if (!parts || !valid_day(*parts)) return std::nullopt;
    const std::int64_t epoch = days_from_civil(parts->year, parts->month, parts->day) * 86400 + parts->hour * 3600 +
                               parts->minute * 60 + parts->second;
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(epoch));
    if (at <= now) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - now);
}

std::string console_status_failure_text(std::uint16_t status) {
    return fmt::format("Quvix 请求失败: {}", network::format_status(status));
}

} // namespace quvix::services::quvix_console
