#pragma once
// A schema-less walk over a protobuf message: every varint and every 32-bit fixed field met,
// with the path of field numbers that leads to it, nested messages followed to a bounded
// depth. Damaged bytes never fail the walk; it resynchronises one byte further on, so a
// reply whose schema we do not carry can still be searched for the values it holds.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quvix::core::codec {

using ProtobufPath = std::vector<std::uint64_t>;

struct ProtobufVarint {
    ProtobufPath path;
    std::uint64_t value = 0;
};

struct ProtobufFixed32 {
    ProtobufPath path;
    std::uint32_t bits = 0; // the four little-endian bytes
    std::uint64_t sequence = 0;
    float as_float() const;
};

struct ProtobufFields {
    std::vector<ProtobufVarint> varints;
    std::vector<ProtobufFixed32> fixed32s;
};

// Scans `message` at `depth` (0 at the top) below `parent`; a length-delimited field is read
// as a nested message while `depth` is at most 3. `sequence` numbers the 32-bit fields met;
// the next number is returned.
std::uint64_t scan_protobuf_fields(std::string_view message, int depth, const ProtobufPath& parent,
                                   std::uint64_t sequence, ProtobufFields& out);

} // namespace quvix::core::codec
