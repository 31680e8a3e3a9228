#pragma once
// A provider card's terminal on Windows: the client's start as a plan for the batch launcher
// (terminal_launcher.h), the approval flag and the user's extra arguments added to it. Values
// travel as process variables the script reads; the command line names only those variables.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/launch_plan.h"
#include "clients/shared/provider_launch_env.h"
#include "clients/tool_facts.h"
#include "records/provider.h"
#include "services/launch/provider_terminal.h"

namespace quvix::services::launch {

// One blank and the tool's flag that skips its approval prompts (ToolFacts::skip_approvals_flag);
// a tool without one is left as it is.
void add_permission_flag(clients::TerminalLaunchPlan& plan, std::optional<std::string_view> flag);

// Each argument as ` "%TANDRO_ARG<i>%"`, its value (trailing backslashes doubled, so the
// closing quote stays a quote) in `fixed_env`. An argument with a double quote, "%" or "^"
// refuses the whole list, the plan unchanged.
std::expected<void, std::string> apply_extra_args(clients::TerminalLaunchPlan& plan,
                                                  const std::vector<std::string>& args);

// The card's plan from its client's tool facet (temporary files named by unique_temp_path); the
// bound account's variables follow the plan's own (each replacing one of its name).
std::expected<clients::TerminalLaunchPlan, std::string>
windows_provider_plan(const clients::ToolFacts& tool, const Provider& provider,
                      const clients::shared::LaunchEnv& sign_in_env);

// Codex, Gemini CLI or Grok Build in a home of its own: builds the session's plan (its
// arguments only: no approval flag or extra arguments of the user's), starts it and, when the
// start fails, removes the home and returns the launcher's error text as it is.
std::expected<void, std::string> launch_isolated_client(const clients::ToolFacts& tool, const Provider& provider,
                                                        const clients::shared::LaunchEnv& sign_in_env,
                                                        const std::optional<std::filesystem::path>& cwd);

// Builds the plan, adds the flag when asked and the extra arguments, and starts it through the
// launcher (a client with a home of its own through launch_isolated_client). Every failure
// leaves none of the plan's files behind; the start failure reads "启动终端失败: <why>".
std::expected<void, std::string> open_provider_terminal_windows(const clients::ToolFacts& tool,
                                                                const Provider& provider,
                                                                const ProviderTerminalRequest& request);

} // namespace quvix::services::launch
