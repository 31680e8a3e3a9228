#include <gtest/gtest.h>

#include "platform/fake/memory_registry.h"

namespace quvix::platform {
namespace {

TEST(MemoryRegistry, KeysAndNamesIgnoreCaseAndKeepOrder) {
    MemoryRegistry reg;
    EXPECT_EQ(reg.open(RegistryHive::CurrentUser, "Environment", RegistryAccess::Read, false).error().code, 2);
    auto key = reg.open(RegistryHive::CurrentUser, "Environment", RegistryAccess::AllAccess, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set_value("B", RegistryValue::string("1")));
    ASSERT_TRUE((*key)->set_value("a", RegistryValue::string("2")));
    ASSERT_TRUE((*key)->set_value("b", RegistryValue::string("3"))); // same value as "B"
    auto again = reg.open(RegistryHive::CurrentUser, "\\ENVIRONMENT\\", RegistryAccess::Read, false);
    ASSERT_TRUE(again);
    auto values = (*again)->values();
    ASSERT_EQ(values->size(), 2u);
    EXPECT_EQ((*values)[0].first, "B");
    EXPECT_EQ((*values)[0].second.data, "3");
    EXPECT_EQ((*values)[1].first, "a");
    // The machine hive is another place.
    EXPECT_FALSE(reg.open(RegistryHive::LocalMachine, "Environment", RegistryAccess::Read, false));
}

TEST(MemoryRegistry, AccessIsEnforced) {
    MemoryRegistry reg;
    reg.deny(RegistryHive::LocalMachine, RegistryAccess::AllAccess);
    EXPECT_EQ(reg.open(RegistryHive::LocalMachine, "X", RegistryAccess::AllAccess, true).error().code, 5);
    auto read = reg.open(RegistryHive::CurrentUser, "X", RegistryAccess::Read, true);
    EXPECT_EQ((*read)->set_value("v", RegistryValue::string("x")).error().code, 5);
    auto write = reg.open(RegistryHive::CurrentUser, "X", RegistryAccess::SetValue, false);
    ASSERT_TRUE((*write)->set_value("v", RegistryValue::string("x")));
    EXPECT_EQ((*write)->get_value("v").error().code, 5);
    EXPECT_EQ((*write)->delete_value("missing").error().code, 2);
    EXPECT_EQ(registry_not_found_error().text(), "The system cannot find the file specified. (os error 2)");
}

} // namespace
} // namespace quvix::platform
