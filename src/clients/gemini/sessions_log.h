#pragma once
// The pieces of a Gemini CLI chat file that need no session records: the file test, the
// document rebuilt from a line log, the thoughts text and the hidden-prompt tests.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"

namespace quvix::clients::gemini {

// A ".jsonl" file, or a ".json" file with no entry of the same stem and ".jsonl" beside it
// (then the ".json" one is the legacy copy).
bool is_gemini_session_file(const std::filesystem::path& path);

// The session document of a file's whole text: one JSON object as it is (given an empty
// `messages` when it has none), else the document a line log of records and operations
// rebuilds. None when the text holds neither (no object line at all).
// `progress`, when given, sees the records of a line log after every line with the bytes read so
// far; its false stops the reading (the answer is then none).
using GeminiLogProgress = std::function<bool(const std::vector<Json>& records, std::size_t read_bytes)>;
std::optional<Json> parse_gemini_session_log(std::string_view text, const GeminiLogProgress& progress = {});

// (title, body) of a message's `thoughts`: subjects joined with " · ", each thought as
// "**subject**\n\ndescription". None for anything but an array of objects with some text.
std::optional<std::pair<std::string, std::string>> gemini_thoughts_text(const Json& thoughts);

// The text a content reference into a session document shows when Gemini formats it itself:
// a message's thoughts (a pointer ending in "/thoughts") as `gemini_thoughts_text`'s body.
// None: the value's generic text.
std::optional<std::string> gemini_reference_text(const Json& document, std::string_view pointer);

// A user text that is no visible prompt: blank, a command ("/", "?") or injected context.
bool is_hidden_user_prompt(std::string_view text);
// Context the client put in front of the model itself, not typed by the user.
bool is_injected_context_text(std::string_view text);

} // namespace quvix::clients::gemini
