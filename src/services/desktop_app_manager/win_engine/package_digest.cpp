#include "services/desktop_app_manager/win_engine/package_digest.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::services::desktop_app_manager::win_engine {

EngineResult<std::string> compute_file_sha256(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::open_c_file(path, "rb"), &std::fclose);
    if (!file) {
        // Taken at once: building the message may touch errno.
        const IoError failure = IoError::from_errno(errno);
        return engine_error(WinEngineErrorKind::Io, "open " + core::text::path_to_utf8(path) + ": " + failure.text());
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return engine_error(WinEngineErrorKind::Io, "read " + core::text::path_to_utf8(path) + ": digest unavailable");
    std::vector<unsigned char> buffer(kSha256ReadBuffer);
    while (true) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), n);
        if (n < buffer.size()) {
            if (std::ferror(file.get())) {
                const IoError failure = IoError::from_errno(errno);
                return engine_error(WinEngineErrorKind::Io,
                                    "read " + core::text::path_to_utf8(path) + ": " + failure.text());
            }
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    core::log::log_target("codex_win_engine::download")
        ->info("SHA256 calculation completed sha256_prefix={}", out.substr(0, 12));
    return out;
}

} // namespace quvix::services::desktop_app_manager::win_engine
