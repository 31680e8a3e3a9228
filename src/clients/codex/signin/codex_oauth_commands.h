#pragma once
// The Codex sign-in's own page commands: the quota and the models of one stored ChatGPT
// account.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::codex::signin {

void register_codex_oauth_commands(app::CommandTable& table);

} // namespace quvix::clients::codex::signin
