#include "clients/codex/history/session_file.h"

#include <zstd.h>

namespace quvix::clients::codex::history {

Result<std::string> zstd_compress_text(std::string_view text, int level) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t written = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level);
    if (ZSTD_isError(written)) return AppError::io_context("zstd", IoError::custom(ZSTD_getErrorName(written)));
    out.resize(written);
    return out;
}

} // namespace quvix::clients::codex::history
