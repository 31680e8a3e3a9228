#include "services/desktop_app_manager/win_engine/portable_ops.h"

#include <array>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "format/xml/xml_reader.h"
#include "platform/fs.h"
#include "platform/host_platform.h"
#include "services/desktop_app_manager/win_engine/msix_manifest.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace fs = std::filesystem;
namespace {

auto portable_ops_log() { return core::log::log_target("codex_win_engine::portable"); }

// A link of either kind, tested on the entry itself.
bool entry_is_link(const fs::path& path) {
    std::error_code ec;
    const auto status = platform::entry_status(path, ec);
    if (!ec && platform::is_link(status)) return true;
    return platform::is_directory_link(path);
}

bool exists_now(const fs::path& path) {
    std::error_code ec;
    return fs::exists(platform::entry_status(path, ec));
}

// The system's own code when the failure carries one, as an optional value: "Some(32)", or
// "None" for a failure that is not the system's. Off Windows the generic codes are errno too.
std::string raw_os_error_text(const std::error_code& error) {
    const bool system_code =
        error && (error.category() == std::system_category() ||
                  (platform::host_os() != platform::HostOs::Windows && error.category() == std::generic_category()));
    return system_code ? "Some(" + std::to_string(error.value()) + ")" : std::string("None");
}

// The system's wording with its number, as every other file failure of the engine reads.
std::string system_error_text(const std::error_code& error) { return IoError::from_error_code(error).text(); }

std::error_code run_retried(std::string_view operation, const fs::path& source, const fs::path* destination,
                            const std::function<std::error_code()>& attempt, const PortableFsSeams& seams) {
    // Log lines show paths as text: a name that is not UTF-8 is shown with stand-in characters.
    const std::string source_text = core::text::path_to_text(source);
    const std::string destination_text = destination ? core::text::path_to_text(*destination) : std::string("none");
    for (int n = 1;; ++n) {
        const std::error_code error = attempt();
        if (!error) {
            if (n > 1)
                portable_ops_log()->info(
                    "portable filesystem operation succeeded after retry operation={} attempts={} source={} "
                    "destination={}",
                    operation, n, source_text, destination_text);
            return {};
        }
        const bool retryable = is_retryable_fs_error(error);
        const bool destination_exists = destination && exists_now(*destination);
        if (!retryable || n > 8) {
            portable_ops_log()->error(
                "portable filesystem operation failed operation={} attempts={} retryable={} raw_os_error={} "
                "source_exists={} destination_exists={} source={} destination={} error={}",
                operation, n, retryable, raw_os_error_text(error), exists_now(source), destination_exists, source_text,
                destination_text, system_error_text(error));
            return error;
        }
        const int delay = kPortableRetryDelaysMs[n - 1];
        portable_ops_log()->warn(
            "portable filesystem operation temporarily blocked operation={} attempt={} raw_os_error={} "
            "source_exists={} destination_exists={} source={} destination={} error={}; retrying_in_ms={}",
            operation, n, raw_os_error_text(error), exists_now(source), destination_exists, source_text,
            destination_text, system_error_text(error), delay);
        seams.sleep(std::chrono::milliseconds(delay));
    }
}

} // namespace

PortableFsSeams default_portable_fs_seams() {
    // The platform's rename keeps Windows' own error code, by which a sharing violation is
    // told from other failures; the standard library's maps it to errno values.
    return {platform::rename_path, remove_tree_without_following_links,
            [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }};
}

bool is_retryable_fs_error(const std::error_code& error) {
    if (platform::is_held_by_other_process(error)) return true;
    // Windows names a held path by its own three codes alone. The standard library would also
    // take a busy device (ERROR_BUSY) for "busy", and no wait cures that.
    if (platform::host_os() == platform::HostOs::Windows) return false;
    return error == std::errc::permission_denied || error == std::errc::device_or_resource_busy ||
           error == std::errc::text_file_busy;
}

std::error_code retry_portable_move_operation(std::string_view operation, const fs::path& source,
                                              const fs::path& destination, const PortableFsSeams& seams) {
    return run_retried(
        operation, source, &destination, [&] { return seams.rename(source, destination); }, seams);
}

std::error_code retry_portable_path_operation(std::string_view operation, const fs::path& path,
                                              const PortableFsSeams& seams) {
    return run_retried(
        operation, path, nullptr, [&] { return seams.remove_tree(path); }, seams);
}

// The platform's walk: a reparse point of any kind is removed itself, read-only files too.
std::error_code remove_tree_without_following_links(const fs::path& path) {
    return platform::remove_tree_not_following_links(path);
}

