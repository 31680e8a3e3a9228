#pragma once
// The fixed rules that Pi and Oh My Pi give their providers alike: each keeps its models file
// and its rows together in a provider service of its own, which the resync runs, and whose
// writers record the row themselves, so a write is never undone for an unrecorded row.

#include "clients/provider_policy.h"

namespace quvix::clients::shared::pi_family {

inline constexpr ProviderPolicy kPiFamilyProviderPolicy{
    .undoes_unrecorded_live_write = false,
    .resync = ResyncStep::OwnServices,
};

} // namespace quvix::clients::shared::pi_family
