#pragma once
// Pi's prompt templates: one Markdown file per template in the `prompts` folder of Pi's agent
// directory, named after the template and `.md`. Nothing is stored or cached here: every call
// reads the folder again, and every change carries the revision its caller read and is refused
// when the file changed since (see prompt_template_guard.h).
//
// A template name becomes a file name, so it is held to one portable slash-command token: no
// separators, no leading or trailing dot (so never `.` or `..`), no device names, no control
// or white-space characters. Such a name can only ever name a file directly inside `prompts`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/pi_prompt_template.h"

namespace quvix::clients::pi {

// Invalid input "Pi prompt-template name must be one portable slash-command token".
Result<void> validate_pi_prompt_template_slug(std::string_view slug);

// Every template file with a valid name, ascending by the names' bytes. One unreadable,
// oversized or non-UTF-8 template fails the whole listing; other files are skipped.
Result<std::vector<PiPromptTemplate>> list_pi_prompt_templates();

// Writes `content` under `slug` after checking `expected_revision` ("missing" to create).
// With an `original_slug` that differs, the template is renamed first: the old file must
// have the expected revision and the new name must be free.
Result<PiPromptTemplate> upsert_pi_prompt_template(std::string_view slug,
                                                   const std::optional<std::string>& original_slug,
                                                   std::string_view expected_revision, std::string_view content);

// True when a file was removed, false when there was none.
Result<bool> delete_pi_prompt_template(std::string_view slug, std::string_view expected_revision);

} // namespace quvix::clients::pi
