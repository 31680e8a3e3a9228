#pragma once
// The one error of the Windows engine: a case and the text it carries. Outside the engine
// only its display text is used (the case's prefix followed by the text).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::services::desktop_app_manager::win_engine {

enum class WinEngineErrorKind : std::uint8_t {
    Manifest,
    Checksums,
    MsixManifest,
    Authenticode,
    Capability,
    Install,
    Io
};

struct WinEngineError {
    WinEngineErrorKind kind = WinEngineErrorKind::Io;
    std::string text;
    bool operator==(const WinEngineError&) const = default;
};

std::string fmt_win_engine_error(const WinEngineError& error);

template <class T> using EngineResult = std::expected<T, WinEngineError>;

inline std::unexpected<WinEngineError> engine_error(WinEngineErrorKind kind, std::string text) {
    return std::unexpected(WinEngineError{kind, std::move(text)});
}

// Unicode White_Space, as the checksum and architecture rules trim and split by it.
bool is_unicode_white_space(char32_t cp);
// `text` without White_Space at either end; bytes that are not UTF-8 are never blanks.
std::string_view trim_unicode_white_space(std::string_view text);
// The fields of `text` between runs of White_Space.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

} // namespace quvix::services::desktop_app_manager::win_engine
