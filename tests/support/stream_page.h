#pragma once
// What the session page holds after each chunk of a streamed session, applied as the page
// applies them: a header replaces the header, a messages chunk replaces everything from its
// start on, and nothing may follow the last chunk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

namespace quvix::test {

struct StreamPage {
    std::vector<Json> chunks;
    std::vector<Json> messages;
    Json header;
    int headers = 0;
    int corrections = 0;
    std::size_t correction_start = 0;
    bool done = false;
    std::optional<std::string> error;
    std::uint64_t payload_bytes = 0;

    bool apply(const Json& chunk) {
        EXPECT_FALSE(done || error) << "chunk after the last";
        chunks.push_back(chunk);
        const std::string type = chunk["type"];
        if (type == "header") {
            header = chunk;
            ++headers;
        } else if (type == "messages") {
            const std::size_t start = chunk["start"];
            EXPECT_LE(start, messages.size()) << "gap before a chunk";
            if (start < messages.size() && corrections++ == 0) correction_start = start;
            messages.resize(std::min(start, messages.size()));
            for (const auto& m : chunk["messages"]) messages.push_back(m);
        } else if (type == "done") {
            done = true;
            payload_bytes = chunk["payloadBytes"];
        } else if (type == "error") {
            error = chunk["message"].get<std::string>();
        } else {
            ADD_FAILURE() << "unexpected chunk " << to_json_compact(chunk);
        }
        return true;
    }
};

} // namespace quvix::test
