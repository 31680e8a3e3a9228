#include "services/legacy_config/legacy_skills.h"

#include <fmt/format.h>

namespace quvix::services::legacy_config {

SkillStore default_skill_store() {
    SkillStore store;
    store.repos.assign(database::dao::DEFAULT_SKILL_REPOS.begin(), database::dao::DEFAULT_SKILL_REPOS.end());
    return store;
}

} // namespace quvix::services::legacy_config

namespace quvix::core::codec {

using database::dao::SkillRepo;
using services::legacy_config::SkillState;
using services::legacy_config::SkillStore;

namespace {
constexpr std::string_view kDateTimeExpected = "an RFC 3339 formatted date and time string";
} // namespace

const RecordCodec<SkillRepo>& skill_repo_codec() {
    static const RecordCodec<SkillRepo> codec = [] {
        RecordCodec<SkillRepo> c("SkillRepo");
        c.required("owner", &SkillRepo::owner)
            .required("name", &SkillRepo::name)
            .required("branch", &SkillRepo::branch)
            .required("enabled", &SkillRepo::enabled);
        return c;
    }();
    return codec;
}

const RecordCodec<SkillState>& skill_state_codec() {
    static const RecordCodec<SkillState> codec = [] {
        RecordCodec<SkillState> c("SkillState");
        c.required("installed", &SkillState::installed)
            .custom(
                "installedAt", Presence::Required,
                [](SkillState& s, const Json& v) -> std::optional<ReadError> {
                    if (!v.is_string()) return invalid_type(v, kDateTimeExpected);
                    auto t = text::parse_rfc3339_text(v.get_ref<const std::string&>());
                    // The date reader's own words say what is wrong with the text.
                    if (!t) return at_value(ReadError{std::move(t).error()}, v);
                    s.installedAt = *t;
                    return std::nullopt;
                },
                [](const SkillState& s) -> std::optional<Json> { return text::format_rfc3339_utc(s.installedAt); });
        return c;
    }();
    return codec;
}

const RecordCodec<SkillStore>& skill_store_codec() {
    static const RecordCodec<SkillStore> codec = [] {
        RecordCodec<SkillStore> c("SkillStore");
        c.required("skills", &SkillStore::skills).required("repos", &SkillStore::repos);
        return c;
    }();
    return codec;
}

} // namespace quvix::core::codec
