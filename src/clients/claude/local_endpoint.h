#pragma once
// Start-up maintenance of the older local endpoint in Claude Code's settings file.

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::claude {

// Claude without real credentials anywhere: its file keeps everything but what pointed at the
// proxy, so the user's own settings survive and Claude asks for a sign-in. The file is edited
// in place (its layout and member order kept) when it still reads; otherwise `value` is
// written whole.
Result<void> scrub_claude_local_endpoint(Json value);

} // namespace quvix::clients::claude
