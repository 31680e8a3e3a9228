#pragma once
// Commands of the universal providers: get_universal_providers, get_universal_provider,
// upsert_universal_provider, sync_universal_provider, delete_universal_provider. The three
// that change something emit `universal-provider-synced` after they succeed.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_universal_provider_commands(app::CommandTable& table);

} // namespace quvix::commands
