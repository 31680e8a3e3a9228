#pragma once
// Which provider each client of this device uses, before and after its database is replaced
// (a sync download, a restore, an SQL import). The provider a client used may be gone from the
// new database, or the new database names another one as current; the client's files are then
// rewritten to that one, and the answer of the replacement must say so, client by client.

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::services::provider {

struct ClientCurrentProvider {
    AppType app{};
    std::optional<std::string> id; // none: the client uses no provider
    std::string name;
};

// Every client on this device that uses one provider at a time, in the clients' order; a
// client whose current provider cannot be read is left out (nothing can be said of it).
std::vector<ClientCurrentProvider> current_providers_of_clients(const app::AppState& state);

// After a replacement the stored current flags are those of the data brought in (another
// device's choice, or an older state's), while each client uses the provider this device's
// settings name. Every client that uses one provider at a time gets that provider, and only
// it, flagged; a client with no current provider keeps its flags (there are none then).
// Runs every client; the error names each client that failed.
Result<void> align_current_flags_with_clients(const app::AppState& state);

// The clients of both lists whose provider differs, as the answer's `currentProviderChanges`:
// an array of objects with `app`, `providerId` and `providerName` (null: none now), and
// `previousProviderId` and `previousProviderName` (null: none before).
Json current_provider_changes(const std::vector<ClientCurrentProvider>& before,
                              const std::vector<ClientCurrentProvider>& after);

} // namespace quvix::services::provider
