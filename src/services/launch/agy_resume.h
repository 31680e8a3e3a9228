#pragma once
// Reopening an Antigravity conversation that a provider's private profile keeps, in a
// terminal of its own.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/provider.h"

namespace quvix::services::launch {

// Starts the provider's Antigravity in its private profile with the conversation selected.
// A provider that no longer has a key has no profile to resume in:
// "「<name>」已不再带 API Key，无法恢复它在私有目录里的会话". A start failure reads
// "启动终端失败: <why>"; the other errors are those of the plan and of the folder.
std::expected<void, std::string> resume_antigravity_conversation(const Provider& provider,
                                                                 std::string_view conversation_id,
                                                                 const std::optional<std::string>& cwd);

// The same on a POSIX host: the client's tool facet builds the start in the private profile,
// the conversation goes as one argument of its own, and the POSIX launcher opens it with
// `x-terminal-emulator -e` (values travel as variables, the launch folder goes afterwards).
// An id with a control character is refused: "会话 ID 含有换行等控制字符，无法传给终端".
std::expected<void, std::string> resume_antigravity_conversation_posix(const Provider& provider,
                                                                       std::string_view conversation_id,
                                                                       const std::optional<std::string>& cwd);

// The session manager's entry (the batch launcher on Windows, the POSIX one elsewhere), for the
// provider and conversation id the client's profile resume (`ProfileResume::find_profile_resume`)
// found.
std::expected<void, std::string> launch_isolated_provider_terminal(const Provider& provider,
                                                                   std::string_view conversation_id,
                                                                   const std::optional<std::string>& cwd);

} // namespace quvix::services::launch
