#include "clients/hermes/hermes_memory.h"

#include <system_error>

#include "clients/hermes/hermes_config.h"
#include "clients/hermes/paths.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/unicode.h"

namespace quvix::core::codec {

namespace {
const EnumCodec<clients::hermes::MemoryKind>& hermes_memory_kind_codec() {
    static const EnumCodec<clients::hermes::MemoryKind> codec(
        {{clients::hermes::MemoryKind::Memory, "memory", {}}, {clients::hermes::MemoryKind::User, "user", {}}});
    return codec;
}
} // namespace

ReadResult<clients::hermes::MemoryKind> Codec<clients::hermes::MemoryKind>::read(const Json& v) {
    return hermes_memory_kind_codec().read(v);
}

Json Codec<clients::hermes::MemoryKind>::write(clients::hermes::MemoryKind kind) {
    return kind == clients::hermes::MemoryKind::Memory ? "memory" : "user";
}

} // namespace quvix::core::codec

namespace quvix::clients::hermes {

namespace fs = std::filesystem;

namespace {

const char* hermes_memory_switch_key(MemoryKind kind) {
    return kind == MemoryKind::Memory ? "memory_enabled" : "user_profile_enabled";
}

// Only a YAML boolean switches a memory off; anything else counts as on.
bool hermes_memory_flag(const Json& section, const char* key) {
    auto found = section.find(key);
    return found == section.end() || !found->is_boolean() || found->get<bool>();
}

std::uint64_t hermes_memory_limit(const Json& section, const char* key, std::uint64_t fallback) {
    auto found = section.find(key);
    if (found == section.end()) return fallback;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
    return fallback;
}

Json hermes_memory_mapping(const Json& document, const char* key) {
    if (document.is_object())
        if (auto found = document.find(key); found != document.end() && found->is_object()) return *found;
    return Json::object();
}

} // namespace

Json hermes_memory_limits_to_json(const HermesMemoryLimits& limits) {
    static const core::codec::RecordCodec<HermesMemoryLimits> codec = [] {
        using R = HermesMemoryLimits;
        core::codec::RecordCodec<R> c("HermesMemoryLimits");
        c.required("memory", &R::memory)
            .required("user", &R::user)
            .required("memoryEnabled", &R::memoryEnabled)
            .required("userEnabled", &R::userEnabled);
        return c;
    }();
    return codec.write(limits);
}

Json hermes_section_write_result_to_json(const std::optional<std::string>& backup_path) {
    struct HermesSectionWriteResult {
        std::optional<std::string> backupPath;
    };
    static const core::codec::RecordCodec<HermesSectionWriteResult> codec = [] {
        core::codec::RecordCodec<HermesSectionWriteResult> c("HermesSectionWriteResult");
        c.optional("backupPath", &HermesSectionWriteResult::backupPath, core::codec::Omit::IfNone);
        return c;
    }();
    return codec.write({backup_path});
}

fs::path get_hermes_memories_dir() { return hermes::get_hermes_home_dir() / "memories"; }

fs::path hermes_memory_file_path(MemoryKind kind) {
    return get_hermes_memories_dir() / (kind == MemoryKind::Memory ? "MEMORY.md" : "USER.md");
}

Result<std::string> read_hermes_memory_file(MemoryKind kind) {
    const fs::path path = hermes_memory_file_path(kind);
    // Absent is what the read itself finds: a link left pointing nowhere holds no memory either.
    auto bytes = TRY(config::read_file_if_exists_bounded(path));
    if (!bytes) return std::string();
    if (!core::text::is_valid_utf8(*bytes))
        return app_error_io(config::path_to_text(path), IoError::custom("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

Result<void> write_hermes_memory_file(MemoryKind kind, std::string_view text) {
    return config::write_file_with_parent_dirs(hermes_memory_file_path(kind), text);
}

Result<HermesMemoryLimits> read_hermes_memory_limits() {
    Json document = TRY(load_hermes_config());
    const Json section = hermes_memory_mapping(document, "memory");
    HermesMemoryLimits limits;
    limits.memory = hermes_memory_limit(section, "memory_char_limit", 2200);
    limits.user = hermes_memory_limit(section, "user_char_limit", 1375);
    limits.memoryEnabled = hermes_memory_flag(section, "memory_enabled");
    limits.userEnabled = hermes_memory_flag(section, "user_profile_enabled");
    return limits;
}

Result<std::optional<std::string>> set_hermes_memory_flag(MemoryKind kind, bool enabled) {
    std::optional<std::string> backup;
    TRY_VOID(with_hermes_config_locked([&]() -> Result<void> {
        Json document = TRY(load_hermes_config());
        Json section = hermes_memory_mapping(document, "memory");
        section[hermes_memory_switch_key(kind)] = enabled;
        backup = TRY(write_hermes_config_section("memory", section));
        return ok();
    }));
    return backup;
}

} // namespace quvix::clients::hermes
