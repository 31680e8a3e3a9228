/*
 * Builds the Antigravity session list and turns a transcript into displayable messages. Listing
 * joins two sources for each location: rows of the summary database and transcripts found on disk,
 * matched by conversation id. A transcript is opened for its title and times when no row covers
 * it. Loading works on one transcript alone: its steps are read, turned one by one into messages,
 * offered early if the caller asked for that, and returned whole at the end. The small readers for
 * step fields give nothing for a missing or mistyped value, so one odd step does not fail a
 * session.
 */
#include "clients/agy/sessions.h"

#include <algorithm>
#include <limits>
#include <map>

#include "clients/agy/key_profile.h"
#include "clients/agy/transcripts.h"
#include "clients/shared/early_feed.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "core/codec/json.h"
#include "core/text/file_url.h"
#include "core/text/unicode.h"
#include "database/sqlite.h"
#include "platform/host_platform.h"

namespace quvix::clients::agy {

namespace {

namespace fs = std::filesystem;

// The pointer leads into `object`, so it is good only while that value lives unchanged. Null means
// no such key or not an object; a key holding JSON null still gives a pointer, which is why
// callers check the type themselves.
const Json* ags_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> ags_step_time(const Json& step) {
    const auto* created = ags_member(step, "created_at");
    if (created == nullptr) return std::nullopt;
    return shared::json_timestamp_to_millis(Json(*created));
}

std::optional<std::string> ags_step_text(const Json& step, std::string_view key) {
    const auto* value = ags_member(step, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Takes only integers the parser stored as unsigned: 12 is read, while -1, 12.0 and "12" give
// nothing. An absent count stays apart from a count of 0.
std::optional<std::uint64_t> ags_count(const Json& step, std::string_view key) {
    const auto* value = ags_member(step, key);
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

SessionListEntry ags_base_entry(const std::string& id, const std::optional<fs::path>& account) {
    SessionListEntry entry;
    entry.provider_id = "agy";
    entry.session_id = id;
    entry.resume_command = agy::agy_resume_command(account, id);
    return entry;
}

// The rows of a store's summary database by conversation id; nothing when it cannot be read.
std::map<std::string, SessionListEntry> ags_database_entries(const fs::path& brain,
                                                             const std::optional<fs::path>& account) {
    // Every early return hands back this empty map, so a store without a usable database is still
    // listed from its transcripts.
    std::map<std::string, SessionListEntry> out;
    const fs::path db_path = brain.parent_path() / "conversation_summaries.db";
    std::error_code ec;
    if (!fs::is_regular_file(db_path, ec)) return out;
    auto conn = database::Connection::open(db_path, database::OpenMode::ReadOnly);
    if (!conn) return out;
    auto stmt = conn->prepare(
        "SELECT conversation_id, title, workspace_uris, preview, last_modified_time FROM conversation_summaries");
    if (!stmt) return out;
    for (;;) {
        auto row = stmt->step();
        // The end of the rows and a failed step both stop here; rows read before a failure are
        // kept.
        if (!row || !*row) break;
        std::string cols[5];
        bool all_text = true;
        for (int i = 0; i < 5 && all_text; ++i) {
            // A value stored as text but not UTF-8 cannot be read as text either.
            auto value = stmt->text(i);
            if (!value || !core::text::is_valid_utf8(*value))
                all_text = false;
            else
                cols[i] = std::move(*value);
        }
        // One unreadable column drops the whole row, and the id is checked before it goes into the
        // resume command. A dropped row does not hide the conversation: if it has a transcript,
        // the scan builds the entry from that instead.
        if (!all_text || !is_safe_session_id(cols[0])) continue;
        SessionListEntry entry = ags_base_entry(cols[0], account);
        if (!cols[1].empty()) entry.title = cols[1];
        // Like the title, an empty preview is no summary; one of blanks is still the row's own.
        if (!cols[3].empty()) entry.summary = shared::truncate_chars_with_ellipsis(cols[3], 160);
        // The column is a list of texts: one of another shape names no project, not even by
        // its first element.
        const Json uris = Json::parse(cols[2], nullptr, false);
        // With exceptions turned off in the parse, malformed text gives a discarded value, which
        // is no array and so fails here. The check of each element also covers the `get_ref`
        // below, which throws on a non-string.
        const bool texts =
            uris.is_array() && std::all_of(uris.begin(), uris.end(), [](const Json& uri) { return uri.is_string(); });
        if (texts && !uris.empty()) entry.project_dir = agy_workspace_uri_path(uris[0].get_ref<const std::string&>());
        entry.last_active_at = agy_last_modified_millis(cols[4]);
        out.insert_or_assign(cols[0], std::move(entry));
    }
    return out;
}

// Stands in for a missing database row. Title and summary come from the first user step, the times
// from all steps; nothing is returned when the transcript cannot be read.
std::optional<SessionListEntry> ags_transcript_entry(const std::string& id, const fs::path& transcript,
                                                     const std::optional<fs::path>& account) {
    auto steps = read_agy_transcript_steps(transcript);
    if (!steps) return std::nullopt;
    SessionListEntry entry = ags_base_entry(id, account);
    for (const auto& step : *steps) {
        // A step without a text `type` compares unequal too and is passed over.
        if (ags_step_text(step, "type") != "USER_INPUT") continue;
        // A text content names the session even when it is blank; later steps are not looked at.
        if (auto content = ags_step_text(step, "content")) {
            const std::string request = shared::extract_user_request(*content);
            entry.title = shared::truncate_chars_with_ellipsis(request, 80);
            entry.summary = shared::truncate_chars_with_ellipsis(request, 160);
        }
        break;
    }
    for (const auto& step : *steps) {
        const auto ts = ags_step_time(step);
        if (!ts) continue;
        // The start is the first readable time in step order, not the smallest, while the last
        // activity is the largest. Times of 50, 40 and 70 give a start of 50 and a last activity
        // of 70.
        if (!entry.created_at) entry.created_at = ts;
        if (!entry.last_active_at || *ts > *entry.last_active_at) entry.last_active_at = ts;
    }
    entry.source_path = core::text::path_to_text(transcript);
    return entry;
}

} // namespace

std::vector<fs::path> agy_session_roots() {
    std::vector<fs::path> roots;
    for (auto& location : agy_session_locations()) roots.push_back(std::move(location.brain));
    return roots;
}

std::optional<std::string> agy_workspace_uri_path(std::string_view uri) {
    auto parts = core::text::url_path_parts(uri);
    if (!parts) return std::nullopt;
    std::optional<std::string> local;
    // An empty host and "localhost" both mean this machine, so the platform's own path rules
    // apply. Another host gives a path only for a file URL, where the host becomes part of a
    // Windows path; otherwise there is no local directory to name.
    if (parts->host.empty() || parts->host == "localhost")
        local = platform::local_path_of_url_segments(parts->segments);
    else if (parts->file)
        local = core::text::windows_path_of_url_segments(parts->host, parts->segments);
    if (!local) return std::nullopt;
    return core::text::to_valid_utf8(*local);
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t ags_days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the end.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
    // (-1 - 399) / 400 = -1, which keeps `year_of_era` within 0 to 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    // Months are numbered from March as 0, and the 153/5 slope yields the days before each: April
    // is (153 + 2) / 5 = 31, May (306 + 2) / 5 = 61.
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days. For 1970-01-01 the year becomes 1969, era 4, year of
    // era 369 and day of year 306, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + day_of_era - 719468;
}

// The text as the pattern "%Y-%m-%d %H:%M:%S%.f" reads a date and time, taken as UTC. Each
// number may follow white space and has one digit or more up to its width (a year written
// with a sign any number); the fraction is optional, its first nine digits counting; second
// 60 is the leap second after 59. Nothing may follow.
std::optional<std::int64_t> ags_pattern_millis(std::string_view text) {
    // Decoded to code points so that white space outside ASCII is tested as whole characters. The
    // lambdas below share the position `i`, and the calls must follow the order of the pattern.
    const std::u32string s = core::text::decode_utf8(text);
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < s.size() && core::text::is_white_space(s[i])) ++i;
    };
    // Reads at most `most` digits and leaves `i` after them; no digit at all gives nothing.
    // `count` reports how many were read, which the fraction needs because ".05" and ".5" have the
    // same value as integers.
    const auto digits = [&](std::size_t most, std::size_t* count = nullptr) -> std::optional<std::int64_t> {
        std::int64_t value = 0;
        std::size_t n = 0;
        for (; n < most && i < s.size() && s[i] >= U'0' && s[i] <= U'9'; ++n, ++i) {
            // Checked before multiplying: at or below this bound, ten times the value plus 9 still
            // fits. A signed year has no width limit, so its digits could otherwise overflow.
            if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
            value = value * 10 + static_cast<std::int64_t>(s[i] - U'0');
        }
        if (count != nullptr) *count = n;
        if (n == 0) return std::nullopt;
        return value;
    };
    const auto number = [&](std::size_t width) {
        skip_space();
        return digits(width);
    };
    // Moves on only when the character matches, so the optional "." can be tried without losing
    // the place.
    const auto literal = [&](char32_t c) {
        if (i >= s.size() || s[i] != c) return false;
        ++i;
        return true;
    };
    skip_space();
    std::optional<std::int64_t> year;
    if (i < s.size() && (s[i] == U'-' || s[i] == U'+')) {
        const bool negative = s[i] == U'-';
        ++i;
        year = digits(std::numeric_limits<std::size_t>::max());
        if (year && negative) year = -*year;
    } else {
        // Without a sign a fifth digit is refused: "12024-01-01" reads 1202, then finds "4" where
        // "-" must stand. "+12024-01-01" is accepted.
        year = digits(4);
    }
    if (!year || !literal(U'-')) return std::nullopt;
    const auto month = number(2);
    if (!month || !literal(U'-')) return std::nullopt;
    const auto day = number(2);
    if (!day || !literal(U' ')) return std::nullopt;
    const auto hour = number(2);
    if (!hour || !literal(U':')) return std::nullopt;
    const auto minute = number(2);
    if (!minute || !literal(U':')) return std::nullopt;
    const auto second = number(2);
    if (!second) return std::nullopt;
    std::int64_t nanos = 0;
    if (literal(U'.')) {
        std::size_t count = 0;
        auto fraction = digits(9, &count);
        if (!fraction) return std::nullopt;
        nanos = *fraction;
        // Scales a short fraction to nanoseconds: ".5" is read as 5 with a count of 1, and eight
        // multiplications make it 500000000. Digits past the ninth are stepped over next, so they
        // do not count as trailing text.
        for (; count < 9; ++count) nanos *= 10;
        while (i < s.size() && s[i] >= U'0' && s[i] <= U'9') ++i;
    }
    if (i != s.size()) return std::nullopt;
    // The calendar's range, and the fields' own.
    if (*year < -262144 || *year > 262143 || *month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be known to lie in 1 to 12, since it indexes the table. February 29
    // passes in 2024 and 2000 but not in 1900.
    if (*day > kMonthDays[*month - 1] + (leap && *month == 2 ? 1 : 0)) return std::nullopt;
    const std::int64_t seconds = ags_days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60;
    // Second 60 simply adds up, so 23:59:60 gives the same value as 00:00:00 of the next day. The
    // fraction is cut, not rounded: .1239 adds 123 ms.
    return (seconds + *second) * 1000 + nanos / 1'000'000;
}

} // namespace

// The shared timestamp reader goes first; the date and time pattern is tried only for text it does
// not accept.
std::optional<std::int64_t> agy_last_modified_millis(std::string_view text) {
    if (auto ms = shared::json_timestamp_to_millis(Json(std::string(text)))) return ms;
    return ags_pattern_millis(text);
}

std::vector<SessionListEntry> scan_agy_sessions() {
    std::vector<SessionListEntry> result;
    // Maps each session id to its index in `result`, so a replacement keeps the place of the entry
    // first seen.
    std::map<std::string, std::size_t> positions;
    const auto merge = [&](SessionListEntry entry) {
        auto [it, inserted] = positions.try_emplace(entry.session_id, result.size());
        if (inserted) {
            result.push_back(std::move(entry));
            return;
        }
        auto& present = result[it->second];
        // The first location to list an id wins, with one exception: an entry without a transcript
        // gives way to a later one that has it. Between two with transcripts, or two without, the
        // earlier stays.
        if (!present.source_path && entry.source_path) present = std::move(entry);
    };
    for (const auto& location : agy_session_locations()) {
        auto rows = ags_database_entries(location.brain, location.account_dir);
        std::vector<SessionListEntry> found;
        for (const auto& [id, transcript] : list_agy_transcripts(location.brain)) {
            if (auto row = rows.find(id); row != rows.end()) {
                SessionListEntry entry = std::move(row->second);
                // Taking the row out here leaves in `rows` just the conversations without a
                // transcript; they are added after the loop, without a source path. Leaving it in
                // would add the moved-from entry as well.
                rows.erase(row);
                entry.source_path = core::text::path_to_text(transcript);
                found.push_back(std::move(entry));
            } else if (auto entry = ags_transcript_entry(id, transcript, location.account_dir)) {
                found.push_back(std::move(*entry));
            }
        }
        for (auto& [id, entry] : rows) found.push_back(std::move(entry));
        for (auto& entry : found) merge(std::move(entry));
    }
    return result;
}

namespace {

// Used for both the early messages and the final list, so a step that has not changed looks the
// same in each.
SessionMessage ags_step_message(const Json& step) {
    const auto type = ags_step_text(step, "type");
    std::string role = "system";
    if (type == "USER_INPUT")
        role = "user";
    else if (type == "PLANNER_RESPONSE" || ags_step_text(step, "source") == "MODEL")
        role = "assistant";
    std::string text = ags_step_text(step, "content").value_or("");
    if (role == "user" && type == "USER_INPUT") text = shared::extract_user_request(text);
    // A step without text, or a user step whose extracted request is empty, shows its whole JSON,
    // so the message has something to display.
    if (text.empty()) text = step.dump(2);
    std::vector<SessionBlock> blocks;
    blocks.push_back(new_text_content_block(std::move(text)));
    SessionMessage message = new_session_message(std::move(role), ags_step_time(step), std::move(blocks));
    if (const auto* index = ags_member(step, "step_index"); index != nullptr && index->is_number_unsigned())
        message.id = std::to_string(index->get<std::uint64_t>());
    MessageMeta meta;
    meta.model = ags_step_text(step, "model");
    meta.input_tokens = ags_count(step, "input_tokens");
    meta.output_tokens = ags_count(step, "output_tokens");
    meta.cache_read_tokens = ags_count(step, "cache_read_tokens");
    meta.cache_write_tokens = ags_count(step, "cache_write_tokens");
    meta.reasoning_tokens = ags_count(step, "reasoning_tokens");
    message.meta = std::move(meta);
    return message;
}

} // namespace

std::expected<std::vector<SessionMessage>, std::string> load_agy_session_messages(const fs::path& source,
                                                                                  EarlyMessages* early) {
    std::error_code ec;
    // A pipe would keep the reader waiting; a transcript is a regular file.
    if (!fs::is_regular_file(source, ec))
        return std::unexpected("Cannot read Antigravity transcript: " +
                               (ec ? IoError::from_error_code(ec).text() : std::string("not a regular file")));
    // Offered early: the steps in index order up to the highest read so far, which the client
    // rewrites while the step runs. A later line that rewrites or inserts a step below it is
    // the taker's to correct from the result.
    shared::EarlyMessageFeed feed(early);
    AgyStepsProgress progress;
    // The highest step index already offered; empty until the first one goes out.
    std::optional<std::uint64_t> offered;
    double total_bytes = 0;
    if (feed.active()) {
        const auto size = fs::file_size(source, ec);
        total_bytes = ec ? 0.0 : static_cast<double>(size);
        progress = [&](const std::map<std::uint64_t, Json>& steps, std::uint64_t read_bytes) {
            // Once the feed is no longer active, reading still goes on to the end, because the
            // full result is needed all the same. The empty check also protects `std::prev` below.
            if (!feed.active() || steps.empty()) return true;
            const auto last = std::prev(steps.end());
            // The newest step is held back, as it may still be rewritten. With steps 0, 1 and 2
            // read, 0 and 1 are offered; when step 3 appears, the walk resumes after 1 and offers
            // 2.
            for (auto it = offered ? steps.upper_bound(*offered) : steps.begin(); it != steps.end() && it != last;
                 ++it) {
                feed.settle(ags_step_message(it->second));
                offered = it->first;
            }
            // The feed's answer goes back to the reader as its own sign to go on or stop. An
            // unknown file size reports a share of 0.
            return feed.record_read(total_bytes > 0 ? static_cast<double>(read_bytes) / total_bytes : 0.0);
        };
    }
    auto steps = read_agy_transcript_steps(source, progress);
    if (!steps) {
        // A read stopped through the progress callback is reported under the early feed's own
        // error text, so the caller can tell it from a real read failure.
        if (steps.error() == kAgyStepsStopped) return std::unexpected(std::string(kEarlyMessagesStopped));
        return std::unexpected(std::move(steps.error()));
    }
    std::vector<SessionMessage> messages;
    messages.reserve(steps->size());
    // All steps are converted again, the ones offered early included, so the result holds their
    // final content and the step held back. Turn labels are set only on this complete list.
    for (const auto& step : *steps) messages.push_back(ags_step_message(step));
    shared::assign_user_turn_labels(messages);
    return messages;
}

} // namespace quvix::clients::agy
