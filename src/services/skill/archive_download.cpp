/*
 * Downloads a GitHub branch archive and extracts it into a temporary folder whose ownership passes
 * to the caller. download_repo_archive tries candidate branches in turn under one shared deadline,
 * moving on only when the error says the branch is missing. Temporary folders are removed when
 * their owner lets go: the tree is renamed aside and queued for a single detached worker, so the
 * caller rarely waits for the deletion. The queue and its counters are shared by all threads and
 * guarded by one mutex.
 */
#include "services/skill/archive_download.h"

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text/ascii.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "network/url.h"
#include "platform/fs.h"
#include "records/skill.h"
#include "services/skill/repo.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFileBuffer = 8192;

std::string random_suffix(std::size_t n) {
    // Uniqueness, not secrecy, is what the name needs; create_directory refuses a clash.
    std::string out = core::text::unique_random_alphanumeric(n);
    return out;
}

// Closes the stream on each early return. release() hands the handle on and leaves null behind, so
// the destructor then does nothing.
struct StdioFile {
    std::FILE* file = nullptr;
    ~StdioFile() {
        if (file) std::fclose(file);
    }
    std::FILE* release() { return std::exchange(file, nullptr); }
};

// Gives the order of tries without duplicates: "dev" yields dev, main, master; "master" yields
// master, main; an empty name or "HEAD" in any case yields main, master. The list is therefore
// never empty, which download_repo_archive relies on.
std::vector<std::string> branch_candidates(std::string_view preferred) {
    std::vector<std::string> out;
    if (!preferred.empty() && core::text::ascii_lower(preferred) != "head") out.emplace_back(preferred);
    for (const char* fallback : {"main", "master"})
        if (std::find(out.begin(), out.end(), fallback) == out.end()) out.emplace_back(fallback);
    return out;
}

std::string_view status_suggestion(std::uint16_t status) {
    switch (status) {
    case 403:
        return "http403";
    case 404:
        return "http404";
    case 429:
        return "http429";
    default:
        return "checkNetwork";
    }
}

// Adds the repository to message errors only. Other kinds, and messages the helper leaves
// unchanged, come back as they were.
AppError with_repo(AppError error, std::string_view owner, std::string_view name) {
    if (error.kind() != AppError::Kind::Message) return error;
    std::string text = skill_error_with_repo(error.display(), owner, name);
    if (text == error.display()) return error;
    return AppError::message(std::move(text));
}

struct Attempt {
    std::optional<ExtractedRepo> done;
    std::optional<AppError> error;
};

