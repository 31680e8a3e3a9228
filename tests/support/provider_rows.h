#pragma once
// What the database holds for one app's providers, as the client-writer tests compare it
// with the client's own file after every step.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "database/dao/providers.h"

namespace quvix::test {

// The ids of the app's stored providers, in the order the database lists them.
inline std::vector<std::string> stored_provider_ids(database::DatabaseHandle& db, std::string_view app) {
    std::vector<std::string> ids;
    auto list = database::dao::query_providers_of_app(db, app);
    EXPECT_TRUE(list);
    if (list)
        for (const auto& entry : *list) ids.push_back(entry.first);
    return ids;
}

// The stored provider's `liveConfigManaged` flag; none when the row or its meta is missing.
inline std::optional<bool> stored_live_config_managed(database::DatabaseHandle& db, std::string_view id,
                                                      std::string_view app) {
    auto row = database::dao::query_provider_by_id(db, id, app);
    if (!row || !*row || !(*row)->meta) return std::nullopt;
    return (*row)->meta->liveConfigManaged;
}

} // namespace quvix::test
