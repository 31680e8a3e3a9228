// Revealing a path on a Linux desktop: the file manager's bus service selects the item; without
// it (no session bus, no such service) the folder is opened instead.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/opener.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

// A stand-in program that writes its arguments, one a line, to `<name>.args` and exits with
// `code`.
void write_recorder(const fs::path& bin, const std::string& name, int code) {
    const fs::path script = bin / name;
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (bin / (name + ".args")).string() << "'\nexit "
                          << code << "\n";
    fs::permissions(script, fs::perms::owner_all);
}

// No value means the program was never started, since the script creates the file whenever it
// runs. The tests use that to tell "not called" from "called with other arguments".
std::optional<std::string> recorded(const fs::path& bin, const std::string& name) {
    std::ifstream in(bin / (name + ".args"));
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A listening socket where the user's bus would be.
struct BusSocket {
    int fd = -1;
    explicit BusSocket(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Zeroing the address and copying at most one byte less than the field holds keeps the
        // path null-terminated.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    // Closing the descriptor doesn't remove the socket's entry from the file system. The test loop
    // deletes it before the next case.
    ~BusSocket() { ::close(fd); }
};

TEST(OpenerLinux, RevealSelectsTheItemThroughTheFileManagerServiceElseOpensItsFolder) {
    test::TempDir dir("quvix-reveal");
    const fs::path bin = dir.path() / "bin";
    const fs::path runtime = dir.path() / "run";
    const fs::path folder = dir.path() / "my notes";
    fs::create_directories(bin);
    fs::create_directories(runtime);
    fs::create_directories(folder);
    // The name holds characters that must be escaped in the URL: space becomes %20, comma %2C, #
    // %23 and % %25. The comma matters twice, as dbus-send separates array elements with it and a
    // bare one would split the URL in two.
    const fs::path file = folder / "a b,c#1%.md";
    std::ofstream(file) << "x";
    const std::string folder_url = "file://" + dir.path().string() + "/my%20notes";

    struct Case {
        const char* what;
        fs::path target;
        std::optional<std::string> bus;   // DBUS_SESSION_BUS_ADDRESS
        bool runtime_bus;                 // a socket at $XDG_RUNTIME_DIR/bus
        int service_exit;                 // what the bus call answers
        std::optional<std::string> shown; // the URL asked to be shown
        std::optional<std::string> opened;
    };
    // Both ways to find a bus are covered: the address variable and the socket in the runtime
    // folder. In the fourth case the service is asked and fails, so shown and opened are both set.
    // In the last there is no bus, so the exit code of 0 is never used and the folder opens
    // directly.
    const Case cases[] = {
        {"the service shows the file", file, "unix:path=/x", false, 0, folder_url + "/a%20b%2Cc%231%25.md",
         std::nullopt},
        {"the service shows a folder in its parent", folder, "unix:path=/x", false, 0, folder_url, std::nullopt},
        {"the user's bus socket", file, std::nullopt, true, 0, folder_url + "/a%20b%2Cc%231%25.md", std::nullopt},
        {"no service: the folder opens", file, "unix:path=/x", false, 1, folder_url + "/a%20b%2Cc%231%25.md",
         folder.string()},
        {"no bus: no call, the folder opens", file, std::nullopt, false, 0, std::nullopt, folder.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Files left from the previous case would look like calls made in this one. The error code
        // overload is used because these files may not exist, as in the first round.
        fs::remove(bin / "dbus-send.args", ec);
        fs::remove(bin / "xdg-open.args", ec);
        fs::remove(runtime / "bus", ec);
        write_recorder(bin, "dbus-send", c.service_exit);
        write_recorder(bin, "xdg-open", 0);
        test::ScopedEnv env;
        env.set("PATH", bin.string());
        env.set("XDG_RUNTIME_DIR", runtime.string());
        if (c.bus)
            env.set("DBUS_SESSION_BUS_ADDRESS", *c.bus);
        else
            env.unset("DBUS_SESSION_BUS_ADDRESS");
        // The optional lives for one round, so the socket is open during the reveal and closed
        // before the next case starts.
        std::optional<BusSocket> socket;
        if (c.runtime_bus) socket.emplace(runtime / "bus");

        // Revealing has to succeed in the fallback cases too; a failing service call isn't an
        // error for the caller.
        ASSERT_TRUE(detail::os_reveal_path(c.target)) << c.what;
        const auto call = recorded(bin, "dbus-send");
        if (c.shown) {
            ASSERT_TRUE(call);
            // Each argument takes one line, so this comparison fixes their number and order as
            // well as their text.
            EXPECT_EQ(*call, "--session\n--print-reply\n--reply-timeout=10000\n--dest=org.freedesktop.FileManager1\n"
                             "--type=method_call\n/org/freedesktop/FileManager1\n"
                             "org.freedesktop.FileManager1.ShowItems\narray:string:" +
                                 *c.shown + "\nstring:\n");
        } else {
            EXPECT_FALSE(call) << *call;
        }
        const auto opened = recorded(bin, "xdg-open");
        if (c.opened) {
            ASSERT_TRUE(opened);
            // The fallback gets the plain folder path, not a URL and not the file itself.
            EXPECT_EQ(*opened, *c.opened + "\n");
        } else {
            EXPECT_FALSE(opened) << *opened;
        }
    }
}

} // namespace
} // namespace quvix::platform
