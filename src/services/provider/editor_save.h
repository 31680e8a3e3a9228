#pragma once
// Saves from the key-field editor of Claude, Codex, Gemini and Grok Build providers: the
// submitted settings are merged three ways (stored, loaded base, edited) instead of stored as
// sent, the provider is saved, the live files are written when the provider is (or becomes)
// the current one, and the catalogue is put back when that live write fails. Each client's
// module names its own save in its steps record (`ProviderSteps::save_from_editor`).
//
// Every save holds the app's client configuration lock from its settle check to its restore,
// so two saves, or a save and a switch, never interleave their file writes.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "clients/client.h"
#include "clients/shared/provider_rows.h"
#include "core/result.h"
#include "format/toml/toml_edit.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::services::provider {

using clients::EditorSaveMode;

// Brings the older model variables of the settings to the ones the client reads now (Claude's
// per-tier defaults); other apps are left alone.
void normalize_claude_provider_models(AppType app, Provider& provider);

} // namespace quvix::services::provider
