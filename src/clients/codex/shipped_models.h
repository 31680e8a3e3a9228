#pragma once
// The model entries the installed Codex command-line tool ships ("codex debug models
// --bundled"), so that a catalogue entry for an OpenAI model is exactly the one Codex itself
// would use. The tool is looked for among a fixed list of places; the first successful
// answer is kept for the rest of the process. With no answer the built-in classic entry
// stands in and the next request looks again.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/codex/codex_config.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::codex {

// Ordered, without duplicates (compared as text). The bare "codex" (found on PATH by the
// process launcher) and three fixed install places come first without an existence test;
// every other place only when it exists.
std::vector<std::filesystem::path> codex_executable_candidates();

// Runs each candidate until one prints a JSON object with a non-empty `models` array;
// a missing executable is skipped silently. Fails with the last failure's text.
Result<Json> fetch_shipped_codex_models(const std::vector<std::filesystem::path>& candidates);

// Each entry completed from the classic template; none when the list is empty or any
// entry is invalid (no slug, no instructions).
std::optional<Json> normalize_shipped_models(const Json& models);

// The models the installed Codex ships, asked once per process; the built-in classic entry
// stands in whenever Codex does not answer.
Json shipped_codex_models();

// The catalogue for a provider (build_codex_model_catalog_json) with the models the
// installed Codex ships, asked only for a format that reads them.
std::optional<Json> build_codex_model_catalog_json(const Json& settings, std::string_view config_text,
                                                   CodexApiFormat format);

// For tests: the candidate list the discovery uses (empty function: the real one), and
// the cache emptied.
using CodexCandidatesSource = std::function<std::vector<std::filesystem::path>()>;
CodexCandidatesSource replace_codex_candidates_source(CodexCandidatesSource source);
void reset_shipped_codex_models_cache();

} // namespace quvix::clients::codex
