#pragma once
// The xAI sign-in's commands: an account's models and its Grok Build credits.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::grokbuild {
void register_xai_oauth_commands(app::CommandTable& table);

} // namespace quvix::clients::grokbuild
