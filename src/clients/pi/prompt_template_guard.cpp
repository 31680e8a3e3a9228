#include "clients/pi/prompt_template_guard.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "clients/pi/pi_prompt_files.h"
#include "clients/shared/guarded_rewrite.h"
#include "config/paths.h"

namespace quvix::pi_config {

namespace fs = std::filesystem;

namespace {

AppError pi_template_too_large(std::string_view label, const fs::path& path) {
    return AppError::invalid_input(fmt::format("{} exceeds the 1 MiB limit: {}", label, config::path_to_text(path)));
}

} // namespace

std::string pi_template_revision(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    return out;
}

Result<std::optional<std::string>> read_pi_template_file(const fs::path& path, std::string_view label, bool absent_ok) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        if (absent_ok) return std::optional<std::string>();
        return app_error_io(path, IoError::from_errno(ENOENT));
    }
    if (ec) return app_error_io(path, IoError::from_error_code(ec));
    // A folder opens as a stream on Linux and a named pipe would block the read for good.
    if (status.type() == fs::file_type::directory) return app_error_io(path, IoError::from_errno(EISDIR));
    if (status.type() != fs::file_type::regular) return app_error_io(path, IoError::custom("not a regular file"));

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        if (err == ENOENT && absent_ok) return std::optional<std::string>();
        return app_error_io(path, err ? IoError::from_errno(err) : IoError::custom("open failed"));
    }
    const auto size = fs::file_size(path, ec);
    if (ec) return app_error_io(path, IoError::from_error_code(ec));
    if (size > kPiTemplateSizeLimit) return pi_template_too_large(label, path);

    // Never more than one byte past the limit, even when the file grows while it is read.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    char chunk[16 * 1024];
    while (bytes.size() <= kPiTemplateSizeLimit) {
        const std::size_t want = std::min(sizeof chunk, kPiTemplateSizeLimit + 1 - bytes.size());
        in.read(chunk, static_cast<std::streamsize>(want));
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (in.bad()) {
            const int err = errno;
            return app_error_io(path, err ? IoError::from_errno(err) : IoError::custom("read failed"));
        }
        if (in.eof() || in.gcount() == 0) break;
    }
    if (bytes.size() > kPiTemplateSizeLimit) return pi_template_too_large(label, path);
    return std::optional<std::string>(std::move(bytes));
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
    return client_documents::run_guarded_rewrite(work, [] { poison_pi_prompt_file_lock(); });
}

} // namespace detail

} // namespace quvix::pi_config
