/*
 * Gives callers the Oh My Pi module as a `ClientModule`, hiding its class.
 */
#pragma once

#include "clients/client.h"

namespace quvix::clients::omp {

const ClientModule& omp_module();

} // namespace quvix::clients::omp
