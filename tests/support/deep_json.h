#pragma once
// Deeply nested JSON texts of about a megabyte, the shape a hostile or broken file takes to
// overflow a reader that recurses once per level.

#include <string>
#include <utility>
#include <vector>

namespace quvix::test {

inline constexpr std::size_t kDeepBytes = 1 << 20;

// `[[[[...` and `{"a":{"a":...`, each either left open at the end of the text or closed
// properly (a closed one parses as far as a reader without a depth limit is willing to go,
// and then has to be walked, copied and freed). Named for test messages.
inline std::vector<std::pair<std::string, std::string>> deep_json_documents() {
    const std::size_t arrays = kDeepBytes / 2;
    const std::size_t objects = kDeepBytes / 6;
    std::string open_objects;
    open_objects.reserve(objects * 5 + 1);
    for (std::size_t i = 0; i < objects; ++i) open_objects += "{\"a\":";
    return {
        {"open arrays", std::string(kDeepBytes, '[')},
        {"closed arrays", std::string(arrays, '[') + std::string(arrays, ']')},
        {"open objects", open_objects + "1"},
        {"closed objects", open_objects + "1" + std::string(objects, '}')},
    };
}

// The same nesting as one member of an object that reads fine around it.
inline std::string deep_member_document() {
    const std::size_t arrays = kDeepBytes / 2;
    return "{\"language\":\"en\",\"x\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

} // namespace quvix::test
