#include "services/desktop_app_manager/win_engine/package_download.h"

#include <optional>
#include <variant>

#include "core/error.h"
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/file_stamp.h"
#include "platform/fs.h"
#include "services/desktop_app_manager/download_controls.h"
#include "services/desktop_app_manager/win_engine/child_runner.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace fs = std::filesystem;
namespace {

auto package_download_log() { return core::log::log_target("codex_win_engine::download"); }

// Asked through an open handle, not the folder's listing: on NTFS the size a listing (and the
// C runtime's stat behind the library's file_size) gives for a file curl still holds lags at
// what it was when curl opened it, so the transfer would show no progress and be ended as
// stalled while bytes arrive.
std::uint64_t size_or_zero(const fs::path& path) {
    const auto identity = platform::open_file_identity(path);
    return identity ? identity->size : 0;
}

struct DownloadCompleted {};
struct DownloadCancelled {};
struct DownloadFailed {
    std::string message;
};
struct DownloadExited {
    std::string stderr_text;
    int exit_code = 0;
};
using CurlDownloadOutcome = std::variant<DownloadCompleted, DownloadCancelled, DownloadFailed, DownloadExited>;

struct CurlDownloadRequest {
    const std::string& url;
    const fs::path& partial;
    std::uint64_t max_bytes;
    const CurlProxy& proxy;
    const std::function<void(std::uint64_t)>& progress;
    const CurlDownloadProgram& curl;
};

CurlDownloadOutcome run_curl_download_attempt(const CurlDownloadRequest& a, bool resume, bool short_silent,
                                              bool no_revocation_check) {
    platform::SpawnOptions command;
    command.program = curl_program_for_run(a.curl.program);
    command.args = curl_proxy_args(a.proxy, no_revocation_check);
    for (const char* arg : {"-fL", "--proto", "=https", "--proto-redir", "=https"}) command.args.emplace_back(arg);
    command.args.emplace_back(short_silent ? "-sS" : "--no-progress-meter");
    for (const std::string& arg : {std::string("--connect-timeout"), std::string("20"), std::string("--max-filesize"),
                                   std::to_string(a.max_bytes), std::string("--retry"), std::string("2")})
        command.args.push_back(arg);
    if (resume) {
        command.args.emplace_back("-C");
        command.args.emplace_back("-");
    }
    command.args.emplace_back("-o");
    command.args.push_back(core::text::path_to_utf8(a.partial));
    command.args.push_back(a.url);
    // curl says little on standard error; a bound still keeps a chatty one from growing memory.
    command.max_output_bytes = 1 << 20;

    const std::string source = url_host_label(a.url);
    const auto run = run_child_with_progress(
        std::move(command), RunDeadlines{a.curl.stall, a.curl.total}, &download_flags().stop_transfer,
        [&] { return size_or_zero(a.partial); }, a.progress);
    const auto downloaded = size_or_zero(a.partial);
    if (!run) {
        switch (run.error().kind) {
        case ChildRunError::Kind::TimedOutStall:
            package_download_log()->warn("Windows download stalled source={} downloaded={}", source, downloaded);
            return DownloadFailed{"curl download stalled (no progress) source=" + source +
                                  " downloaded=" + std::to_string(downloaded)};
        case ChildRunError::Kind::TimedOutTotal:
            package_download_log()->warn("Windows download exceeded total deadline source={} downloaded={}", source,
                                         downloaded);
            return DownloadFailed{"curl download exceeded total deadline source=" + source +
                                  " downloaded=" + std::to_string(downloaded)};
        case ChildRunError::Kind::Cancelled:
            package_download_log()->info("Windows download cancelled source={} downloaded={}", source, downloaded);
            return DownloadCancelled{};
        default:
            return DownloadFailed{"curl: " + child_run_error_text(run.error())};
        }
    }
    if (run->exit_code != 0) return DownloadExited{utf8_lossy(run->stderr_data), run->exit_code};
    if (a.progress) a.progress(downloaded);
    package_download_log()->info("Windows curl download completed source={} bytes={}", source, downloaded);
    return DownloadCompleted{};
}

CurlDownloadOutcome retry_download_without_revocation_check(const CurlDownloadRequest& a, bool resume,
                                                            bool short_silent, CurlDownloadOutcome outcome) {
    const auto* exited = std::get_if<DownloadExited>(&outcome);
    if (!exited || !is_schannel_revocation_offline(exited->exit_code, exited->stderr_text)) return outcome;
    package_download_log()->warn(
        "Windows curl Schannel revocation check failed; retrying with --ssl-no-revoke source={}",
        url_host_label(a.url));
    return run_curl_download_attempt(a, resume, short_silent, true);
}

// Nothing on success; the failure message otherwise ("download cancelled" for a stop).
std::optional<std::string> download_with_curl_fallbacks(const CurlDownloadRequest& a, bool resume) {
    auto outcome = run_curl_download_attempt(a, resume, false, false);
    if (std::holds_alternative<DownloadCompleted>(outcome)) return std::nullopt;
    const auto* exited = std::get_if<DownloadExited>(&outcome);
    if (exited && exited->exit_code == 2 && exited->stderr_text.find("--no-progress-meter") != std::string::npos &&
        (exited->stderr_text.find("is unknown") != std::string::npos ||
         exited->stderr_text.find("unknown option") != std::string::npos)) {
        package_download_log()->warn("Windows curl does not support --no-progress-meter; retrying with -sS source={}",
                                     url_host_label(a.url));
        outcome = run_curl_download_attempt(a, resume, true, false);
        if (!std::holds_alternative<DownloadCompleted>(outcome))
            outcome = retry_download_without_revocation_check(a, resume, true, std::move(outcome));
    } else {
        outcome = retry_download_without_revocation_check(a, resume, false, std::move(outcome));
    }
    if (std::holds_alternative<DownloadCompleted>(outcome)) return std::nullopt;
    if (std::holds_alternative<DownloadCancelled>(outcome)) return std::string("download cancelled");
    if (const auto* failed = std::get_if<DownloadFailed>(&outcome)) return failed->message;
    const auto& last = std::get<DownloadExited>(outcome);
    return curl_failure_text(a.url, last.exit_code, last.stderr_text);
}

// Clears the stop and discard flags, then the active one, on every way out.
struct ActiveDownload {
    ~ActiveDownload() {
        auto& flags = download_flags();
        flags.stop_transfer.store(false);
        flags.delete_partial.store(false);
        flags.active.store(false);
    }
};

// A destination ending in a separator, in "." or in ".." names a folder, not a file: it has no
// name of its own to put ".part" after.
bool names_no_file(const fs::path& destination) {
    const fs::path name = destination.filename();
    return name.empty() || name == "." || name == "..";
}

// The destination's name when it is text; "download" otherwise. Not `u8string()`: on Windows
// a name with an unpaired surrogate makes it throw rather than tell.
std::string download_file_name(const fs::path& destination) {
    if (names_no_file(destination)) return "download";
    const auto text = core::text::path_to_exact_text(destination.filename());
    return !text || text->empty() ? "download" : *text;
}

} // namespace

