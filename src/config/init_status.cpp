/*
 * Keeps start-up's outcomes in three process-wide slots, each behind its own lock, so writing one
 * never waits for another. The start-up error is read by copy and stays in place, so it can be
 * asked for repeatedly. The migration flag and the skills result are handed out once: a take
 * empties the slot in the same locked step. The codecs at the end turn the error and the skills
 * result into JSON.
 */
#include "config/init_status.h"

#include <mutex>
#include <shared_mutex>

namespace quvix::config {

namespace {
std::shared_mutex g_migration_mutex;
bool g_migration_succeeded = false;

std::shared_mutex g_skills_mutex;
std::optional<SkillsMigrationResult> g_skills_result;
} // namespace

void set_init_error(InitErrorPayload payload) {
    std::unique_lock lock(detail::init_error_slot().lock);
    detail::init_error_slot().payload = std::move(payload);
}

std::optional<InitErrorPayload> get_init_error_payload() {
    // A shared lock lets several readers copy at once; the copy is made before the lock is
    // released, so a later set_init_error cannot change it.
    std::shared_lock lock(detail::init_error_slot().lock);
    return detail::init_error_slot().payload;
}

void mark_config_migration_succeeded() {
    std::unique_lock lock(g_migration_mutex);
    g_migration_succeeded = true;
}

bool take_config_migration_succeeded() {
    std::unique_lock lock(g_migration_mutex);
    // Reading and clearing need the exclusive lock together: of two simultaneous callers, just one
    // gets true.
    return std::exchange(g_migration_succeeded, false);
}

void record_skills_migration_count(std::uint64_t count) {
    if (count == 0) return;
    std::unique_lock lock(g_skills_mutex);
    // Replaces whatever was recorded before: an error followed by a count of 3 leaves {3, none},
    // while a following 0 would have kept the error.
    g_skills_result = SkillsMigrationResult{count, std::nullopt};
}

void record_skills_migration_error(std::string message) {
    std::unique_lock lock(g_skills_mutex);
    g_skills_result = SkillsMigrationResult{0, std::move(message)};
}

std::optional<SkillsMigrationResult> take_skills_migration_result() {
    std::unique_lock lock(g_skills_mutex);
    return std::exchange(g_skills_result, std::nullopt);
}

namespace detail {
InitErrorSlot& init_error_slot() {
    static InitErrorSlot slot;
    return slot;
}
} // namespace detail

} // namespace quvix::config

namespace quvix::core::codec {

Json Codec<quvix::config::InitErrorPayload>::write(const quvix::config::InitErrorPayload& p) {
    // Snake-case keys: the page reads them as the start-up sequence has always sent them.
    static const RecordCodec<quvix::config::InitErrorPayload> codec = [] {
        using R = quvix::config::InitErrorPayload;
        RecordCodec<R> c("InitErrorPayload");
        // What start-up did not learn is left out, never written as null.
        c.required("path", &R::path)
            .required("error", &R::error)
            .optional("kind", &R::kind, Omit::IfNone)
            .optional("db_version", &R::db_version, Omit::IfNone)
            .optional("supported_version", &R::supported_version, Omit::IfNone);
        return c;
    }();
    return codec.write(p);
}

Json Codec<quvix::config::SkillsMigrationResult>::write(const quvix::config::SkillsMigrationResult& r) {
    static const RecordCodec<quvix::config::SkillsMigrationResult> codec = [] {
        using R = quvix::config::SkillsMigrationResult;
        RecordCodec<R> c("SkillsMigrationResult");
        c.required("count", &R::count).optional("error", &R::error, Omit::IfNone);
        return c;
    }();
    return codec.write(r);
}

} // namespace quvix::core::codec
