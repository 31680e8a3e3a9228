#pragma once
// The `skills` section of the legacy multi-app document (and of the older separate
// `skills.json`): the installed state per skill directory and the skill repositories.
// Only carried forward into the database; nothing here installs anything.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/text/time.h"
#include "database/dao/skills.h"

namespace quvix::services::legacy_config {

using SkillInstant = core::text::UtcMoment;

struct SkillState {
    bool installed = false;
    SkillInstant installedAt{}; // UTC
    bool operator==(const SkillState&) const = default;
};

struct SkillStore {
    std::map<std::string, SkillState> skills;
    std::vector<database::dao::SkillRepo> repos;
    bool operator==(const SkillStore&) const = default;
};

// An empty skill map and the four default repositories, all enabled.
SkillStore default_skill_store();

} // namespace quvix::services::legacy_config

namespace quvix::core::codec {
const RecordCodec<database::dao::SkillRepo>& skill_repo_codec();
const RecordCodec<services::legacy_config::SkillState>& skill_state_codec();
const RecordCodec<services::legacy_config::SkillStore>& skill_store_codec();

template <> struct Codec<database::dao::SkillRepo> {
    static ReadResult<database::dao::SkillRepo> read(const Json& v) { return skill_repo_codec().read(v); }
    static Json write(const database::dao::SkillRepo& r) { return skill_repo_codec().write(r); }
};
template <> struct Codec<services::legacy_config::SkillState> {
    static ReadResult<services::legacy_config::SkillState> read(const Json& v) { return skill_state_codec().read(v); }
    static Json write(const services::legacy_config::SkillState& s) { return skill_state_codec().write(s); }
};
template <> struct Codec<services::legacy_config::SkillStore> {
    static ReadResult<services::legacy_config::SkillStore> read(const Json& v) { return skill_store_codec().read(v); }
    static Json write(const services::legacy_config::SkillStore& s) { return skill_store_codec().write(s); }
};
} // namespace quvix::core::codec