fs::path partial_download_path(const fs::path& destination) {
    const fs::path base = core::text::path_from_text(download_file_name(destination) + ".part");
    // Without a name there is nothing to replace: the partial file goes inside what it names.
    if (names_no_file(destination)) return destination / base;
    return destination.parent_path() / base;
}

EngineResult<void> download_windows_package(const std::string& url, const fs::path& destination,
                                            std::uint64_t max_bytes, const CurlProxy& proxy,
                                            const std::function<void(std::uint64_t)>& progress,
                                            const CurlDownloadProgram& curl) {
    auto& flags = download_flags();
    bool idle = false;
    if (!flags.active.compare_exchange_strong(idle, true))
        return engine_error(WinEngineErrorKind::Io, "another Windows package download is already active");
    const ActiveDownload active;
    flags.stop_transfer.store(false);
    flags.delete_partial.store(false);

    std::error_code ec;
    if (destination.has_parent_path()) ec = platform::create_directory_tree(destination.parent_path());
    if (ec) return engine_error(WinEngineErrorKind::Io, "create staging dir: " + IoError::from_error_code(ec).text());
    const fs::path partial = partial_download_path(destination);
    const bool resume = size_or_zero(partial) > 0;
    const std::string source = url_host_label(url);
    package_download_log()->info("Windows download start source={} dest={} resume={} max_bytes={}", source,
                                 download_file_name(destination), resume, max_bytes);
    const CurlDownloadRequest attempt{url, partial, max_bytes, proxy, progress, curl};

    auto cancelled = [&]() -> EngineResult<void> {
        // A pause keeps the partial file for the next call to resume; a cancel drops it.
        if (flags.delete_partial.load()) fs::remove(partial, ec);
        return engine_error(WinEngineErrorKind::Io, "download cancelled");
    };
    if (auto failure = download_with_curl_fallbacks(attempt, resume)) {
        if (*failure == "download cancelled") return cancelled();
        if (!resume) return engine_error(WinEngineErrorKind::Io, *failure);
        // The server may not honour the Range, or the partial bytes are bad: start over once.
        fs::remove(partial, ec);
        package_download_log()->warn("Windows resume failed; retrying fresh source={} first_err={}", source, *failure);
        if (auto fresh = download_with_curl_fallbacks(attempt, false)) {
            if (*fresh == "download cancelled") return cancelled();
            return engine_error(WinEngineErrorKind::Io,
                                "resume failed (" + *failure + "); fresh download failed (" + *fresh + ")");
        }
    }
    if (fs::exists(platform::entry_status(destination, ec))) {
        // Only a file (or a link) is an earlier download; a folder in its place, even an empty
        // one, is not ours to delete, and the system's refusal is the answer.
        if (auto removed = platform::remove_file(destination); !removed) {
            const auto* io = std::get_if<IoError>(&removed.error().cause());
            return engine_error(WinEngineErrorKind::Io,
                                "remove previous download: " + (io ? io->text() : removed.error().display()));
        }
    }
    // The platform's rename, not the library's: on Windows the library words every refusal
    // but access denied as a generic I/O error, losing the system's own code and text.
    if (const auto renamed = platform::rename_path(partial, destination))
        return engine_error(WinEngineErrorKind::Io, "publish download: " + IoError::from_error_code(renamed).text());
    package_download_log()->info("Windows download finished source={} bytes={}", source, size_or_zero(destination));
    return {};
}

} // namespace quvix::services::desktop_app_manager::win_engine
