/*
 * Declares the accessor for the one shared Grok Build module object.
 */
#pragma once

#include "clients/client.h"

namespace quvix::clients::grokbuild {

const ClientModule& grokbuild_module();

} // namespace quvix::clients::grokbuild
