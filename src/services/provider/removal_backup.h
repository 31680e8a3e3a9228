#pragma once
// A provider's removal from an additive client's files keeps, as a reset does, a copy of
// every file it changes beside that file ("<name>.quvix-backup-<time>-<8 hex digits>",
// readable by the user alone): the removed block holds the provider's key.

#include <functional>

#include "clients/client.h"
#include "core/result.h"

namespace quvix::services::provider {

// Copies each existing file of the client's `removal_backup_files()` before `remove` runs, then drops the
// copies of the files `remove` left as they were. A copy that cannot be made stops the call
// before anything changed ("备份配置失败（{file} -> {backup}）：{error}").
Result<void> remove_with_backups(const clients::ClientModule& client, const std::function<Result<void>()>& remove);

} // namespace quvix::services::provider
