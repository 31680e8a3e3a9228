#pragma once
// The checks of a provider before it reaches the database or a client file. The shape check and
// the usage-script clean-up sit with the clients (clients/shared/provider_shape.h), whose own
// provider services run them too; this header gives the provider services both.

#include "clients/shared/provider_shape.h"
