#pragma once
// Prompt files and prompt rows brought together in bulk: a prompt file turned into a stored
// prompt on request, each client's prompt file imported at start-up while the table is empty,
// and the enabled prompts written into their files again after the database was replaced.

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::services::prompt {

// The file's text as a new disabled prompt "imported-{seconds}"; "提示词文件不存在" when there
// is no file. The file is not changed.
Result<std::string> import_prompt_from_file_for_app(const app::AppState& state, AppType app);
// 1 when the app had no prompt and its prompt file held text, which became its first prompt
// ("auto-imported-{seconds}", enabled except where the file itself decides); else 0.
Result<int> import_prompt_on_first_launch(const app::AppState& state, AppType app);
// Writes the app's first enabled prompt into its prompt file; the database is not written.
// Several enabled prompts: the first is written and the message names them all. No enabled
// prompt: the file is left alone.
Result<void> project_enabled_prompt_to_file(const app::AppState& state, AppType app);
// The above for every client that has a prompt file, going on after a failure; the failures
// are joined into one message.
Result<void> project_prompts_after_import(const app::AppState& state);

} // namespace quvix::services::prompt
