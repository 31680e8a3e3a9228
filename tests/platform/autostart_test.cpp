#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/fake/memory_registry.h"

namespace quvix::platform {
namespace {

const AutostartEntry kEntry{"Quvix", "C:\\Program Files\\Quvix\\quvix.exe", {}};

class RunKeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reg.add_key(RegistryHive::CurrentUser, run_key::kRunKey);
        reg.add_key(RegistryHive::CurrentUser, run_key::kApprovedKey);
    }
    void approve(std::string bytes) {
        reg.put(RegistryHive::CurrentUser, run_key::kApprovedKey, "Quvix", RegistryValue::binary(std::move(bytes)));
    }
    bool enabled() {
        auto r = run_key::enabled(reg, kEntry);
        EXPECT_TRUE(r.has_value());
        return r.value_or(false);
    }
    MemoryRegistry reg;
};

TEST_F(RunKeyTest, EnableWritesQuotedCommandAndApproval) {
    ASSERT_TRUE(run_key::enable(reg, kEntry));
    auto run = reg.peek(RegistryHive::CurrentUser, run_key::kRunKey, "Quvix");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->type, RegistryValueType::String);
    // A path with blanks stays one quoted word; no arguments leave the trailing blank.
    EXPECT_EQ(run->data, "\"C:\\Program Files\\Quvix\\quvix.exe\" ");
    auto approved = reg.peek(RegistryHive::CurrentUser, run_key::kApprovedKey, "Quvix");
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->type, RegistryValueType::Binary);
    EXPECT_EQ(approved->data, std::string("\x02") + std::string(11, '\0'));
    EXPECT_TRUE(enabled());
    // Twice in a row: still one value of each kind.
    ASSERT_TRUE(run_key::enable(reg, kEntry));
    auto key = reg.open(RegistryHive::CurrentUser, run_key::kRunKey, RegistryAccess::Read, false);
    EXPECT_EQ((*key)->values()->size(), 1u);
}

TEST_F(RunKeyTest, EnableWithoutApprovalKeyWritesOnlyRun) {
    MemoryRegistry bare;
    bare.add_key(RegistryHive::CurrentUser, run_key::kRunKey);
    ASSERT_TRUE(run_key::enable(bare, kEntry));
    EXPECT_FALSE(bare.has_key(RegistryHive::CurrentUser, run_key::kApprovedKey));
    EXPECT_TRUE(*run_key::enabled(bare, kEntry));
}

TEST_F(RunKeyTest, StartupManagerOverride) {
    ASSERT_TRUE(run_key::enable(reg, kEntry));
    // Switched off in the startup manager: any of the last eight bytes non-zero.
    approve(std::string("\x03\0\0\0", 4) + std::string("\x01\0\0\0\0\0\0\0", 8));
    EXPECT_FALSE(enabled());
    // Fewer than eight bytes: undecided, the Run value alone counts.
    approve(std::string("\x03\x01\x01", 3));
    EXPECT_TRUE(enabled());
    // Enabling again rewrites the approval.
    approve(std::string(12, '\x01'));
    EXPECT_FALSE(enabled());
    ASSERT_TRUE(run_key::enable(reg, kEntry));
    EXPECT_TRUE(enabled());
}

TEST_F(RunKeyTest, RunValueOfOtherTypeReadsAbsent) {
    reg.put(RegistryHive::CurrentUser, run_key::kRunKey, "quvix",
            RegistryValue{RegistryValueType::Dword, std::string(4, '\1')});
    EXPECT_FALSE(enabled());
    reg.put(RegistryHive::CurrentUser, run_key::kRunKey, "Quvix", RegistryValue{RegistryValueType::ExpandString, "x"});
    EXPECT_TRUE(enabled());
}

TEST_F(RunKeyTest, DisableRemovesRunOnlyAndFailsWhenAbsent) {
    ASSERT_TRUE(run_key::enable(reg, kEntry));
    ASSERT_TRUE(run_key::disable(reg, kEntry));
    EXPECT_FALSE(reg.peek(RegistryHive::CurrentUser, run_key::kRunKey, "Quvix"));
    EXPECT_TRUE(reg.peek(RegistryHive::CurrentUser, run_key::kApprovedKey, "Quvix"));
    EXPECT_FALSE(enabled());
    auto again = run_key::disable(reg, kEntry);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, 2);
}

TEST_F(RunKeyTest, MissingRunKeyIsAnError) {
    MemoryRegistry empty;
    EXPECT_EQ(run_key::enable(empty, kEntry).error().code, 2);
    EXPECT_EQ(run_key::enabled(empty, kEntry).error().code, 2);
}

TEST(XdgAutostart, ExecQuotesAndEscapes) {
    AutostartEntry e{"Quvix", "/opt/My Apps/quvix", {}};
    EXPECT_EQ(xdg_autostart::exec_value(e), "\"/opt/My Apps/quvix\"");
    e.executable = "/opt/a\"b$c`d\\e%f";
    // Quoting escapes " $ ` \ with a backslash and doubles %; the value escapes backslashes again.
    EXPECT_EQ(xdg_autostart::exec_value(e), "\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\"");
}

TEST(XdgAutostart, SwitchedOffByDesktop) {
    AutostartEntry e{"Quvix", "/usr/bin/quvix", {}};
    auto text = xdg_autostart::desktop_file(e);
    EXPECT_TRUE(xdg_autostart::desktop_file_enabled(text));
    EXPECT_FALSE(xdg_autostart::desktop_file_enabled(text + "Hidden=true\n"));
    EXPECT_FALSE(xdg_autostart::desktop_file_enabled("[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n"));
    // Keys of other groups do not count.
    EXPECT_TRUE(xdg_autostart::desktop_file_enabled("[Desktop Entry]\nExec=x\n[Other]\nHidden=true\n"));
}

} // namespace
} // namespace quvix::platform
