// What the bounded reader meets only on Windows: devices and pipes answer CreateFileW too.
#include <gtest/gtest.h>

#include "platform/file_read.h"
#include "platform/windows/win_text.h"
#include "support/bounded_run.h"

namespace quvix::platform {
namespace {

TEST(BoundedReadWindows, RefusesDevicesAndPipes) {
    const std::wstring pipe_name = L"\\\\.\\pipe\\quvix-read-" + std::to_wstring(::GetCurrentProcessId());
    // One instance and no client: this end writes nothing, so a reader that opened the pipe and
    // waited for bytes would block on it. The handle keeps the pipe's name alive until the test
    // ends.
    win::Handle server(::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                          4096, 0, nullptr));
    ASSERT_TRUE(server);
    test::finishes_within(std::chrono::seconds(30), "reading a device or a pipe", [&] {
        for (const std::filesystem::path& p :
             {std::filesystem::path(L"\\\\.\\NUL"), std::filesystem::path(pipe_name)}) {
            // Neither path comes near the limit of 1048576 bytes, so the refusal has to come from
            // the kind of file, not from its size.
            auto r = read_regular_file(p, 1 << 20);
            ASSERT_FALSE(r) << p.string();
            EXPECT_EQ(r.error().kind, FileReadError::Kind::not_regular) << p.string();
        }
    });
}

} // namespace
} // namespace quvix::platform
