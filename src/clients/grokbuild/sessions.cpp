#include "clients/grokbuild/sessions.h"

#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include "core/text/time.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "clients/grokbuild/paths.h"
#include "core/log/logging.h"

#include <spdlog/spdlog.h>
#include "core/text/unicode.h"

namespace quvix::grokbuild_config {

namespace fs = std::filesystem;

namespace {

struct GrokSessionInfo {
    std::string id;
    std::optional<std::string> cwd;
};

struct GrokSessionSummary {
    GrokSessionInfo info;
    std::optional<std::string> session_summary;
    std::optional<std::string> generated_title;
    std::optional<Json> created_at;
    std::optional<Json> updated_at;
    std::optional<Json> last_active_at;
};

} // namespace
} // namespace quvix::grokbuild_config

namespace quvix::codec {
template <> struct Codec<grokbuild_config::GrokSessionInfo> {
    static ReadResult<grokbuild_config::GrokSessionInfo> read(const Json& v) {
        static const RecordCodec<grokbuild_config::GrokSessionInfo> codec = [] {
            RecordCodec<grokbuild_config::GrokSessionInfo> c("GrokSessionInfo");
            c.required("id", &grokbuild_config::GrokSessionInfo::id)
                .optional("cwd", &grokbuild_config::GrokSessionInfo::cwd);
            return c;
        }();
        return codec.read(v);
    }
    static Json write(const grokbuild_config::GrokSessionInfo&) { return Json::object(); }
};
} // namespace quvix::codec

namespace quvix::grokbuild_config {

namespace {

constexpr std::string_view kGrokSummaryFileName = "summary.json";

const codec::RecordCodec<GrokSessionSummary>& grok_summary_codec() {
    static const codec::RecordCodec<GrokSessionSummary> codec = [] {
        codec::RecordCodec<GrokSessionSummary> c("GrokSessionSummary");
        c.required("info", &GrokSessionSummary::info)
            .optional("session_summary", &GrokSessionSummary::session_summary)
            .optional("generated_title", &GrokSessionSummary::generated_title)
            .optional("created_at", &GrokSessionSummary::created_at)
            .optional("updated_at", &GrokSessionSummary::updated_at)
            .optional("last_active_at", &GrokSessionSummary::last_active_at);
        return c;
    }();
    return codec;
}

void grok_scan_incomplete(bool& incomplete, const std::string& error) {
    incomplete = true;
    shell::log_target("quvix_lib::session_manager::providers::utils")->debug("Session scan incomplete: {}", error);
}

std::string grok_fs_error_text(const fs::path& path, const std::error_code& ec) {
    return config::path_to_text(path) + ": " + ec.message();
}

bool grok_is_missing(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// Links are followed; a path that vanished is a file no longer there, not an error.
bool grok_path_is_dir(const fs::path& path, bool& incomplete) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec) {
        if (!grok_is_missing(ec)) grok_scan_incomplete(incomplete, grok_fs_error_text(path, ec));
        return false;
    }
    return fs::is_directory(status);
}

// The first text that holds more than white space, trimmed and cut to `limit`.
std::optional<std::string> grok_text_choice(const std::optional<std::string>& text, std::size_t limit) {
    if (!text || text::is_blank(*text)) return std::nullopt;
    return truncate_chars_with_ellipsis(*text, limit);
}

std::int64_t grok_saturating_times_1000(std::int64_t value) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if (value > kMax / 1000) return kMax;
    if (value < kMin / 1000) return kMin;
    return value * 1000;
}

} // namespace

Json session_list_entry_to_json(const SessionListEntry& entry) {
    Json out = Json::object();
    out["providerId"] = entry.providerId;
    out["sessionId"] = entry.sessionId;
    if (entry.title) out["title"] = *entry.title;
    if (entry.summary) out["summary"] = *entry.summary;
    if (entry.projectDir) out["projectDir"] = *entry.projectDir;
    if (entry.createdAt) out["createdAt"] = *entry.createdAt;
    if (entry.lastActiveAt) out["lastActiveAt"] = *entry.lastActiveAt;
    if (entry.sourcePath) out["sourcePath"] = *entry.sourcePath;
    if (entry.resumeCommand) out["resumeCommand"] = *entry.resumeCommand;
    return out;
}

std::string truncate_chars_with_ellipsis(std::string_view text, std::size_t limit) {
    std::string_view trimmed = text::trim_white_space(text);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
        if (chars == limit) return std::string(trimmed.substr(0, i)) + "...";
        ++chars;
    }
    return std::string(trimmed);
}