// One branch: GET the archive into an anonymous file, open it and extract it into `dest`.
Result<void> fetch_branch(const std::string& url, const fs::path& dest, Clock::time_point deadline,
                          const RepoDownloadLimits& limits, const database::dao::SkillRepo& repo) {
    // Declared before the file (and the archive that takes it over below), so it outlives
    // every use the stream makes of it.
    std::array<char, kFileBuffer> buffer{};
    StdioFile body{std::tmpfile()};
    if (!body.file) return AppError::io_context("Failed to create a temporary file", IoError::from_errno(errno));
    std::setvbuf(body.file, buffer.data(), _IOFBF, buffer.size());

    network::HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", std::string(kArchiveUserAgent)}};
    // The time budget covers all branches together: with a 60 s limit and 45 s spent on earlier
    // tries, this request gets 15,000 ms. Less than one millisecond truncates to zero and counts
    // as a timeout.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return download_timeout_error(repo.owner, repo.name);
    request.timeout = remaining;
    request.max_body_bytes = limits.max_body_bytes;

    // The callbacks note here what they saw and why they stopped; the checks after the send turn
    // these values into errors.
    std::uint16_t status = 0;
    std::uint64_t received = 0;
    bool too_large = false;
    int write_errno = 0;
    network::StreamHandler handler;
    handler.on_head = [&](const network::HttpResponse& head) {
        status = head.status;
        return status >= 200 && status <= 299;
    };
    handler.on_data = [&](std::string_view chunk) {
        // The sum saturates instead of wrapping, so a huge total cannot slip under the limit. With
        // a limit of 100 and 90 received, a chunk of 20 makes 110 and is refused before any of it
        // is written.
        received = chunk.size() > UINT64_MAX - received ? UINT64_MAX : received + chunk.size();
        if (received > limits.max_body_bytes) {
            too_large = true;
            return false;
        }
        if (std::fwrite(chunk.data(), 1, chunk.size(), body.file) != chunk.size()) {
            write_errno = errno;
            return false;
        }
        return true;
    };
    auto sent = network::get_shared_http_client().send_streaming(request, handler);
    // The client's own size error joins the flag set in on_data. Putting an empty response in
    // `sent` skips the transport error branch, so the status check still runs before the size
    // error is reported.
    if (!sent && sent.error().kind == network::TransportErrorKind::BodyTooLarge) {
        too_large = true;
        sent = network::HttpResponse{};
    }
    if (!sent) {
        if (sent.error().is_timeout()) return download_timeout_error(repo.owner, repo.name);
        return AppError::message(sent.error().message);
    }
    // Checked ahead of size and write problems, so a 404 keeps its status in the error text, which
    // the caller inspects to decide whether to try another branch.
    if (status < 200 || status > 299)
        return skill_error("DOWNLOAD_FAILED", {{"status", fmt::format("{:03}", status)}}, status_suggestion(status));
    if (too_large) return skill_error("ARCHIVE_DOWNLOAD_TOO_LARGE", {{"limit_mb", "512"}}, std::nullopt);
    // Flushing here brings out a write failure still hidden in the buffer, such as a full disk,
    // before the archive is opened. An errno saved by on_data takes precedence, as later calls may
    // have changed the global one.
    if (write_errno != 0 || std::fflush(body.file) != 0)
        return AppError::io_context("Failed to write the downloaded archive",
                                    IoError::from_errno(write_errno != 0 ? write_errno : errno));
    // The position is at the end after writing; the archive has to be read from the start.
    std::rewind(body.file);

    auto archive = TRY(format::zip::ZipArchive::open_stream(body.release()));
    format::zip::ExtractOptions options;
    options.max_bytes = limits.max_extract_bytes;
    options.max_entries = limits.max_entries;
    options.warn = [](const std::string& line) { skill_log()->warn("{}", line); };
    // Extraction polls the same deadline as the download. It is the only cause of cancellation
    // here, which is why Cancelled is reported as a timeout below.
    options.cancelled = [deadline] { return Clock::now() >= deadline; };
    auto extracted = format::zip::extract_archive(archive, dest, options);
    if (!extracted) {
        if (extracted.error().kind == format::zip::ExtractFailureKind::Cancelled)
            return download_timeout_error(repo.owner, repo.name);
        return repo_extract_error(extracted.error());
    }
    return ok();
}

// Gives the next branch an empty folder at the same path, so nothing from a failed try mixes with
// its files.
void recreate_empty(const fs::path& dir) {
    std::error_code ec;
    ec = platform::remove_tree_not_following_links(dir);
    fs::create_directory(dir, ec);
}

} // namespace

// Compares the parsed URL, not its text, so an owner, name or branch that shifts the host or path
// is caught. For "a" and "b" the path must begin "/a/b/archive/refs/heads/". If the configured
// origin itself does not parse, every URL is refused.
Result<void> validate_archive_url(std::string_view url_text, std::string_view owner, std::string_view name) {
    auto url = network::parse_url(url_text);
    if (!url) return AppError::message(fmt::format("Invalid archive URL: {}", url.error()));
    auto origin = network::parse_url(network::vendor_endpoints().github_web_origin);
    const bool same_host = origin && url->host == origin->host && url->port == origin->port;
    if (url->scheme != "https" || !same_host ||
        !url->path.starts_with(fmt::format("/{}/{}/archive/refs/heads/", owner, name)))
        return skill_error("INVALID_REPO_REF", {{"owner", std::string(owner)}, {"name", std::string(name)}},
                           "checkRepoUrl");
    return ok();
}

