#pragma once
// The Oh My Pi client page: which providers its own files enable and which one it starts with.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::omp {
void register_omp_commands(app::CommandTable& table);

} // namespace quvix::clients::omp
