#pragma once
// Where each client's configuration lives and whether it is set up, and the folders handed to
// the desktop: opened (created first when missing), revealed, or chosen in the folder picker.

#include <filesystem>
#include <optional>
#include <string>

#include "clients/folder_status.h"
#include "core/result.h"
#include "platform/dialogs.h"
#include "records/app_type.h"

namespace quvix::services {

// The folder that stands for the app's configuration; nothing is created.
Result<std::filesystem::path> app_config_dir(AppType app);
// Whether the app is configured, and the path shown for it (a folder for most apps; the
// file itself for Claude Code, Kimi and DeepSeek Harness; Claude Desktop's library folder,
// empty where there is none).
Result<clients::FolderStatus> app_config_status(AppType app);
// Creates the folder (with its parents) when its metadata cannot be read, then opens it.
// Fails with "创建目录失败: {}" or "打开文件夹失败: {}".
Result<void> open_folder_creating(const std::filesystem::path& folder);
// Shows the log file selected, or the log folder (created when missing) when there is no
// log file yet.
Result<void> reveal_log_file(const std::filesystem::path& log_dir, const std::string& file_name);
// The starting folder of the picker: the trimmed text, none when nothing remains.
std::optional<std::filesystem::path> picker_start(const std::optional<std::string>& default_path);
// The picker's answer as the text given to the page: a verbatim drive path is simplified;
// a URL must be a local file URL ("解析选择的目录失败: {}" otherwise).
Result<std::string> chosen_folder_text(const platform::ChosenFolder& chosen);
} // namespace quvix::services
