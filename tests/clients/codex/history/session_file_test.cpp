#include "clients/codex/history/session_file.h"

#include <gtest/gtest.h>

namespace quvix::clients::codex::history {
namespace {

TEST(SessionFileZstd, RoundTripsBeyondOneOutputBufferAndRefusesACutFrame) {
    // Several decoder output buffers' worth of text, not all alike, so the stream is long.
    std::string text;
    for (int i = 0; i < 60000; ++i) text += "{\"line\":" + std::to_string(i * 7919 % 100003) + "}\n";
    auto packed = zstd_compress_text(text, 3);
    ASSERT_TRUE(packed.has_value());

    auto back = zstd_decompress_bytes(*packed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, text);

    auto empty = zstd_decompress_bytes("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");

    auto cut = zstd_decompress_bytes(std::string_view(*packed).substr(0, packed->size() / 2));
    EXPECT_FALSE(cut.has_value());
}

} // namespace
} // namespace quvix::clients::codex::history
