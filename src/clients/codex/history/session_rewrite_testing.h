#pragma once
// What tests do inside a rewrite of Codex session logs.

#include <filesystem>
#include <functional>

namespace quvix::clients::codex::history::testing {

// Called with a file's path after its new text is built and before the safety checks, so
// tests can play Codex writing to the file at that moment. Empty by default.
void set_session_rewrite_interleave(std::function<void(const std::filesystem::path&)> hook);

} // namespace quvix::clients::codex::history::testing
