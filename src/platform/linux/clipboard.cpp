#include "platform/clipboard.h"

#include "platform/platform_error.h"

namespace quvix::platform {

Result<void> write_clipboard_text(std::string_view) { return std::unexpected(not_supported("the system clipboard")); }

} // namespace quvix::platform
