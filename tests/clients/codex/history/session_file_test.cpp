#include "clients/codex/history/session_file.h"

#include <gtest/gtest.h>

#include "clients/shared/session_files.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::history {
namespace {

namespace fs = std::filesystem;

// The migration reads a compressed log through the shared session reader: the fixtures'
// compressor and that reader agree on long streams, empty logs and cut frames.
TEST(SessionFileZstd, RoundTripsBeyondOneOutputBufferAndRefusesACutFrame) {
    quvix::test::TempDir dir;
    const fs::path log = dir.path() / "rollout.jsonl.zst";
    // Several decoder output buffers' worth of text, not all alike, so the stream is long.
    std::string text;
    for (int i = 0; i < 60000; ++i) text += "{\"line\":" + std::to_string(i * 7919 % 100003) + "}\n";
    auto packed = zstd_compress_text(text, 3);
    ASSERT_TRUE(packed.has_value());

    quvix::test::write_text(log, *packed);
    auto back = shared::read_session_file_text(log);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, text);

    quvix::test::write_text(log, zstd_compress_text("", 3).value());
    EXPECT_EQ(shared::read_session_file_text(log).value_or("(failed)"), "");

    quvix::test::write_text(log, packed->substr(0, packed->size() / 2));
    EXPECT_FALSE(shared::read_session_file_text(log).has_value());
}

} // namespace
} // namespace quvix::clients::codex::history
