#pragma once
// The three results start-up leaves for the web interface: the start-up error that
// stopped the start, whether the legacy configuration was migrated, and the outcome of
// the legacy skills import. Each lives in its own process-wide slot.

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/codec/json.h"

namespace quvix::config {

struct InitErrorPayload {
    std::string path;
    std::string error;
    std::optional<std::string> kind;
    std::optional<std::uint32_t> db_version;
    std::optional<std::uint32_t> supported_version;
    bool operator==(const InitErrorPayload&) const = default;
};

struct SkillsMigrationResult {
    std::uint64_t count = 0;
    std::optional<std::string> error;
    bool operator==(const SkillsMigrationResult&) const = default;
};

void set_init_error(InitErrorPayload payload);
std::optional<InitErrorPayload> get_init_error_payload();

void mark_config_migration_succeeded();
// Reading is a take: the flag is cleared.
bool take_config_migration_succeeded();

// A zero count leaves the slot as it was.
void record_skills_migration_count(std::uint64_t count);
void record_skills_migration_error(std::string message);
std::optional<SkillsMigrationResult> take_skills_migration_result();

namespace detail {
struct InitErrorSlot {
    std::shared_mutex lock;
    std::optional<InitErrorPayload> payload;
};
InitErrorSlot& init_error_slot();
} // namespace detail

} // namespace quvix::config

namespace quvix::core::codec {
template <> struct Codec<quvix::config::InitErrorPayload> {
    static Json write(const quvix::config::InitErrorPayload& p);
};
template <> struct Codec<quvix::config::SkillsMigrationResult> {
    static Json write(const quvix::config::SkillsMigrationResult& r);
};
} // namespace quvix::core::codec
