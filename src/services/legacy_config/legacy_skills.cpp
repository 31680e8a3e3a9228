#include "services/legacy_config/legacy_skills.h"

#include <fmt/format.h>

namespace quvix::app_config {

SkillStore default_skill_store() {
    SkillStore store;
    store.repos.assign(database::dao::DEFAULT_SKILL_REPOS.begin(), database::dao::DEFAULT_SKILL_REPOS.end());
    return store;
}

namespace {

// Reads exactly `n` decimal digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
    if (pos + n > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += n;
    return value;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

} // namespace

std::optional<SkillInstant> parse_rfc3339(std::string_view s) {
    using namespace std::chrono;
    std::size_t pos = 0;
    auto year = digits(s, pos, 4);
    if (!year || !expect(s, pos, '-')) return std::nullopt;
    auto month = digits(s, pos, 2);
    if (!month || !expect(s, pos, '-')) return std::nullopt;
    auto day = digits(s, pos, 2);
    if (!day || pos >= s.size()) return std::nullopt;
    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
    ++pos;
    auto hour = digits(s, pos, 2);
    if (!hour || !expect(s, pos, ':')) return std::nullopt;
    auto minute = digits(s, pos, 2);
    if (!minute || !expect(s, pos, ':')) return std::nullopt;
    auto second = digits(s, pos, 2);
    if (!second) return std::nullopt;

    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t count = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits past nanoseconds carry no representable value.
            if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
            ++count;
            ++pos;
        }
        if (count == 0) return std::nullopt;
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    }

    int offset_minutes = 0;
    if (pos >= s.size()) return std::nullopt;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        auto oh = digits(s, pos, 2);
        if (!oh || !expect(s, pos, ':')) return std::nullopt;
        auto om = digits(s, pos, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset_minutes = sign * (*oh * 60 + *om);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;

    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    SkillInstant t = sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second} + nanoseconds{nanos};
    return t - minutes{offset_minutes};
}

std::string format_rfc3339_utc(SkillInstant instant) {
    using namespace std::chrono;
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<nanoseconds> time{instant - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                  time.hours().count(), time.minutes().count(), time.seconds().count());
    const std::int64_t nanos = time.subseconds().count();
    if (nanos % 1000000 == 0) {
        if (nanos != 0) out += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
        out += fmt::format(".{:06}", nanos / 1000);
    } else {
        out += fmt::format(".{:09}", nanos);
    }
    return out + "Z";
}

} // namespace quvix::app_config

namespace quvix::codec {

using database::dao::SkillRepo;
using app_config::SkillState;
using app_config::SkillStore;

namespace {
constexpr std::string_view kDateTimeExpected = "an RFC 3339 formatted date and time string";
} // namespace

const RecordCodec<SkillRepo>& skill_repo_codec() {
    static const RecordCodec<SkillRepo> codec = [] {
        RecordCodec<SkillRepo> c("SkillRepo");
        c.required("owner", &SkillRepo::owner)
            .required("name", &SkillRepo::name)
            .required("branch", &SkillRepo::branch)
            .required("enabled", &SkillRepo::enabled);
        return c;
    }();
    return codec;
}

const RecordCodec<SkillState>& skill_state_codec() {
    static const RecordCodec<SkillState> codec = [] {
        RecordCodec<SkillState> c("SkillState");
        c.required("installed", &SkillState::installed)
            .custom(
                "installedAt", Presence::Required,
                [](SkillState& s, const Json& v) -> std::optional<ReadError> {
                    if (!v.is_string()) return invalid_type(v, kDateTimeExpected);
                    auto t = app_config::parse_rfc3339(v.get_ref<const std::string&>());
                    if (!t) return invalid_value(v, kDateTimeExpected);
                    s.installedAt = *t;
                    return std::nullopt;
                },
                [](const SkillState& s) -> std::optional<Json> { return app_config::format_rfc3339_utc(s.installedAt); });
        return c;
    }();
    return codec;
}

const RecordCodec<SkillStore>& skill_store_codec() {
    static const RecordCodec<SkillStore> codec = [] {
        RecordCodec<SkillStore> c("SkillStore");
        c.required("skills", &SkillStore::skills).required("repos", &SkillStore::repos);
        return c;
    }();
    return codec;
}

} // namespace quvix::codec
