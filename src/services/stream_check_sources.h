#pragma once
// The stream check's view of the stored providers and of the Copilot API, backed by quvix.db.

#include <functional>
#include <memory>
#include <string>

#include "database/database.h"
#include "services/stream_check.h"

namespace quvix::services::stream_check {

class DatabaseStreamCheckSources final : public StreamCheckSources {
  public:
    // A null handle stands for a database that start-up refused: every lookup then fails
    // with a clear error instead of touching the file.
    explicit DatabaseStreamCheckSources(database::SharedDatabase db) : m_db(std::move(db)) {}

    Result<std::optional<ProviderView>> find_provider(AppType app, std::string_view id) override;
    std::string copilot_api_endpoint(const ProviderView& provider) override;

  private:
    database::SharedDatabase m_db;
};

// The Copilot API base a provider's stream check uses, read from the Copilot sign-in: set-up
// installs its reader at start; none (before that, and after a test's reset) answers the
// public Copilot API base.
void set_copilot_api_base_reader(std::function<std::string(const Json& provider_meta)> reader);

} // namespace quvix::services::stream_check
