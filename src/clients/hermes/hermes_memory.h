#pragma once
// Hermes' two memory files (`MEMORY.md`, `USER.md` in the memories folder), the `memory`
// section of `config.yaml` that switches them and limits their length, and the
// `mcp_servers` section as stored specs (their shapes, and writing a server, belong to the MCP
// writer in mcp.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::hermes {

enum class MemoryKind { Memory, User };

struct HermesMemoryLimits {
    std::uint64_t memory = 2200;
    std::uint64_t user = 1375;
    bool memoryEnabled = true;
    bool userEnabled = true;
};
Json hermes_memory_limits_to_json(const HermesMemoryLimits& limits);
// The answer of a switch write: `backupPath` when a backup was made.
Json hermes_section_write_result_to_json(const std::optional<std::string>& backup_path);

// `memories` in the Hermes home directory.
std::filesystem::path get_hermes_memories_dir();
std::filesystem::path hermes_memory_file_path(MemoryKind kind);

// Empty text when the file does not exist.
Result<std::string> read_hermes_memory_file(MemoryKind kind);
// Atomic, creating the memories folder when missing.
Result<void> write_hermes_memory_file(MemoryKind kind, std::string_view text);
Result<HermesMemoryLimits> read_hermes_memory_limits();
// The backup of `config.yaml` the write made, or none.
Result<std::optional<std::string>> set_hermes_memory_flag(MemoryKind kind, bool enabled);

} // namespace quvix::clients::hermes

namespace quvix::core::codec {
template <> struct Codec<clients::hermes::MemoryKind> {
    // "memory" / "user", or an object whose only key is one of them with a null value.
    static ReadResult<clients::hermes::MemoryKind> read(const Json& v);
    static Json write(clients::hermes::MemoryKind kind);
};
} // namespace quvix::core::codec
