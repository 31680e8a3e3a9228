#pragma once
// Where each client keeps the prompt file the application manages: a fixed file name in
// the client's own configuration directory, as that client's resolver finds it.

#include <filesystem>

#include "core/result.h"
#include "records/app_type.h"

namespace quvix::clients::shared {

// Claude Desktop has no prompt file: `app.prompts_unsupported`. The Pi and oh-my-pi
// resolvers' errors are passed on.
Result<std::filesystem::path> get_prompt_file_path(AppType app);

} // namespace quvix::clients::shared
