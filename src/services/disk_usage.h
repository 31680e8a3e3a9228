#pragma once
// Bytes a folder tree takes: the measuring lives with the other file utilities in config/,
// where the clients that report their folders' sizes reach it too.

#include "config/disk_usage.h"

namespace quvix::services {

using config::accumulate_disk_usage;
using config::DiskUsage;

} // namespace quvix::services
