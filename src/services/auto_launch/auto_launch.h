#pragma once
// Launch at log-in: the application registers itself to be started when the user logs in.
// The state lives only with the system (the current user's registry hive on Windows, the
// XDG autostart folder on Linux), never in the application's own files; the settings flag
// `launchOnStartup` is neither read nor written here.

#include "core/result.h"
#include "platform/autostart.h"

namespace quvix::services::auto_launch {

inline constexpr const char* kEntryName = "Quvix";

// The entry for the running executable: name "Quvix", no arguments. Fails with
// Message "无法获取应用路径: {}" when the executable's path cannot be obtained.
Result<platform::AutostartEntry> build_auto_launch_entry();

// Each builds the entry afresh; every error is a Message.
Result<void> enable_auto_launch();
Result<void> disable_auto_launch();
Result<bool> is_auto_launch_enabled();

} // namespace quvix::services::auto_launch