// An empty parent means the system's temporary directory.
Result<TempFolder> TempFolder::create(std::string_view prefix, const fs::path& parent) {
    std::error_code ec;
    fs::path base = parent;
    if (base.empty()) {
        base = fs::temp_directory_path(ec);
        if (ec) return app_error_io(fs::path("."), IoError::from_error_code(ec));
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = base / core::text::path_from_text((std::string(prefix) + random_suffix(6)));
        // For a directory that already exists this returns false with no error set, so the loop
        // draws a new suffix, up to 16 times. A real error ends the search at once.
        if (fs::create_directory(candidate, ec)) return TempFolder(std::move(candidate));
        if (ec) return app_error_io(candidate, IoError::from_error_code(ec));
    }
    return app_error_io(base, IoError::custom("too many temporary folders with the same name"));
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        // The old folder moves into `gone`, whose destructor sends it to background removal at the
        // end of this block. The self-assignment test keeps an object from discarding its own
        // folder.
        TempFolder gone(std::move(*this));
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

namespace {

// remove_tree_in_background writes this marker and sweep_trash_trees searches for it, so folders
// already renamed are found again only while the text stays the same.
constexpr std::string_view kTrashMarker = ".quvix-trash-";

// `mutex` guards the queue, the count and the flag. `idle` is signalled when `pending` falls to
// zero.
struct BackgroundRemover {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<fs::path> queue;
    std::size_t pending = 0; // queued or being deleted
    bool worker_running = false;
};

// Never destroyed: a folder let go of during the program's own teardown still finds it. The
// exit handler waits for the worker, so no tree is left half deleted by a normal exit.
BackgroundRemover& background_remover() {
    static BackgroundRemover* remover = [] {
        auto* made = new BackgroundRemover;
        std::atexit([] { wait_for_background_removals(); });
        return made;
    }();
    return *remover;
}

void run_background_removals() {
    auto& remover = background_remover();
    std::unique_lock lock(remover.mutex);
    while (!remover.queue.empty()) {
        fs::path next = std::move(remover.queue.front());
        remover.queue.pop_front();
        // The deletion runs unlocked so that other threads can queue folders meanwhile.
        lock.unlock();
        std::error_code ec;
        ec = platform::remove_tree_not_following_links(next);
        lock.lock();
        // Counted down only after the deletion: the queue may be empty while the last tree is
        // still going, and waiters must not be released before then.
        if (--remover.pending == 0) remover.idle.notify_all();
    }
    // Cleared under the same lock that saw the queue empty. A folder added earlier is picked up by
    // the loop, and one added later finds the flag false and starts a new worker, so none is
    // stranded.
    remover.worker_running = false;
}

void queue_background_removal(fs::path trash) {
    auto& remover = background_remover();
    bool start_worker = false;
    {
        std::lock_guard lock(remover.mutex);
        remover.queue.push_back(std::move(trash));
        ++remover.pending;
        // Sets the flag and reads its old value in one step under the lock, so two callers cannot
        // both start a worker.
        start_worker = !std::exchange(remover.worker_running, true);
    }
    if (!start_worker) return;
    try {
        std::thread(run_background_removals).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the caller waits for the deletion instead.
        run_background_removals();
    }
}

} // namespace

void remove_tree_in_background(fs::path path) {
    if (path.empty()) return;
    std::error_code ec;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The new name sits beside the old one, so the rename stays within one parent folder and
        // frees the original path at once: "x/.tmpAb" becomes "x/.tmpAb.quvix-trash-" plus six
        // characters.
        fs::path trash = path;
        trash += core::text::path_from_text(std::string(kTrashMarker) + random_suffix(6));
        fs::rename(path, trash, ec);
        if (!ec) return queue_background_removal(std::move(trash));
        // A path that is already gone needs no removal; otherwise another suffix is tried.
        if (!fs::exists(platform::entry_status(path, ec))) return;
    }
    // After four failed renames the tree is deleted in place, and the caller waits for it.
    ec = platform::remove_tree_not_following_links(path);
}

