/*
 * Walks protobuf wire bytes without a schema and appends the varint and 32-bit values it meets to
 * the caller's `out`. The loop reads a key, splits it into field number and wire type, then
 * records, skips or descends. Nested scans share `out` and pass the sequence number in and back,
 * so 32-bit fields stay numbered in the order met across levels.
 */
#include "core/codec/protobuf_fields.h"

#include <cstring>
#include <optional>

namespace quvix::core::codec {

namespace {

// Tested before descending: a scan at depth 3 still opens its fields, while one at depth 4 skips
// over theirs.
constexpr int kMaxNestedDepth = 3;

// A base-128 varint at `at`, at most ten bytes; none when it runs past the end or is longer.
std::optional<std::uint64_t> read_protobuf_varint(std::string_view bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (at >= bytes.size()) return std::nullopt;
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        // Low groups come first: AC 02 gives 44 + (2 << 7) = 300.
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

} // namespace

float ProtobufFixed32::as_float() const {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint64_t scan_protobuf_fields(std::string_view message, int depth, const ProtobufPath& parent,
                                   std::uint64_t sequence, ProtobufFields& out) {
    std::size_t at = 0;
    while (at < message.size()) {
        const std::size_t key_start = at;
        // Goes back to the byte after the key's start, not to where reading stopped, because the
        // bytes consumed may hold a real key.
        auto resync = [&] { at = key_start + 1; };
        auto key = read_protobuf_varint(message, at);
        if (!key || *key == 0) {
            resync();
            continue;
        }
        ProtobufPath path = parent;
        // Key 0x1D (29) splits into field 3 and wire type 5.
        path.push_back(*key >> 3);
        switch (*key & 7) {
        case 0: {
            auto value = read_protobuf_varint(message, at);
            if (!value) {
                resync();
                continue;
            }
            out.varints.push_back({std::move(path), *value});
            break;
        }
        case 1:
            if (message.size() - at < 8) return sequence;
            at += 8;
            break;
        case 5: {
            if (message.size() - at < 4) return sequence;
            std::uint32_t bits = 0;
            for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(message[at + i]);
            at += 4;
            out.fixed32s.push_back({std::move(path), bits, sequence++});
            break;
        }
        case 2: {
            auto length = read_protobuf_varint(message, at);
            if (!length || *length > message.size() - at) {
                resync();
                continue;
            }
            const std::string_view inner = message.substr(at, static_cast<std::size_t>(*length));
            at += static_cast<std::size_t>(*length);
            if (depth <= kMaxNestedDepth) sequence = scan_protobuf_fields(inner, depth + 1, path, sequence, out);
            break;
        }
        default:
            resync();
            break;
        }
    }
    return sequence;
}

} // namespace quvix::core::codec
