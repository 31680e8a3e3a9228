#pragma once
// Saved profiles ("projects" to the user): the snapshot of one or more client scopes that a
// profile stores as JSON text, and the records the profile commands hand to the page.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix {

// The three client apps a profile can capture, always visited in this order. Each scope's
// text is the key of its app and the key used in payloads, settings rows and events.
enum class ProfileScope : std::uint8_t { Claude, ClaudeDesktop, Codex };

inline constexpr std::array<ProfileScope, 3> kProfileScopes = {ProfileScope::Claude, ProfileScope::ClaudeDesktop,
                                                               ProfileScope::Codex};

std::string_view profile_scope_text(ProfileScope scope);
AppType profile_scope_app(ProfileScope scope);
// Exact, case-sensitive; invalid input "Unknown profile scope: <text>" otherwise.
Result<ProfileScope> parse_profile_scope(std::string_view text);

// One entry per scope; an absent entry means the profile holds nothing there.
template <class T> struct ProfilePerApp {
    std::optional<T> claude;
    std::optional<T> claude_desktop;
    std::optional<T> codex;

    std::optional<T>& at(ProfileScope scope) {
        return scope == ProfileScope::Claude ? claude : scope == ProfileScope::ClaudeDesktop ? claude_desktop : codex;
    }
    const std::optional<T>& at(ProfileScope scope) const {
        return scope == ProfileScope::Claude ? claude : scope == ProfileScope::ClaudeDesktop ? claude_desktop : codex;
    }
    bool operator==(const ProfilePerApp&) const = default;
};

using ProfileScopeIds = ProfilePerApp<std::string>;
using ProfileScopeIdLists = ProfilePerApp<std::vector<std::string>>;

// The snapshot. An empty list or the empty prompt id is a present value ("nothing was
// enabled") that applying restores; only an absent value leaves the client alone.
struct ProfilePayload {
    ProfileScopeIds providers;
    ProfileScopeIdLists mcp;
    ProfileScopeIdLists skills;
    ProfileScopeIds prompts;
    bool operator==(const ProfilePayload&) const = default;
};

// A profile as the page sees it: the stored row with its payload parsed.
struct SavedProfile {
    std::string id;
    std::string name;
    ProfilePayload payload;
    std::optional<std::int64_t> created_at;
    std::optional<std::int64_t> updated_at;
    bool operator==(const SavedProfile&) const = default;
};

// The current profile of each scope (keys `claude`, `claudeDesktop`, `codex`).
struct CurrentProfileIds {
    std::optional<std::string> claude;
    std::optional<std::string> claude_desktop;
    std::optional<std::string> codex;
    bool operator==(const CurrentProfileIds&) const = default;
};

struct ProfileListing {
    std::vector<SavedProfile> profiles;
    CurrentProfileIds current_ids;
    bool operator==(const ProfileListing&) const = default;
};

} // namespace quvix

namespace quvix::core::codec {

ReadResult<ProfilePayload> read_profile_payload(const Json& v);
Json write_profile_payload(const ProfilePayload& p);
// The stored text: a repeated key anywhere is an error, as are a malformed text and a
// section given as null.
std::expected<ProfilePayload, JsonError> read_profile_payload_text(std::string_view text);
std::string write_profile_payload_text(const ProfilePayload& p);

ReadResult<SavedProfile> read_saved_profile(const Json& v);
Json write_saved_profile(const SavedProfile& p);
ReadResult<ProfileListing> read_profile_listing(const Json& v);
Json write_profile_listing(const ProfileListing& l);

template <> struct Codec<ProfilePayload> {
    static ReadResult<ProfilePayload> read(const Json& v) { return read_profile_payload(v); }
    static Json write(const ProfilePayload& p) { return write_profile_payload(p); }
};
template <> struct Codec<SavedProfile> {
    static ReadResult<SavedProfile> read(const Json& v) { return read_saved_profile(v); }
    static Json write(const SavedProfile& p) { return write_saved_profile(p); }
};
template <> struct Codec<ProfileListing> {
    static ReadResult<ProfileListing> read(const Json& v) { return read_profile_listing(v); }
    static Json write(const ProfileListing& l) { return write_profile_listing(l); }
};

} // namespace quvix::core::codec
