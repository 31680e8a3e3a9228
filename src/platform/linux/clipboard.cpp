#include "platform/clipboard.h"

#include <string>

#include "platform/platform_error.h"

namespace quvix::platform {

Result<void> write_clipboard_text(std::string_view text) {
    if (auto copied = detail::toolkit_write_clipboard(std::string(text))) return std::move(*copied);
    return std::unexpected(not_supported("the system clipboard"));
}

} // namespace quvix::platform
