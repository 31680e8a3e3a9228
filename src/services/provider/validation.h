#pragma once
// The checks of a provider before it reaches the database or a client file. The shape check and
// the usage-script clean-up sit with the clients (clients/shared/provider_shape.h), whose own
// provider services run them too; this header gives the provider services both.

#include "clients/shared/provider_shape.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::services::provider {

// The error of an app whose client files this build cannot write yet.
AppError client_not_supported_yet(AppType app);

} // namespace quvix::services::provider
