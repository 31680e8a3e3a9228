#pragma once
// The Antigravity account store lives with the sign-in services (services/signin/agy/).
#include "services/signin/agy/account_store.h"
