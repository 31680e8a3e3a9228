#pragma once
// The protocol-buffer messages Antigravity stores in its per-conversation database: a step's
// reference to its generation, and three views of a generation (model id, model name,
// timing). Only the fields below are read; every other field of a blob is skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::clients::agy {

struct GenerationReference {
    std::optional<std::int64_t> index; // field 3, varint
};
struct StepMetadata {
    std::optional<GenerationReference> generation; // field 20
};

struct ResponseModelId {
    std::optional<std::string> model_id; // field 21
};
struct GenerationModelId {
    std::optional<ResponseModelId> response; // field 1
};

struct ResponseMetadata {
    std::optional<std::string> model; // field 19
};
struct GenerationMetadata {
    std::optional<ResponseMetadata> response; // field 1
};

struct DurationValue {
    std::optional<std::int64_t> seconds; // field 1
    std::optional<std::int32_t> nanos;   // field 2, the varint cut to 32 bits
};
struct ResponseTiming {
    std::optional<DurationValue> first_token; // field 11
    std::optional<DurationValue> streaming;   // field 12
};
struct GenerationTiming {
    std::optional<ResponseTiming> response; // field 1
};

// Each fails with a text naming the message and field path where decoding stopped: a wrong
// wire type on a known field, a truncated value, a string that is not UTF-8, or nesting
// deeper than 100 messages.
std::expected<StepMetadata, std::string> decode_step_metadata(std::string_view bytes);
std::expected<GenerationModelId, std::string> decode_generation_model_id(std::string_view bytes);
std::expected<GenerationMetadata, std::string> decode_generation_metadata(std::string_view bytes);
std::expected<GenerationTiming, std::string> decode_generation_timing(std::string_view bytes);

// Whole milliseconds of a duration (seconds x 1000 + nanos / 1,000,000); none on overflow.
std::optional<std::int64_t> duration_millis(const DurationValue& value);

} // namespace quvix::clients::agy
