#pragma once
// Writers outside the live engine (sign-in, maker-service accounts, upsert-and-switch,
// reset) first settle the client's unfinished live operation and then keep the client's
// configuration lock for their own write.
//
// Lock order: the client's configuration lock first, the live target lock second (taken and
// released inside the settle), the journal lock last.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.h"
#include "live/live_operation.h"
#include "live/mode/client_config_lock.h"
#include "records/app_type.h"

namespace quvix::live::mode {

// Blocks the calling thread until the app's lock in the shared registry is free.
ClientConfigGuard lock_client_config_blocking(AppType app);

// Takes the client's lock, settles its pending live operation with the standard commit and
// returns the held lock; `mode.unsettled` when the operation cannot be settled.
Result<ClientConfigGuard> check_mode_settled(AppType app, const live::LiveCommitServices& services,
                                             const std::filesystem::path& engine_dir);
// The same with the lock of the given registry (an application state's).
Result<ClientConfigGuard> check_mode_settled(ClientConfigLocks& locks, AppType app,
                                             const live::LiveCommitServices& services,
                                             const std::filesystem::path& engine_dir);

} // namespace quvix::live::mode
