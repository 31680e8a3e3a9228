/*
 * Drives the check for a running Tandro through its whole course: look for processes, ask the
 * user, end them, then look again until they are gone. The guard reaches the system only through
 * the callbacks of its environment, which a fake fills with scripted process lists, kill results
 * and answers. The tests then read back what was killed, asked and slept. No real process, dialog
 * or delay is involved.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/startup_guard/upstream_guard.h"

namespace quvix::shell::startup_guard {
namespace {

using Listing = std::vector<platform::ListedProcess>;

// A process table that the guard's kills and the passing of time change.
struct FakeSystem {
    std::vector<std::map<std::string, Listing>> rounds; // listing per stem, per look; the last repeats
    // Index of the current look into rounds; it moves on once the last stem has been listed, so
    // all stems of one look see the same round.
    std::size_t looks_done = 0;
    std::optional<std::string> list_error_at_look; // "stem" fails on the given look (by index)
    std::size_t failing_look = 0;
    // Holds successful kills only, in order; a kill that fails leaves no entry.
    std::vector<std::uint32_t> killed;
    std::optional<std::uint32_t> kill_fails_for;
    std::vector<platform::MessageDialog> dialogs;
    // The answer to every dialog, error dialogs included. It stays true in the failure tests, so a
    // start that stops there was stopped by the failure and not by the user.
    bool agree = true;
    int sleeps = 0;

    // The callbacks capture this object, so it has to outlive the environment it returns.
    UpstreamGuardEnv env() {
        UpstreamGuardEnv e;
        e.stems = {"tandro-switch", "tandroswitch"};
        e.own_pid = 1;
        e.list = [this](std::string_view stem) -> Result<Listing> {
            // A failing look returns before the counter moves, so every later listing fails too.
            if (list_error_at_look && looks_done == failing_look) return AppError::message(*list_error_at_look);
            // Past the end the last round is used again; rounds needs at least one entry, as the
            // subtraction would wrap around on an empty vector.
            const auto& round = rounds[std::min(looks_done, rounds.size() - 1)];
            auto it = round.find(std::string(stem));
            if (stem == "tandroswitch") ++looks_done; // the last stem ends one look
            return it == round.end() ? Listing{} : it->second;
        };
        e.kill = [this](const platform::ListedProcess& p) -> Result<void> {
            if (kill_fails_for == p.pid) return AppError::message("终止 " + p.name + " 失败: denied");
            killed.push_back(p.pid);
            return {};
        };
        e.sleep = [this](std::chrono::milliseconds ms) {
            EXPECT_EQ(ms.count(), 100);
            ++sleeps;
        };
        e.ask = [this](const platform::MessageDialog& d) {
            dialogs.push_back(d);
            return agree;
        };
        return e;
    }
};

// Of the listed processes, 1 is the guard's own pid and 41 has a foreign name, so both drop out.
// 40 matches despite its upper case, 43 by the last part of its path, and 42 appears under both
// stems but is kept once. Names keep their spelling and the order in which they were found.
TEST(UpstreamGuard, FindsEachUpstreamProcessOnceAndNeverItself) {
    FakeSystem sys;
    sys.rounds = {
        {{"tandro-switch",
          {{"tandro-switch.exe", 1}, {"Tandro-Switch.EXE", 40}, {"other.exe", 41}, {"tandro-switch.exe", 42}}},
         {"tandroswitch", {{"tandro-switch.exe", 42}, {"C:\\Apps\\TandroSwitch.exe", 43}}}}};
    auto found = find_upstream_processes(sys.env());
    ASSERT_TRUE(found);
    EXPECT_EQ(*found,
              (Listing{{"Tandro-Switch.EXE", 40}, {"tandro-switch.exe", 42}, {"C:\\Apps\\TandroSwitch.exe", 43}}));
    EXPECT_EQ(describe_upstream_processes(*found),
              "Tandro-Switch.EXE (PID 40), tandro-switch.exe (PID 42), C:\\Apps\\TandroSwitch.exe (PID 43)");
}

// The guard's own image can match a stem, so without the pid check it would ask about ending
// itself.
TEST(UpstreamGuard, NoUpstreamProcessAsksNothing) {
    FakeSystem sys;
    sys.rounds = {{{"tandro-switch", {{"tandro-switch.exe", 1}}}}}; // only this process itself
    EXPECT_TRUE(ensure_upstream_not_running(sys.env()));
    EXPECT_TRUE(sys.dialogs.empty());
}

// A refusal is final: no kill, no further error dialog, and a false result that ends the start.
TEST(UpstreamGuard, RefusalEndsTheStartAndLeavesTandroRunning) {
    FakeSystem sys;
    sys.agree = false;
    sys.rounds = {{{"tandro-switch", {{"tandro-switch.exe", 40}}}}};
    auto env = sys.env();
    env.chinese = false;
    EXPECT_FALSE(ensure_upstream_not_running(env));
    EXPECT_TRUE(sys.killed.empty());
    ASSERT_EQ(sys.dialogs.size(), 1u);
    EXPECT_EQ(sys.dialogs[0].title, "Tandro is running");
    EXPECT_TRUE(sys.dialogs[0].text.starts_with("Tandro is running (tandro-switch.exe (PID 40)).\n\nQuvix and Tandro"));
    EXPECT_EQ(sys.dialogs[0].button_label, "Force terminate and continue");
    EXPECT_EQ(sys.dialogs[0].cancel_label, "Exit");

    auto zh = upstream_confirm_dialog(true, {{"tandro-switch.exe", 40}});
    EXPECT_EQ(zh.title, "检测到 Tandro 正在运行");
    EXPECT_TRUE(zh.text.starts_with("Tandro 正在运行（tandro-switch.exe (PID 40)）。\n\n"));
    EXPECT_EQ(zh.cancel_label, "退出");
}

// One kill is followed by a sleep before each new look, even the first. With three looks still
// seeing the process, rounds 0 to 3 list it and round 4 is empty, which takes four sleeps. After
// ten sleeps of 100 ms the guard gives up, without killing again.
TEST(UpstreamGuard, EndsTandroAndWaitsUntilItIsGone) {
    struct Case {
        const char* name;
        std::size_t looks_until_gone; // looks (after the first) that still see the process
        bool starts;
        int sleeps;
        const char* last_title; // the error dialog, when there is one
    };
    const Case cases[] = {
        {"gone at once", 0, true, 1, nullptr},
        {"gone on the fourth check (~350 ms)", 3, true, 4, nullptr},
        {"never gone", 100, false, 10, "Unable to verify that Tandro exited"},
    };
    for (const auto& c : cases) {
        FakeSystem sys;
        const std::map<std::string, Listing> running{{"tandro-switch", {{"tandro-switch.exe", 40}}}};
        // The extra entry is the look that finds the process before the question is asked.
        sys.rounds.assign(1 + c.looks_until_gone, running);
        sys.rounds.push_back({});
        EXPECT_EQ(ensure_upstream_not_running(sys.env()), c.starts) << c.name;
        EXPECT_EQ(sys.killed, std::vector<std::uint32_t>{40}) << c.name;
        EXPECT_EQ(sys.sleeps, c.sleeps) << c.name;
        // The first dialog is the question; a second one appears only when the wait fails.
        ASSERT_EQ(sys.dialogs.size(), c.last_title ? 2u : 1u) << c.name;
        if (c.last_title) {
            EXPECT_EQ(sys.dialogs[1].title, c.last_title);
            EXPECT_EQ(sys.dialogs[1].text, "Tandro is still running. Quvix will exit to avoid competing proxy "
                                           "control.\n\nThis application will now exit.");
        }
    }
}

TEST(UpstreamGuard, FailuresShowTheirErrorDialogAndStopTheStart) {
    { // The first kill fails: the second process is not touched.
        FakeSystem sys;
        sys.rounds = {{{"tandro-switch", {{"tandro-switch.exe", 40}, {"tandro-switch.exe", 41}}}}};
        // Only 40 is refused, so a kill of 41 would succeed and show up in the list below.
        sys.kill_fails_for = 40;
        EXPECT_FALSE(ensure_upstream_not_running(sys.env()));
        EXPECT_TRUE(sys.killed.empty());
        ASSERT_EQ(sys.dialogs.size(), 2u);
        EXPECT_EQ(sys.dialogs[1].title, "Unable to terminate Tandro");
        EXPECT_EQ(sys.dialogs[1].text, "终止 tandro-switch.exe 失败: denied\n\nThis application will now exit.");
        EXPECT_EQ(sys.dialogs[1].cancel_label, std::nullopt);
    }
    { // The list cannot be read at all.
        FakeSystem sys;
        sys.rounds = {{}};
        // The failing look defaults to 0, so the error comes before there is anything to ask about
        // and its dialog is the only one.
        sys.list_error_at_look = "access denied";
        EXPECT_FALSE(ensure_upstream_not_running(sys.env()));
        ASSERT_EQ(sys.dialogs.size(), 1u);
        EXPECT_EQ(sys.dialogs[0].title, "Unable to check whether Tandro is running");
    }
    { // ... or not after the kill.
        FakeSystem sys;
        sys.rounds = {{{"tandro-switch", {{"tandro-switch.exe", 40}}}}};
        sys.list_error_at_look = "access denied";
        // Look 0 succeeds, so the question and the kill go ahead; the next look fails. An
        // unreadable list does not count as proof that the process is gone.
        sys.failing_look = 1;
        EXPECT_FALSE(ensure_upstream_not_running(sys.env()));
        ASSERT_EQ(sys.dialogs.size(), 2u);
        EXPECT_EQ(sys.dialogs[1].title, "Unable to verify that Tandro terminated");
    }
}

} // namespace
} // namespace quvix::shell::startup_guard
