#pragma once
// The system clipboard, written as Unicode text.

#include <string_view>

#include "core/result.h"

namespace quvix::platform {

// Replaces the clipboard's content with `text` (UTF-8). May wait briefly for a clipboard that
// another program holds open. Linux: the clipboard belongs to the display's toolkit, which
// this process may not have; not_supported (the page then uses the browser's clipboard).
Result<void> write_clipboard_text(std::string_view text);

} // namespace quvix::platform
