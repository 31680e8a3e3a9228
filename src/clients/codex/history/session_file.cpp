#include "clients/codex/history/session_file.h"

#include <zstd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "clients/codex/history/toml_util.h"
#include "config/atomic_write.h"
#include "config/paths.h"

namespace quvix::clients::codex::history {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_compressed_session_path(const fs::path& path) {
    return ends_with(config::path_to_text(path.filename()), ".jsonl.zst");
}

} // namespace

bool is_jsonl_session_path(const fs::path& path) {
    return path.extension() == ".jsonl" || is_compressed_session_path(path);
}

std::expected<std::string, IoError> zstd_decompress_bytes(std::string_view bytes) {
    // Streaming, because Codex's writer does not always record the content size in the frame.
    ZSTD_DStream* stream = ZSTD_createDStream();
    if (!stream) return std::unexpected(IoError::from_errno(ENOMEM));
    std::string out;
    std::string buffer(ZSTD_DStreamOutSize(), '\0');
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    std::size_t last = 0;
    // Go on past the end of the input while the decoder still holds output.
    while (in.pos < in.size || last != 0) {
        ZSTD_outBuffer ob{buffer.data(), buffer.size(), 0};
        last = ZSTD_decompressStream(stream, &ob, &in);
        if (ZSTD_isError(last)) {
            std::string message = ZSTD_getErrorName(last);
            ZSTD_freeDStream(stream);
            return std::unexpected(IoError::custom("zstd: " + message));
        }
        out.append(buffer.data(), ob.pos);
        if (ob.pos == 0 && in.pos == in.size) break;
    }
    ZSTD_freeDStream(stream);
    if (last != 0) return std::unexpected(IoError::custom("zstd: truncated frame"));
    return out;
}

Result<std::string> zstd_compress_text(std::string_view text, int level) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t written = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level);
    if (ZSTD_isError(written)) return AppError::io_context("zstd", IoError::custom(ZSTD_getErrorName(written)));
    out.resize(written);
    return out;
}

Result<std::string> read_session_file_text(const fs::path& path) {
    std::string bytes = TRY(config::read_file_bounded(path, config::kMaxLogFileBytes));
    if (is_compressed_session_path(path)) {
        auto text = zstd_decompress_bytes(bytes);
        if (!text) return app_error_io(path, std::move(text).error());
        bytes = std::move(*text);
    }
    if (!core::text::is_valid_utf8(bytes))
        return app_error_io(path, IoError::custom("stream did not contain valid UTF-8"));
    return bytes;
}

} // namespace quvix::clients::codex::history
