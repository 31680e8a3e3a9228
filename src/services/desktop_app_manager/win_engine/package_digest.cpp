#include "services/desktop_app_manager/win_engine/package_digest.h"

#include <memory>
#include <string_view>

#include <openssl/evp.h>

#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::services::desktop_app_manager::win_engine {

EngineResult<std::string> compute_file_sha256(const std::filesystem::path& path) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return engine_error(WinEngineErrorKind::Io, "read " + core::text::path_to_utf8(path) + ": digest unavailable");
    // The platform's reader, not the C runtime's: on Windows its failures keep the system's own
    // code and words.
    const auto read = platform::read_file_in_pieces(path, kSha256ReadBuffer, [&](std::string_view piece) {
        EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
    });
    if (!read)
        return engine_error(WinEngineErrorKind::Io, (read.error().opening ? "open " : "read ") +
                                                        core::text::path_to_utf8(path) + ": " + read.error().io.text());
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
