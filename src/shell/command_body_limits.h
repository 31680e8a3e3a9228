#pragma once
// How large a call's body may be, command by command, and what its parse may build. The bridge
// knows the command before it reads a byte of the body, so a body no command could use is
// refused unread instead of being held and parsed first.

#include <cstddef>
#include <span>
#include <string_view>

namespace quvix::app {
struct CommandEntry;
} // namespace quvix::app

namespace quvix::shell {

// A command that reads nothing of its call: whatever the page adds is let go at once.
inline constexpr std::size_t kUnreadBodyBytes = 64 * 1024;
// Most calls: a provider, a server, a setting; a few thousand values at most.
inline constexpr std::size_t kOrdinaryBodyBytes = 4 * 1024 * 1024;
// A prompt saved from its editor: at most 1 MiB of text (the prompt service's bound), each
// byte written as at most six in JSON.
inline constexpr std::size_t kPromptBodyBytes = 8 * 1024 * 1024;
// A file's text saved from an editor, an export, an upload (a SQL dump, a skill archive,
// reference images) in Base64.
inline constexpr std::size_t kLargeBodyBytes = 64 * 1024 * 1024;

// The most the body of a call to `entry` may hold.
std::size_t command_body_limit(const app::CommandEntry& entry);
// The commands given kLargeBodyBytes, for the test that holds them to the command table.
std::span<const std::string_view> large_body_command_names();

// The estimated memory of the values a JSON body parses into (the text's own bytes aside):
// past this a body is refused before it is parsed. An upload is one long string, the page's
// largest real calls a few thousand values, while a few megabytes of `[0,0,…]` or `["",…]`
// are millions of them.
inline constexpr std::size_t kMaxBodyValueBytes = 64 * 1024 * 1024;

// What the bridge holds for a body of `bytes` from the moment it is read until its call is
// answered: the text, and what its parse may build within the bounds above.
std::size_t body_reservation(std::size_t bytes);

} // namespace quvix::shell
