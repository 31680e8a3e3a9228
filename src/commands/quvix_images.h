#pragma once
// The Quvix image commands: image generation, batch image jobs and their results.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_quvix_image_commands(app::CommandTable& table);
} // namespace quvix::commands
