#include "clients/agy/transcripts.h"

#include <algorithm>
#include <map>

#include "clients/agy/paths.h"
#include "clients/shared/session_files.h"
#include "core/error.h"
#include "platform/fs.h"

namespace quvix::clients::agy {

namespace {

namespace fs = std::filesystem;

// A junction reads as a plain folder to the library on Windows: it is asked for by itself, so a
// conversation or an account folder that points elsewhere is never walked into.
bool tr_real_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(platform::entry_status(path, ec)) && !ec && !platform::is_directory_link(path);
}

// `inner` lies inside `outer` (both canonical).
bool tr_within(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *o != *i) return false;
    return true;
}

void tr_feed(std::string_view line, std::map<std::uint64_t, Json>& steps) {
    Json step = Json::parse(line, nullptr, false);
    if (step.is_discarded() || !step.is_object()) return;
    auto index = step.find("step_index");
    if (index == step.end() || !index->is_number_unsigned()) return;
    const auto key = index->get<std::uint64_t>();
    steps.insert_or_assign(key, std::move(step));
}

} // namespace

std::vector<AgyBrainRoot> agy_session_locations() {
    const fs::path cli = agy::get_agy_cli_dir();
    std::vector<AgyBrainRoot> roots{{cli / "brain", std::nullopt},
                                    {cli.parent_path() / "antigravity" / "brain", std::nullopt}};
    std::vector<fs::path> accounts;
    std::error_code ec;
    for (fs::directory_iterator it(agy::agy_account_dirs_root(), ec), end; !ec && it != end; it.increment(ec))
        if (tr_real_directory(it->path())) accounts.push_back(it->path());
    std::sort(accounts.begin(), accounts.end());
    for (const auto& account : accounts) roots.push_back({account / "antigravity-cli" / "brain", account});
    return roots;
}

bool is_safe_session_id(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::vector<std::pair<std::string, fs::path>> list_agy_transcripts(const fs::path& brain) {
    std::vector<std::pair<std::string, fs::path>> out;
    std::error_code ec;
    const fs::path canonical_brain = platform::canonical_path(brain, ec);
    if (ec) return out;
    for (fs::directory_iterator it(brain, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_display(it->path().filename().native());
        if (!is_safe_session_id(name) || !tr_real_directory(it->path())) continue;
        const fs::path transcript = it->path() / ".system_generated" / "logs" / "transcript_full.jsonl";
        std::error_code file_ec;
        if (!fs::is_regular_file(transcript, file_ec)) continue;
        const fs::path canonical = platform::canonical_path(transcript, file_ec);
        if (file_ec || !tr_within(canonical_brain, canonical)) continue;
        out.emplace_back(name, transcript);
    }
    return out;
}

std::expected<std::vector<Json>, std::string> read_agy_transcript_steps(const fs::path& path,
                                                                        const AgyStepsProgress& progress) {
    const auto fail = [](const std::string& cause) {
        return std::unexpected("Cannot read Antigravity transcript: " + cause);
    };
    // The shared session reader: a pipe is refused unopened, and a line past the session line
    // bound is skipped unheld rather than growing without end.
    auto reader = shared::open_session_file_reader(path);
    if (!reader) {
        const auto* io = std::get_if<IoError>(&reader.error().cause());
        return fail(io != nullptr ? io->text() : reader.error().display());
    }
    std::map<std::uint64_t, Json> steps;
    for (;;) {
        auto line = reader->next_line();
        if (!line) return fail(line.error().text());
        if (!*line) break;
        if ((*line)->oversized) continue;
        // A line that is not text is a damaged transcript, not a step to skip.
        if (!utf8_is_valid((*line)->text)) return fail(IoError::custom("stream did not contain valid UTF-8").text());
        tr_feed((*line)->text, steps);
        if ((*line)->complete && progress && !progress(steps, reader->consumed()))
            return std::unexpected(std::string(kAgyStepsStopped));
    }
    std::vector<Json> out;
    out.reserve(steps.size());
    for (auto& [index, step] : steps) out.push_back(std::move(step));
    return out;
}

} // namespace quvix::clients::agy
