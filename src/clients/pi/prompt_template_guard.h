#pragma once
// The guard around Pi's prompt template files: the process-wide lock of Pi's prompt files, a read that never takes
// more than 1 MiB, and the optimistic revision check. Pi and the user's editor change these
// files behind our back, so every change names the revision its caller last saw and is refused
// when the file no longer has it.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.h"

namespace quvix::clients::pi {

// The revision of a file that does not exist.
inline constexpr std::string_view kPiTemplateMissingRevision = "missing";
// Files and contents up to exactly this many bytes are accepted.
inline constexpr std::size_t kPiTemplateSizeLimit = 1024 * 1024;

// 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
std::string pi_template_revision(std::string_view bytes);

// The whole file, refused past the size limit ("{label} exceeds the 1 MiB limit: {path}").
// Anything but a regular file (a folder, a pipe that would block the read) is an I/O error
// naming the path. None when the file does not exist and `absent_ok`; otherwise absence is
// an I/O error too.
Result<std::optional<std::string>> read_pi_template_file(const std::filesystem::path& path, std::string_view label,
                                                         bool absent_ok);

// Succeeds when the file has the expected revision ("missing" for an absent file); otherwise
// the conflict "{label} changed outside Tandro: {path}". The bytes are not decoded, so a file
// that is not UTF-8 still has a revision.
Result<void> check_pi_template_revision(const std::filesystem::path& path, std::string_view expected,
                                        std::string_view label);

namespace detail {
// Runs `work` while the process-wide Pi prompt file lock is held. A holder that throws leaves the
// lock poisoned for the rest of the process: later callers get the configuration error
// "Pi prompt file lock is poisoned: poisoned lock: another task failed inside".
Result<void> with_pi_template_lock_erased(const std::function<Result<void>()>& work);
} // namespace detail

template <class F> auto with_pi_template_lock(F&& work) -> std::invoke_result_t<F&> {
    std::optional<std::invoke_result_t<F&>> out;
    auto held = detail::with_pi_template_lock_erased([&]() -> Result<void> {
        out.emplace(work());
        return {};
    });
    if (!held) return std::unexpected(std::move(held).error());
    return std::move(*out);
}

} // namespace quvix::clients::pi
