/*
 * Turns JSON text into a Json value through simdjson, and hands the same text to parse_json
 * whenever that route yields nothing. parse_session_json first obtains a share of the value
 * budget, parse_with then pads and parses the bytes, and copy_element and copy_object rebuild the
 * tree recursively. A Copied::Differs from any level climbs straight up and discards the partly
 * built value, so results of the two readers are never mixed.
 */
#include "clients/shared/session_json.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <simdjson.h>

#include "clients/shared/session_budget.h"

namespace quvix::clients::shared {

namespace {

// Our reader refuses a 128th level of lists and objects.
constexpr int kSessionJsonMaxDepth = 127;
// Lines above this get a parser of their own, so a thread does not keep its buffers.
constexpr std::size_t kSessionJsonKeptCapacity = 8U << 20;

// Differs is no verdict on the text: the copy was given up, and parse_json has to read the text
// again.
enum class Copied { Ok, Differs };

Copied copy_element(simdjson::dom::element element, Json& out, int depth);

// copy_element has already counted this object in depth, so the fields get the same number
// unchanged.
Copied copy_object(simdjson::dom::object object, Json& out, int depth) {
    out = Json::object();
    // Writes go to the sequence of pairs beneath the ordered object, which appends without looking
    // for the key. Keeping keys unique is therefore up to the slot search below.
    auto& slots = static_cast<Json::object_t::Container&>(*out.get_ptr<Json::object_t*>());
    std::unordered_map<std::string, std::size_t> index; // built for large objects only
    for (auto field : object) {
        Json value;
        if (copy_element(field.value, value, depth) != Copied::Ok) return Copied::Differs;
        const std::string_view key = field.key;
        // A repeated key keeps its first place and takes the last value.
        std::size_t slot = slots.size();
        // Built once, when 16 distinct keys are stored and another field arrives. It then holds at
        // least 16 entries, so an empty index means "not built yet".
        if (slots.size() >= 16 && index.empty())
            for (std::size_t k = 0; k < slots.size(); ++k) index.emplace(slots[k].first, k);
        if (!index.empty()) {
            if (auto it = index.find(std::string(key)); it != index.end()) slot = it->second;
        } else {
            for (std::size_t k = 0; k < slots.size(); ++k)
                if (slots[k].first == key) {
                    slot = k;
                    break;
                }
        }
        // A slot equal to the size means the key was not found. With {"a":1,"b":2,"a":3} the third
        // field finds slot 0, which leaves a=3, b=2.
        if (slot == slots.size()) {
            // Without this, a later repeat of the key would be appended as a second entry.
            if (!index.empty()) index.emplace(std::string(key), slot);
            slots.emplace_back(std::string(key), std::move(value));
        } else {
            slots[slot].second = std::move(value);
        }
    }
    return Copied::Ok;
}

// The depth is the number of lists and objects around the element: the 127th nested container sees
// 126 and is copied, the 128th sees 127 and is refused. The value_unsafe calls rely on the type
// just switched on.
Copied copy_element(simdjson::dom::element element, Json& out, int depth) {
    switch (element.type()) {
    case simdjson::dom::element_type::ARRAY: {
        if (depth >= kSessionJsonMaxDepth) return Copied::Differs;
        out = Json::array();
        auto& items = *out.get_ptr<Json::array_t*>();
        const auto array = element.get_array().value_unsafe();
        // Only a hint: simdjson caps the count it reports for very long arrays, and emplace_back
        // grows past it.
        items.reserve(array.size());
        for (auto item : array)
            if (copy_element(item, items.emplace_back(), depth + 1) != Copied::Ok) return Copied::Differs;
        return Copied::Ok;
    }
    case simdjson::dom::element_type::OBJECT:
        if (depth >= kSessionJsonMaxDepth) return Copied::Differs;
        return copy_object(element.get_object().value_unsafe(), out, depth + 1);
    case simdjson::dom::element_type::INT64: {
        // Our reader keeps a non-negative integer unsigned ("-0" included).
        const std::int64_t v = element.get_int64().value_unsafe();
        if (v >= 0)
            out = static_cast<std::uint64_t>(v);
        else
            out = v;
        return Copied::Ok;
    }
    case simdjson::dom::element_type::UINT64:
        out = element.get_uint64().value_unsafe();
        return Copied::Ok;
    case simdjson::dom::element_type::DOUBLE: {
        const double v = element.get_double().value_unsafe();
        // Subnormal and infinite results are where two correct readers may still part.
        const int kind = std::fpclassify(v);
        // Zero and normal numbers pass: 0.0 and 1.5 are kept, while 1e-310 is subnormal and sends
        // the whole text to parse_json.
        if (kind == FP_SUBNORMAL || kind == FP_INFINITE || kind == FP_NAN) return Copied::Differs;
        out = v;
        return Copied::Ok;
    }
    case simdjson::dom::element_type::STRING:
        out = std::string(element.get_string().value_unsafe());
        return Copied::Ok;
    case simdjson::dom::element_type::BOOL:
        out = element.get_bool().value_unsafe();
        return Copied::Ok;
    case simdjson::dom::element_type::NULL_VALUE:
        out = nullptr;
        return Copied::Ok;
    }
    return Copied::Differs;
}

// The parser owns the memory its elements point into, so a tree must be copied out before the same
// scratch parses again.
struct SessionJsonScratch {
    simdjson::dom::parser parser;
    std::vector<char> padded;
};

std::optional<Json> parse_with(SessionJsonScratch& scratch, std::string_view text) {
    // simdjson may read past the end of the text by up to this padding; the false passed to parse
    // says the room is already there, which spares a second copy.
    scratch.padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(scratch.padded.data(), text.data(), text.size());
    std::memset(scratch.padded.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    simdjson::dom::element root;
    if (scratch.parser.parse(scratch.padded.data(), text.size(), false).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    Json out;
    if (copy_element(root, out, 0) != Copied::Ok) return std::nullopt;
    return out;
}

} // namespace

std::optional<Json> parse_session_json(std::string_view text) {
    // The padded copy and simdjson's tape come on top of the value being built.
    auto share = admit_session_value(text, 2 * text.size());
    if (!share) return std::nullopt;
    std::optional<Json> fast;
    if (text.size() <= kSessionJsonKeptCapacity) {
        // One scratch per thread needs no lock, and its buffers are reused from text to text.
        thread_local SessionJsonScratch scratch;
        fast = parse_with(scratch, text);
    } else {
        auto scratch = std::make_unique<SessionJsonScratch>();
        fast = parse_with(*scratch, text);
    }
    if (fast) return fast;
    // Refused or possibly different: our own reader decides.
    auto parsed = parse_json(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

bool session_text_is_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

} // namespace quvix::clients::shared
