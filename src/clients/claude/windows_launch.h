#pragma once
// Claude Code's provider terminal on Windows: a settings file of the launch beside the
// launcher script, handed over with `--settings`.

#include <expected>
#include <string>
#include <string_view>

#include "clients/launch_plan.h"
#include "clients/shared/provider_launch_env.h"
#include "clients/tool_facts.h"

namespace quvix::clients::claude {

// The settings file `claude_<id>_…json` (named by `temp_name` in the system temporary folder,
// only the user may read it) holds "env" and "modelPicker"; the plan runs
// `call claude --settings "%~dp0<name>"`, the launcher script lying in the same folder. <id>
// keeps the provider id's first 48 ASCII letters, digits and "-" (the rest become "_"), so the
// name never leaves that folder. "序列化配置失败: …" / "写入配置文件失败: …" on failure.
std::expected<TerminalLaunchPlan, std::string> build_claude_launch(const shared::LaunchEnv& env,
                                                                   std::string_view provider_id,
                                                                   std::string_view provider_name,
                                                                   const ToolFacts::TempFileNamer& temp_name);

} // namespace quvix::clients::claude
