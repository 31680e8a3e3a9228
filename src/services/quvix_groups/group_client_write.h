#pragma once
// A group provider written into a group client all or nothing: under the client's lock the
// files the write may touch are snapshotted, the entry is written, the client's selection
// follows, and the records are saved; any failure puts every file back byte for byte and the
// provider row and both current marks as they were.

#include "app/app_state.h"
#include "clients/quvix_group_target.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::services::quvix_groups {

// The first model of a group entry's settings; none when it names none.
std::optional<std::string> quvix_group_primary_model(const Json& settings);
bool client_connection_snapshot_differs(const clients::QuvixConnectionSnapshot& before,
                                        const clients::QuvixConnectionSnapshot& after);
// Whether the client's connection for the provider changed.
Result<bool> apply_quvix_group_provider_to_client(const app::AppState& state, AppType app, Provider provider);

} // namespace quvix::services::quvix_groups