WinEngineError io_step_error(std::string_view step, const std::error_code& error) {
    return {WinEngineErrorKind::Io, std::string(step) + ": " + system_error_text(error)};
}

EngineResult<void> copy_directory_tree(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return std::unexpected(io_step_error("create dir", ec));
    fs::directory_iterator it(source, ec);
    if (ec) return std::unexpected(io_step_error("read dir", ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(io_step_error("read dir entry", ec));
        const fs::path from = it->path();
        const fs::path to = destination / from.filename();
        if (entry_is_link(from)) continue;
        const auto status = platform::entry_status(it->path(), ec);
        if (ec) return std::unexpected(io_step_error("read dir entry", ec));
        if (fs::is_directory(status)) {
            if (auto copied = copy_directory_tree(from, to); !copied) return copied;
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
            if (ec) return std::unexpected(io_step_error("copy file", ec));
        }
    }
    if (ec) return std::unexpected(io_step_error("read dir entry", ec));
    return {};
}

std::uint64_t directory_size_kib(const fs::path& path) {
    std::uint64_t bytes = 0;
    std::vector<fs::path> stack{path};
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            const auto status = platform::entry_status(it->path(), entry_ec);
            if (entry_ec || entry_is_link(it->path())) continue;
            if (fs::is_directory(status)) {
                stack.push_back(it->path());
            } else if (fs::is_regular_file(status)) {
                const auto size = it->file_size(entry_ec);
                if (!entry_ec) bytes += size;
            }
        }
    }
    return bytes / 1024;
}

EngineResult<std::optional<fs::path>> search_entry_executable(const fs::path& dir) {
    for (const std::string_view wanted : {"ChatGPT.exe", "Codex.exe"}) {
        std::vector<fs::path> stack{dir};
        while (!stack.empty()) {
            const fs::path current = std::move(stack.back());
            stack.pop_back();
            std::error_code ec;
            fs::directory_iterator it(current, ec);
            if (ec) return std::unexpected(io_step_error("walk extracted MSIX", ec));
            for (fs::directory_iterator end; it != end; it.increment(ec)) {
                if (ec) return std::unexpected(io_step_error("walk extracted MSIX entry", ec));
                const auto status = platform::entry_status(it->path(), ec);
                if (ec) return std::unexpected(io_step_error("walk extracted MSIX entry", ec));
                if (entry_is_link(it->path())) continue;
                if (fs::is_directory(status)) {
                    stack.push_back(it->path());
                } else if (core::text::eq_ignore_ascii_case(core::text::path_to_utf8(it->path().filename()), wanted)) {
                    return std::optional<fs::path>(it->path());
                }
            }
            if (ec) return std::unexpected(io_step_error("walk extracted MSIX entry", ec));
        }
    }
    return std::optional<fs::path>();
}

std::optional<fs::path> find_portable_entry_executable(const fs::path& install_root) {
    auto is_file = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec);
    };
    std::ifstream in(install_root / "AppxManifest.xml", std::ios::binary);
    if (in) {
        // Read up to the size the XML reader takes, the most a package's manifest may hold;
        // one larger, like one that cannot be read to its end, counts as not there.
        std::string text;
        std::array<char, 64 * 1024> chunk;
        bool whole = false;
        while (text.size() <= format::xml::kMaxXmlBytes) {
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
            if (!in) {
                whole = in.eof() && !in.bad();
                break;
            }
        }
        if (whole && text.size() <= format::xml::kMaxXmlBytes) {
            if (auto declared = parse_manifest_entry_executable(text)) {
                std::string normalised = *declared;
                for (char& c : normalised)
                    if (c == '\\') c = '/';
                const auto slash = normalised.rfind('/');
                const std::string last = slash == std::string::npos ? normalised : normalised.substr(slash + 1);
                if (last.empty() || last == "." || last == "..") return std::nullopt;
                // The name comes from the package: on Windows one that names a drive
                // ("D:Codex.exe", relative to that drive's current folder) would replace the
                // root in the join and point at a file outside the install.
                const fs::path name = core::text::path_from_text(last);
                if (name.has_root_name()) return std::nullopt;
                const fs::path candidate = install_root / name;
                if (is_file(candidate)) return candidate;
                return std::nullopt;
            }
        }
    }
    for (const char* name : {"ChatGPT.exe", "Codex.exe"})
        if (is_file(install_root / name)) return install_root / name;
    return std::nullopt;
}

} // namespace quvix::services::desktop_app_manager::win_engine