std::optional<std::int64_t> json_timestamp_to_millis(const Json& value) {
    if (value.is_string()) {
        auto instant = text::parse_rfc3339(value.get_ref<const std::string&>());
        if (!instant) return std::nullopt;
        return std::chrono::floor<std::chrono::milliseconds>(*instant).time_since_epoch().count();
    }
    if (!value.is_number()) return std::nullopt;
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        number = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                     ? std::numeric_limits<std::int64_t>::max()
                     : static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        double d = value.get<double>();
        if (std::isnan(d))
            number = 0;
        else if (d >= 9223372036854775807.0)
            number = std::numeric_limits<std::int64_t>::max();
        else if (d <= -9223372036854775808.0)
            number = std::numeric_limits<std::int64_t>::min();
        else
            number = static_cast<std::int64_t>(d); // truncated toward zero
    }
    return number <= 1'000'000'000'000 ? grok_saturating_times_1000(number) : number;
}

std::vector<fs::path> grok_session_roots() {
    const fs::path dir = get_grok_build_config_dir();
    return {dir / "sessions", dir / "archived_sessions"};
}

void collect_grok_summary_files(const fs::path& dir, std::vector<fs::path>& out, bool& incomplete) {
    // Depth first without recursion; directories reached twice through links are entered
    // once, so a cycle of links ends.
    std::set<fs::path> visited;
    auto enter = [&](const fs::path& path, std::vector<fs::directory_iterator>& stack) {
        std::error_code ec;
        fs::path key = fs::canonical(path, ec);
        if (ec) key = path;
        if (!visited.insert(key).second) return;
        fs::directory_iterator it(path, ec);
        if (ec) {
            if (!grok_is_missing(ec)) grok_scan_incomplete(incomplete, grok_fs_error_text(path, ec));
            return;
        }
        stack.push_back(std::move(it));
    };
    std::vector<fs::directory_iterator> stack;
    enter(dir, stack);
    while (!stack.empty()) {
        fs::directory_iterator& it = stack.back();
        if (it == fs::directory_iterator()) {
            stack.pop_back();
            continue;
        }
        const fs::path path = it->path();
        std::error_code ec;
        it.increment(ec);
        if (ec) {
            // The rest of this directory cannot be listed; what was seen so far still counts.
            grok_scan_incomplete(incomplete, grok_fs_error_text(path.parent_path(), ec));
            stack.back() = fs::directory_iterator();
        }
        if (grok_path_is_dir(path, incomplete)) {
            enter(path, stack);
            continue;
        }
        const auto name = path.filename().native();
        if (name.size() == kGrokSummaryFileName.size() &&
            std::equal(name.begin(), name.end(), kGrokSummaryFileName.begin(),
                       [](auto a, char b) { return a == static_cast<decltype(a)>(b); }))
            out.push_back(path);
    }
}

std::optional<SessionListEntry> read_grok_session_summary(const fs::path& path, bool& incomplete) {
    auto text = config::read_utf8_file(path);
    if (!text) {
        grok_scan_incomplete(incomplete, text.error().display());
        return std::nullopt;
    }
    auto summary = codec::read_record_from_text(*text, grok_summary_codec());
    if (!summary) return std::nullopt;
    SessionListEntry entry;
    entry.providerId = "grokbuild";
    entry.sessionId = summary->info.id;
    entry.title = grok_text_choice(summary->generated_title, 80);
    if (!entry.title) entry.title = grok_text_choice(summary->session_summary, 80);
    entry.summary = grok_text_choice(summary->session_summary, 160);
    entry.projectDir = summary->info.cwd;
    if (summary->created_at) entry.createdAt = json_timestamp_to_millis(*summary->created_at);
    // A present but unusable `last_active_at` does not fall back.
    if (summary->last_active_at)
        entry.lastActiveAt = json_timestamp_to_millis(*summary->last_active_at);
    else if (summary->updated_at)
        entry.lastActiveAt = json_timestamp_to_millis(*summary->updated_at);
    entry.sourcePath = config::path_to_text(path);
    entry.resumeCommand = "grok --resume " + summary->info.id;
    return entry;
}

std::vector<SessionListEntry> scan_grok_build_sessions(bool& incomplete) {
    std::vector<fs::path> files;
    for (const auto& root : grok_session_roots()) collect_grok_summary_files(root, files, incomplete);
    std::vector<SessionListEntry> entries;
    for (const auto& file : files)
        if (auto entry = read_grok_session_summary(file, incomplete)) entries.push_back(std::move(*entry));
    return entries;
}

} // namespace quvix::grokbuild_config
