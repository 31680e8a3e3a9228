#include "clients/agy/conversation_records.h"

#include <limits>

#include "core/error.h"

namespace quvix::clients::agy {

namespace {

constexpr int kMaxNesting = 100;
using PbError = std::string;

struct PbReader {
    std::string_view bytes;
    std::size_t pos = 0;
    bool done() const { return pos >= bytes.size(); }
};

std::expected<std::uint64_t, PbError> pb_varint(PbReader& r) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (r.done()) return std::unexpected("truncated varint");
        const auto byte = static_cast<std::uint8_t>(r.bytes[r.pos++]);
        if (i == 9 && byte > 1) return std::unexpected("varint longer than 64 bits");
        value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return std::unexpected("varint longer than 64 bits");
}

std::expected<std::string_view, PbError> pb_length_delimited(PbReader& r) {
    auto length = pb_varint(r);
    if (!length) return std::unexpected(length.error());
    if (*length > r.bytes.size() - r.pos) return std::unexpected("truncated length-delimited field");
    const std::string_view out = r.bytes.substr(r.pos, static_cast<std::size_t>(*length));
    r.pos += static_cast<std::size_t>(*length);
    return out;
}

std::expected<void, PbError> pb_skip(PbReader& r, std::uint32_t field, std::uint32_t wire, int depth) {
    switch (wire) {
    case 0:
        if (auto v = pb_varint(r); !v) return std::unexpected(v.error());
        return {};
    case 1:
    case 5: {
        const std::size_t width = wire == 1 ? 8 : 4;
        if (r.bytes.size() - r.pos < width) return std::unexpected("truncated fixed-width field");
        r.pos += width;
        return {};
    }
    case 2:
        if (auto v = pb_length_delimited(r); !v) return std::unexpected(v.error());
        return {};
    case 3:
        // An old-style group: everything up to the end marker of the same field, nested
        // groups included, each level counted against the nesting limit.
        if (depth >= kMaxNesting) return std::unexpected("nesting deeper than 100 messages");
        for (;;) {
            if (r.done()) return std::unexpected("truncated group");
            auto key = pb_varint(r);
            if (!key) return std::unexpected(key.error());
            const auto inner_field = static_cast<std::uint32_t>(*key >> 3);
            const auto inner_wire = static_cast<std::uint32_t>(*key & 7);
            if (inner_wire == 4) {
                if (inner_field != field) return std::unexpected("unexpected end group tag");
                return {};
            }
            if (auto skipped = pb_skip(r, inner_field, inner_wire, depth + 1); !skipped) return skipped;
        }
    case 4:
        return std::unexpected("unexpected end group tag");
    default:
        return std::unexpected("unsupported wire type " + std::to_string(wire));
    }
}

// A field handler answers whether it knew the field; unknown fields are skipped here.
template <class Handler> std::expected<void, PbError> pb_walk(std::string_view bytes, int depth, Handler&& handle) {
    if (depth > kMaxNesting) return std::unexpected("nesting deeper than 100 messages");
    PbReader r{bytes};
    while (!r.done()) {
        auto key = pb_varint(r);
        if (!key) return std::unexpected(key.error());
        const auto field = static_cast<std::uint32_t>(*key >> 3);
        const auto wire = static_cast<std::uint32_t>(*key & 7);
        auto known = handle(field, wire, r);
        if (!known) return std::unexpected(known.error());
        if (!*known)
            if (auto skipped = pb_skip(r, field, wire, depth); !skipped) return skipped;
    }
    return {};
}

std::expected<void, PbError> pb_expect_wire(std::uint32_t wire, std::uint32_t wanted, const char* where) {
    if (wire != wanted)
        return std::unexpected(std::string(where) + ": invalid wire type " + std::to_string(wire) + ", expected " +
                               std::to_string(wanted));
    return {};
}

std::expected<bool, PbError> pb_int64(PbReader& r, std::uint32_t wire, const char* where,
                                      std::optional<std::int64_t>& out) {
    if (auto ok = pb_expect_wire(wire, 0, where); !ok) return std::unexpected(ok.error());
    auto v = pb_varint(r);
    if (!v) return std::unexpected(std::string(where) + ": " + v.error());
    out = static_cast<std::int64_t>(*v);
    return true;
}

std::expected<bool, PbError> pb_string(PbReader& r, std::uint32_t wire, const char* where,
                                       std::optional<std::string>& out) {
    if (auto ok = pb_expect_wire(wire, 2, where); !ok) return std::unexpected(ok.error());
    auto v = pb_length_delimited(r);
    if (!v) return std::unexpected(std::string(where) + ": " + v.error());
    if (!utf8_is_valid(*v)) return std::unexpected(std::string(where) + ": string is not valid UTF-8");
    out = std::string(*v);
    return true;
}

// An embedded message merged into the field's current value.
template <class Message, class Decode>
std::expected<bool, PbError> pb_embedded(PbReader& r, std::uint32_t wire, const char* where, int depth,
                                         std::optional<Message>& out, Decode&& decode) {
    if (auto ok = pb_expect_wire(wire, 2, where); !ok) return std::unexpected(ok.error());
    auto v = pb_length_delimited(r);
    if (!v) return std::unexpected(std::string(where) + ": " + v.error());
    if (!out) out.emplace();
    if (auto decoded = decode(*out, *v, depth + 1); !decoded)
        return std::unexpected(std::string(where) + "." + decoded.error());
    return true;
}

std::expected<void, PbError> decode_into(GenerationReference& m, std::string_view bytes, int depth) {
    return pb_walk(bytes, depth,
                   [&](std::uint32_t field, std::uint32_t wire, PbReader& r) -> std::expected<bool, PbError> {
                       if (field == 3) return pb_int64(r, wire, "GenerationReference.index", m.index);
                       return false;
                   });
}

std::expected<void, PbError> decode_into(StepMetadata& m, std::string_view bytes, int depth) {
    return pb_walk(
        bytes, depth, [&](std::uint32_t field, std::uint32_t wire, PbReader& r) -> std::expected<bool, PbError> {
            if (field == 20)
                return pb_embedded(r, wire, "StepMetadata.generation", depth, m.generation,
                                   [](auto& sub, std::string_view b, int d) { return decode_into(sub, b, d); });
            return false;
        });
}

std::expected<void, PbError> decode_into(ResponseModelId& m, std::string_view bytes, int depth) {
    return pb_walk(bytes, depth,
                   [&](std::uint32_t field, std::uint32_t wire, PbReader& r) -> std::expected<bool, PbError> {
                       if (field == 21) return pb_string(r, wire, "ResponseModelId.model_id", m.model_id);
                       return false;
                   });
}

std::expected<void, PbError> decode_into(ResponseMetadata& m, std::string_view bytes, int depth) {
    return pb_walk(bytes, depth,
                   [&](std::uint32_t field, std::uint32_t wire, PbReader& r) -> std::expected<bool, PbError> {
                       if (field == 19) return pb_string(r, wire, "ResponseMetadata.model", m.model);
                       return false;
                   });
}

std::expected<void, PbError> decode_into(DurationValue& m, std::string_view bytes, int depth) {
    return pb_walk(bytes, depth,
                   [&](std::uint32_t field, std::uint32_t wire, PbReader& r) -> std::expected<bool, PbError> {
                       if (field == 1) return pb_int64(r, wire, "DurationValue.seconds", m.seconds);
                       if (field == 2) {
                           std::optional<std::int64_t> wide;
                           auto read = pb_int64(r, wire, "DurationValue.nanos", wide);
                           if (read && wide) m.nanos = static_cast<std::int32_t>(static_cast<std::uint32_t>(*wide));
                           return read;
                       }
                       return false;
                   });
}

std::expected<void, PbError> decode_into(ResponseTiming& m, std::string_view bytes, int depth) {
    return pb_walk(bytes, depth,
                   [&](std::uint32_t field, std::uint32_t wire, PbReader& r) -> std::expected<bool, PbError> {
                       const auto sub = [](auto& s, std::string_view b, int d) { return decode_into(s, b, d); };
                       if (field == 11)
                           return pb_embedded(r, wire, "ResponseTiming.first_token", depth, m.first_token, sub);
                       if (field == 12)
                           return pb_embedded(r, wire, "ResponseTiming.streaming", depth, m.streaming, sub);
                       return false;
                   });
}

// The three generation views share field 1 and differ only in the response message.
template <class Outer> std::expected<Outer, std::string> decode_generation(std::string_view bytes, const char* where) {
    Outer out;
    auto decoded =
        pb_walk(bytes, 0, [&](std::uint32_t field, std::uint32_t wire, PbReader& r) -> std::expected<bool, PbError> {
            if (field == 1)
                return pb_embedded(r, wire, where, 0, out.response,
                                   [](auto& s, std::string_view b, int d) { return decode_into(s, b, d); });
            return false;
        });
    if (!decoded) return std::unexpected(decoded.error());
    return out;
}

} // namespace

std::expected<StepMetadata, std::string> decode_step_metadata(std::string_view bytes) {
    StepMetadata out;
    if (auto decoded = decode_into(out, bytes, 0); !decoded) return std::unexpected(decoded.error());
    return out;
}

std::expected<GenerationModelId, std::string> decode_generation_model_id(std::string_view bytes) {
    return decode_generation<GenerationModelId>(bytes, "GenerationModelId.response");
}

std::expected<GenerationMetadata, std::string> decode_generation_metadata(std::string_view bytes) {
    return decode_generation<GenerationMetadata>(bytes, "GenerationMetadata.response");
}

std::expected<GenerationTiming, std::string> decode_generation_timing(std::string_view bytes) {
    return decode_generation<GenerationTiming>(bytes, "GenerationTiming.response");
}

std::optional<std::int64_t> duration_millis(const DurationValue& value) {
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(value.seconds.value_or(0), std::int64_t{1000}, &ms)) return std::nullopt;
    if (__builtin_add_overflow(ms, std::int64_t{value.nanos.value_or(0) / 1'000'000}, &ms)) return std::nullopt;
    return ms;
}

} // namespace quvix::clients::agy