void wait_for_background_removals() {
    auto& remover = background_remover();
    std::unique_lock lock(remover.mutex);
    // Waits on the count, not the queue, so a tree being deleted at this moment is included.
    // Returns at once when nothing is pending.
    remover.idle.wait(lock, [&] { return remover.pending == 0; });
}

// Picks up trash folders that were renamed but not deleted. The result counts folders queued, not
// folders already removed.
std::size_t sweep_trash_trees(const fs::path& folder) {
    std::size_t found = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (core::text::path_to_utf8(it->path().filename()).find(kTrashMarker) == std::string::npos) continue;
        std::error_code type_ec;
        // Plain files and links are left alone even when their name contains the marker.
        if (!it->is_directory(type_ec) || platform::is_link(it->path(), type_ec)) continue;
        queue_background_removal(it->path());
        ++found;
    }
    return found;
}

// A moved-from object holds an empty path, for which the removal returns immediately.
TempFolder::~TempFolder() { remove_tree_in_background(std::exchange(m_path, {})); }

AppError download_timeout_error(std::string_view owner, std::string_view name) {
    return skill_error("DOWNLOAD_TIMEOUT",
                       {{"owner", std::string(owner)}, {"name", std::string(name)}, {"timeout", "60"}}, "checkNetwork");
}

// fetch_branch handles Cancelled itself before calling this. Failed leaves the switch and passes
// on the extractor's own error when there is one.
AppError repo_extract_error(const format::zip::ExtractFailure& failure) {
    using format::zip::ExtractFailureKind;
    switch (failure.kind) {
    case ExtractFailureKind::Empty:
        return skill_error("EMPTY_ARCHIVE", {}, "checkRepoUrl");
    case ExtractFailureKind::TooManyEntries:
        return skill_error("ARCHIVE_TOO_MANY_ENTRIES",
                           {{"count", std::to_string(failure.entry_count)}, {"limit", "30000"}}, "checkZipContent");
    case ExtractFailureKind::TooLarge:
        return skill_error("ARCHIVE_TOO_LARGE", {{"limit_mb", "512"}}, "checkZipContent");
    case ExtractFailureKind::Cancelled:
        return AppError::message("Extraction cancelled");
    case ExtractFailureKind::Failed:
        break;
    }
    return failure.error ? *failure.error : AppError::message("Extraction failed");
}

Result<ExtractedRepo> download_repo_archive(const database::dao::SkillRepo& repo, const RepoDownloadLimits& limits) {
    TRY_VOID(validate_skill_repo_ref(repo.owner, repo.name, repo.branch));
    const auto deadline = Clock::now() + limits.time_limit;
    // Owns the folder until success moves it into the result; every later error return deletes it
    // through the destructor.
    TempFolder folder = TRY(TempFolder::create(".tmp"));
    std::optional<AppError> last_error;
    for (const std::string& branch : branch_candidates(repo.branch)) {
        const std::string url =
            fmt::format("{}/{}/{}/archive/refs/heads/{}.zip", network::vendor_endpoints().github_web_origin, repo.owner,
                        repo.name, branch);
        TRY_VOID(validate_archive_url(url, repo.owner, repo.name));
        auto fetched = fetch_branch(url, folder.path(), deadline, limits, repo);
        if (fetched) return ExtractedRepo{std::move(folder), branch};
        AppError error = std::move(fetched).error();
        // Only a missing branch leads to another try. Timeouts, size limits and the like return at
        // once, since another branch would not cure them.
        if (error.kind() == AppError::Kind::Message && skill_error_is_missing_branch(error.display())) {
            recreate_empty(folder.path());
            last_error = std::move(error);
            continue;
        }
        return with_repo(std::move(error), repo.owner, repo.name);
    }
    // Reached only when every candidate was missing. At least one was tried and each stored its
    // error, so last_error holds a value, that of the last branch.
    return with_repo(std::move(*last_error), repo.owner, repo.name);
}

} // namespace quvix::services::skill
