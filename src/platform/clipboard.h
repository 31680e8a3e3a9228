#pragma once
// The system clipboard, written as Unicode text.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::platform {

// Replaces the clipboard's content with `text` (UTF-8). May wait briefly for a clipboard that
// another program holds open. Linux: the clipboard belongs to the display's toolkit, which
// only the native window's loop drives: it copies there while that window runs, and is
// not_supported otherwise (the page then uses the browser's clipboard).
Result<void> write_clipboard_text(std::string_view text);

namespace detail {
// The window toolkit's clipboard in the native window; none when the build has no toolkit, no
// display opens or no native window runs.
std::optional<Result<void>> toolkit_write_clipboard(const std::string& text);
} // namespace detail

} // namespace quvix::platform
