#pragma once
// The start-up steps that bring the catalogue up to date with what the clients' own files
// already hold. Each step logs its outcome per client and never fails the start.

#include "app/app_state.h"

namespace quvix::assembly {

// Taken before the imports below: whether the user has not yet confirmed the first-run
// notice while some provider already exists (a failed look-up counts as none).
bool first_run_notice_pending(const app::AppState& state);

// The single-provider clients (claude, claude-desktop, codex, gemini, grokbuild, agy, copilot)
// that have no provider row yet get their live configuration as the provider "default".
// The clients' files are only read.
void import_default_providers_at_startup(const app::AppState& state);

// The additive clients' own providers, in registry order (OpenCode, OpenClaw, Hermes from
// their live files, Pi and Oh My Pi from their native files), copied into the catalogue. The
// files are only read.
void sync_additive_providers_at_startup(const app::AppState& state);

// The clients' files that become the current provider of a category with none yet (OpenCode's
// OMO and OMO Slim files, each only while its category has no provider; a failed look-up counts
// as none). The import rewrites the file in the managed form and registers the plug-in.
void import_omo_configs_at_startup(const app::AppState& state);
// While the prompts table is empty, the prompt file of each client that had prompts before the
// database (claude, codex, gemini, grokbuild, opencode, openclaw, hermes, pi, mcode, in that
// order) becomes its first prompt. The files are only read.
void import_prompts_at_startup(const app::AppState& state);
// While the MCP table is empty, the servers of Claude Code, Codex, Gemini, Grok Build, OpenCode
// and Hermes become its first rows. The clients' files are only read.
void import_mcp_servers_at_startup(const app::AppState& state);

// Once per database: the built-in official providers (the vendors' own sign-in cards).
void seed_official_providers_at_startup(const app::AppState& state);

} // namespace quvix::assembly
