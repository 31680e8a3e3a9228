#pragma once
// DeepSeek Harness' sessions as the session browser reads them. A ".jsonl.zstd" segment is a
// run of zstd frames, decoded whole under the reader's caps.

#include "clients/session_store.h"

namespace quvix::clients::dsh {

SessionRecord dsh_session_record();

} // namespace quvix::clients::dsh
