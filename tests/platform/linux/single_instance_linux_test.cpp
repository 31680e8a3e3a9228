#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

// Collects the launches a running instance was handed.
struct SingleInstanceInbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<SecondLaunch> launches;

    std::function<void(SecondLaunch)> sink() {
        return [this](SecondLaunch l) {
            std::lock_guard lock(mutex);
            launches.push_back(std::move(l));
            cv.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return launches.size() >= count; });
    }
};

TEST(SingleInstance, ALaterLaunchIsHandedToTheRunningOne) {
    quvix::test::TempDir root("quvix-si");
    // The second directory's socket path is longer than a socket address can hold.
    for (const auto& dir : {root.path() / "short", root.path() / std::string(120, 'd') / "data"}) {
        SCOPED_TRACE(dir.string());
        std::filesystem::create_directories(dir);
        SingleInstanceInbox inbox;
        auto first = claim_single_instance(dir, {{"quvixhub"}, "/"}, inbox.sink());
        ASSERT_TRUE(first) << first.error().display();
        ASSERT_TRUE(first->guard);
        EXPECT_FALSE(first->handed_over);
        EXPECT_TRUE(std::filesystem::is_socket(dir / "quvixhub.sock"));

        SecondLaunch second{{"quvixhub", "quvix://v1/import?resource=provider", "--headless"}, "/home/someone"};
        auto later = claim_single_instance(dir, second, nullptr);
        ASSERT_TRUE(later) << later.error().display();
        EXPECT_TRUE(later->handed_over);
        EXPECT_FALSE(later->guard);
        ASSERT_TRUE(inbox.wait_for(1));
        EXPECT_EQ(inbox.launches[0].args, second.args);
        EXPECT_EQ(inbox.launches[0].cwd, second.cwd);

        // Once the running one ends, the next launch runs itself, even with the old socket file
        // of a process that died left behind.
        first->guard.reset();
        EXPECT_FALSE(std::filesystem::exists(dir / "quvixhub.sock"));
        std::ofstream(dir / "quvixhub.sock") << "left over";
        auto next = claim_single_instance(dir, {{"quvixhub"}, "/"}, nullptr);
        ASSERT_TRUE(next) << next.error().display();
        EXPECT_TRUE(next->guard);
    }
}

TEST(SingleInstance, AMalformedMessageIsDroppedAndTheNextLaunchStillArrives) {
    quvix::test::TempDir dir("quvix-si");
    SingleInstanceInbox inbox;
    auto first = claim_single_instance(dir.path(), {{"quvixhub"}, "/"}, inbox.sink());
    ASSERT_TRUE(first && first->guard);

    auto send_raw = [&](const std::string& bytes) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (dir.path() / "quvixhub.sock").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        (void)!::write(fd, bytes.data(), bytes.size());
        char ack = 0;
        EXPECT_LE(::read(fd, &ack, 1), 0) << "a bad message must not be acknowledged";
        ::close(fd);
    };
    send_raw(std::string("\xff\xff\xff\x7f", 4));                              // a length far over the cap
    send_raw(std::string("\x05\x00\x00\x00", 4) + "[1,2]");                    // not an object
    send_raw(std::string("\x15\x00\x00\x00", 4) + R"({"args":[1],"cwd":""})"); // args not texts

    auto later = claim_single_instance(dir.path(), {{"quvixhub", "x"}, "/"}, nullptr);
    ASSERT_TRUE(later && later->handed_over);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.launches.size(), 1u);
    EXPECT_EQ(inbox.launches[0].args, (std::vector<std::string>{"quvixhub", "x"}));
}

TEST(SingleInstance, IdleConnectionsDoNotKeepOutALaterLaunch) {
    quvix::test::TempDir dir("quvix-si");
    SingleInstanceInbox inbox;
    auto first = claim_single_instance(dir.path(), {{"quvixhub"}, "/"}, inbox.sink());
    ASSERT_TRUE(first && first->guard);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir.path() / "quvixhub.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Connected and silent, or stopped half way through a length: they stay open while the
    // later launch comes.
    std::vector<int> idle;
    int refused = 0;
    for (int i = 0; i < 170 && refused < 2; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // A full queue makes connect wait: a listener that stops taking connections ends
        // the flood early (and the launch below then has to get through a full queue).
        timeval wait{0, 300'000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(fd);
            ++refused;
            continue;
        }
        if (i % 2) (void)!::write(fd, "\x05\x00", 2);
        idle.push_back(fd);
    }

    auto later = claim_single_instance(dir.path(), {{"quvixhub", "later"}, "/"}, nullptr);
    ASSERT_TRUE(later) << later.error().display();
    EXPECT_TRUE(later->handed_over);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.launches[0].args, (std::vector<std::string>{"quvixhub", "later"}));
    for (int fd : idle) ::close(fd);
}

} // namespace
} // namespace quvix::platform
