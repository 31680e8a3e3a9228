#include "clients/pi/prompt_template_guard.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "clients/pi/pi_prompt_files.h"
#include "clients/shared/guarded_rewrite.h"
#include "config/paths.h"

namespace quvix::clients::pi {

namespace fs = std::filesystem;

std::string pi_template_revision(std::string_view bytes) { return compute_pi_prompt_revision(bytes); }

Result<std::optional<std::string>> read_pi_template_file(const fs::path& path, std::string_view label, bool absent_ok) {
    auto bytes = TRY(read_limited_prompt_file(path, label));
    if (!bytes && !absent_ok) return app_error_io(path, IoError::from_errno(ENOENT));
    return bytes;
}

Result<void> check_pi_template_revision(const fs::path& path, std::string_view expected, std::string_view label) {
    auto bytes = TRY(read_pi_template_file(path, label, true));
    const std::string current = bytes ? pi_template_revision(*bytes) : std::string(kPiTemplateMissingRevision);
    if (current != expected)
        return AppError::conflict(fmt::format("{} changed outside Tandro: {}", label, config::path_to_text(path)));
    return {};
}

namespace detail {

Result<void> with_pi_template_lock_erased(const std::function<Result<void>()>& work) {
    // Templates share the one lock of Pi's prompt files, so a template edit and a system prompt
    // edit never interleave in Pi's agent folder.
    auto guard = TRY(acquire_pi_prompt_file_lock());
    return shared::run_guarded_rewrite(work, [] { poison_pi_prompt_file_lock(); });
}

} // namespace detail

} // namespace quvix::clients::pi
