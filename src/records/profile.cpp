/*
 * Converts profile scopes to their text and app, and profile records to and from JSON. The records
 * nest: a listing holds saved profiles and the current ids, a saved profile holds a payload, and a
 * payload holds four sections with one entry per scope. A payload can also travel as text, using
 * the same field table. Codec specialisations have to be declared before the tables that use them,
 * which fixes the order of the second half.
 */
#include "records/profile.h"

namespace quvix {

// parse_profile_scope searches these texts, and the per-scope table below repeats them as literal
// keys, so a changed text has to change there too.
std::string_view profile_scope_text(ProfileScope scope) {
    switch (scope) {
    case ProfileScope::Claude:
        return "claude";
    case ProfileScope::ClaudeDesktop:
        return "claude-desktop";
    case ProfileScope::Codex:
        return "codex";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "claude";
}

AppType profile_scope_app(ProfileScope scope) {
    switch (scope) {
    case ProfileScope::Claude:
        return AppType::Claude;
    case ProfileScope::ClaudeDesktop:
        return AppType::ClaudeDesktop;
    case ProfileScope::Codex:
        return AppType::Codex;
    }
    return AppType::Claude;
}

Result<ProfileScope> parse_profile_scope(std::string_view text) {
    // Comparing against the text each scope produces keeps parsing and writing in step.
    // "claude-desktop" is found on the second pass; "claudeDesktop", the key used for current ids,
    // is an error here.
    for (ProfileScope scope : kProfileScopes)
        if (profile_scope_text(scope) == text) return scope;
    return AppError::invalid_input("Unknown profile scope: " + std::string(text));
}

} // namespace quvix

namespace quvix::core::codec {

// One template serves the id sections and the id-list sections, with a separate static table for
// each T. For a list, {"claude": []} gives a present but empty value and {"claude": null} gives
// none, and writing keeps the two apart.
template <class T> struct Codec<ProfilePerApp<T>> {
    static const RecordCodec<ProfilePerApp<T>>& table() {
        static const RecordCodec<ProfilePerApp<T>> c = [] {
            using P = ProfilePerApp<T>;
            RecordCodec<P> r("PerApp");
            // Every entry has a default (absent), so `{}` and `[]` read as "nothing held"
            // and a null entry reads as absent; entries are always written, absent as null.
            r.defaulted("claude", &P::claude, std::optional<T>{})
                .defaulted("claude-desktop", &P::claude_desktop, std::optional<T>{})
                .defaulted("codex", &P::codex, std::optional<T>{});
            return r;
        }();
        return c;
    }
    static ReadResult<ProfilePerApp<T>> read(const Json& v) { return table().read(v); }
    static Json write(const ProfilePerApp<T>& p) { return table().write(p); }
};

namespace {

const RecordCodec<ProfilePayload>& profile_payload_codec() {
    static const RecordCodec<ProfilePayload> codec = [] {
        RecordCodec<ProfilePayload> c("ProfilePayload");
        // A missing section reads as empty; a null section is refused by the PerApp reader.
        c.defaulted("providers", &ProfilePayload::providers)
            .defaulted("mcp", &ProfilePayload::mcp)
            .defaulted("skills", &ProfilePayload::skills)
            .defaulted("prompts", &ProfilePayload::prompts);
        return c;
    }();
    return codec;
}

// The payload key must be there even if its object is empty. Absent times are left out, not
// written as null.
const RecordCodec<SavedProfile>& saved_profile_codec() {
    static const RecordCodec<SavedProfile> codec = [] {
        RecordCodec<SavedProfile> c("SavedProfile");
        c.required("id", &SavedProfile::id)
            .required("name", &SavedProfile::name)
            .required("payload", &SavedProfile::payload)
            .optional("createdAt", &SavedProfile::created_at, Omit::IfNone)
            .optional("updatedAt", &SavedProfile::updated_at, Omit::IfNone);
        return c;
    }();
    return codec;
}

// Has the same three scopes as ProfilePerApp but spells one key "claudeDesktop" instead of
// "claude-desktop", so the two tables are not interchangeable.
const RecordCodec<CurrentProfileIds>& current_profile_ids_codec() {
    static const RecordCodec<CurrentProfileIds> codec = [] {
        RecordCodec<CurrentProfileIds> c("PerApp");
        c.optional("claude", &CurrentProfileIds::claude)
            .optional("claudeDesktop", &CurrentProfileIds::claude_desktop)
            .optional("codex", &CurrentProfileIds::codex);
        return c;
    }();
    return codec;
}

} // namespace

// Has to stand before profile_listing_codec, whose `currentIds` field uses it, since a
// specialisation must be declared before its first use. It also cannot sit inside the unnamed
// namespace, which is why that is closed and reopened around it.
template <> struct Codec<CurrentProfileIds> {
    static ReadResult<CurrentProfileIds> read(const Json& v) { return current_profile_ids_codec().read(v); }
    static Json write(const CurrentProfileIds& c) { return current_profile_ids_codec().write(c); }
};

namespace {

const RecordCodec<ProfileListing>& profile_listing_codec() {
    static const RecordCodec<ProfileListing> codec = [] {
        RecordCodec<ProfileListing> c("ProfileListing");
        c.required("profiles", &ProfileListing::profiles).required("currentIds", &ProfileListing::current_ids);
        return c;
    }();
    return codec;
}

} // namespace

ReadResult<ProfilePayload> read_profile_payload(const Json& v) { return profile_payload_codec().read(v); }
Json write_profile_payload(const ProfilePayload& p) { return profile_payload_codec().write(p); }

// Works from the text itself because a repeated key can only be noticed while parsing; a finished
// Json object no longer shows it. Syntax errors and field errors both come back as JsonError.
std::expected<ProfilePayload, JsonError> read_profile_payload_text(std::string_view text) {
    return read_record_from_text(text, profile_payload_codec());
}
// Goes through the same table as the reader, so absent entries are in the text as nulls and read
// back as absent.
std::string write_profile_payload_text(const ProfilePayload& p) { return to_json_compact(write_profile_payload(p)); }

ReadResult<SavedProfile> read_saved_profile(const Json& v) { return saved_profile_codec().read(v); }
Json write_saved_profile(const SavedProfile& p) { return saved_profile_codec().write(p); }
ReadResult<ProfileListing> read_profile_listing(const Json& v) { return profile_listing_codec().read(v); }
Json write_profile_listing(const ProfileListing& l) { return profile_listing_codec().write(l); }

} // namespace quvix::core::codec
