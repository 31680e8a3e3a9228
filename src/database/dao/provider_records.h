#pragma once
// The provider records as the data layer names them: the shared records themselves, so
// rows read from the database and providers exchanged with the page are one type.

#include "records/provider.h"

namespace quvix::database::dao {

using quvix::AuthBinding;
using quvix::CustomEndpoint;
using quvix::Provider;
using quvix::ProviderMeta;

} // namespace quvix::database::dao
