#pragma once
// Hermes' sessions as the session browser reads them: the JSON files under `sessions`, and
// the rows of its state database, read through WSL where the database lives there.

#include "clients/session_store.h"

namespace quvix::clients::hermes {

SessionRecord hermes_session_record();

} // namespace quvix::clients::hermes
