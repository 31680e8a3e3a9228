#pragma once
// The places of the values of a JSON text, kept while a record is read from that text so
// that a reading error can say where it happened. Private to the codec.

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/codec/json.h"

namespace quvix::core::codec::detail {

// One value of the text: [start, end) are byte offsets; a list or object owns the
// entries [first, first + count) of SourceMap::entries, in the order they were written.
struct SourceNode {
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// One element of a list or entry of an object.
struct SourceEntry {
    std::size_t key_end = 0;  // objects: the offset just after the key's closing quote
    std::uint32_t node = 0;   // the value's SourceNode
    std::uint32_t slot = 0;   // the element's index, or the index of the key in the object
    std::int32_t shadow = -1; // >= 0: a value a later repeat of the key replaced (SourceMap::shadows)
};

class SourceMap {
  public:
    std::string_view text;
    std::vector<SourceNode> nodes;
    std::vector<SourceEntry> entries;
    // Values of keys written again later: the parsed object keeps the last value, but a
    // record reader must still see the first one (it reads it, then finds the repeat).
    std::vector<std::unique_ptr<Json>> shadows;
    // Filled once the value is complete, when node addresses no longer change.
    std::unordered_map<const Json*, std::uint32_t> node_of;
    // The entries in written order of each object that repeats a key.
    std::unordered_map<const Json*, std::vector<JsonEntry>> repeated;

    const SourceNode* find(const Json* value) const {
        auto it = node_of.find(value);
        return it == node_of.end() ? nullptr : &nodes[it->second];
    }
};

} // namespace quvix::core::codec::detail
