// The registry contract, held by the in-memory registry and by the registry of the running
// OS (the real one on Windows, the process's stand-in on Linux).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/fake/memory_registry.h"
#include "platform/os_support.h"
#include "platform/registry.h"

namespace quvix::platform {
namespace {

// Runs the same tests against two Registry implementations, picked by the test parameter: the
// in-memory one for "memory", otherwise whatever system_registry() returns. SetUp chooses the
// implementation and a random key path, the open helper hands out key handles on that path, and
// TearDown removes the parent key. The tests expect error code 2 for a key or value that does not
// exist and 5 for an operation the handle was not opened for.
class RegistryContract : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // The random suffix gives each test a path of its own, so the check for a key that does
        // not exist yet is not upset by keys left in the system registry.
        m_path = "Software\\QuvixHub Tests\\" + std::to_string(std::random_device{}());
        registry = GetParam() == "memory" ? static_cast<Registry*>(&m_memory) : &system_registry();
    }
    void TearDown() override { test_os::remove_current_user_key("Software\\QuvixHub Tests"); }

    // A failed open is reported here and comes back as null, so callers check the pointer before
    // using it. The path is fixed per test, so repeated calls reach the same key through new
    // handles.
    std::unique_ptr<RegistryKey> open(RegistryAccess access, bool create = false) {
        auto key = registry->open(RegistryHive::CurrentUser, m_path, access, create);
        EXPECT_TRUE(key) << key.error().text();
        return key ? std::move(*key) : nullptr;
    }

    Registry* registry = nullptr;
    std::string m_path;

  private:
    MemoryRegistry m_memory;
};

using RegistryRows = std::vector<std::pair<std::string, RegistryValue>>;

// Lets two lists be compared whatever order values() returns. Sorting by name alone is enough
// because the names in the test rows are distinct.
RegistryRows registry_sorted(RegistryRows rows) {
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return rows;
}

TEST_P(RegistryContract, ValuesOfEveryTypeComeBackAsWritten) {
    // Must run before the key is created below: opening with create set to false has to fail, not
    // make the key.
    EXPECT_EQ(registry->open(RegistryHive::CurrentUser, m_path, RegistryAccess::Read, false).error().code, 2);
    // Multi-strings are held as one text with a newline between items, so "one\n\nthree" checks
    // that an empty middle item survives. Binary and number rows give their length, since a string
    // built from "\x00\x01\xFF\x00" without the 4 would stop at the first zero byte and be empty.
    const RegistryRows rows = {
        {"plain", RegistryValue::string("C:\\Program Files\\Quvix\\quvix.exe --flag")},
        {"empty", RegistryValue::string("")},
        {"unicode 中文", RegistryValue::string("中文 ünï € \xF0\x9F\x98\x80")},
        {"expand", {RegistryValueType::ExpandString, "%USERPROFILE%\\bin"}},
        {"multi", {RegistryValueType::MultiString, "one\ntwo words\nthree"}},
        {"multi gap", {RegistryValueType::MultiString, "one\n\nthree"}},
        {"binary", RegistryValue::binary(std::string("\x00\x01\xFF\x00", 4))},
        {"binary empty", RegistryValue::binary("")},
        {"dword", {RegistryValueType::Dword, std::string("\x2A\x00\x00\x80", 4)}},
        {"qword", {RegistryValueType::Qword, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)}},
    };
    {
        auto key = open(RegistryAccess::AllAccess, true);
        ASSERT_TRUE(key);
        for (const auto& [name, value] : rows) ASSERT_TRUE(key->set_value(name, value)) << name;
    }
    // Through a new handle: the values were stored, not kept in the key object.
    auto key = open(RegistryAccess::Read);
    ASSERT_TRUE(key);
    for (const auto& [name, value] : rows) {
        auto got = key->get_value(name);
        ASSERT_TRUE(got) << name << ": " << got.error().text();
        EXPECT_EQ(*got, value) << name;
    }
    auto all = key->values();
    ASSERT_TRUE(all);
    EXPECT_EQ(registry_sorted(*all), registry_sorted(rows));
}

TEST_P(RegistryContract, NamesIgnoreCaseAndDeletingIsChecked) {
    auto key = open(RegistryAccess::AllAccess, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value("Quvix", RegistryValue::string("1")));
    // The other spelling overwrites the first value instead of adding one, so a third spelling
    // reads "2" and the count stays 1.
    ASSERT_TRUE(key->set_value("QUVIX", RegistryValue::string("2")));
    EXPECT_EQ(key->get_value("quvix")->data, "2");
    EXPECT_EQ(key->values()->size(), 1u);
    // A value may change its type.
    ASSERT_TRUE(key->set_value("quvix", RegistryValue::binary("\x01")));
    EXPECT_EQ(key->get_value("Quvix")->type, RegistryValueType::Binary);

    ASSERT_TRUE(key->delete_value("qUVIX"));
    EXPECT_EQ(key->get_value("Quvix").error().code, 2);
    // Deleting what is already gone is an error, not a silent success.
    EXPECT_EQ(key->delete_value("Quvix").error().code, 2);
    EXPECT_TRUE(key->values()->empty());
}

TEST_P(RegistryContract, AKeyDoesOnlyWhatItWasOpenedFor) {
    // This handle is dropped at once; the call is here to create the key, because the later opens
    // do not.
    ASSERT_TRUE(open(RegistryAccess::AllAccess, true));
    auto reading = open(RegistryAccess::Read);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->set_value("v", RegistryValue::string("x")).error().code, 5);
    auto writing = open(RegistryAccess::SetValue);
    ASSERT_TRUE(writing);
    ASSERT_TRUE(writing->set_value("v", RegistryValue::string("x")));
    // Write access does not include reading, even of a value this handle just wrote, so the result
    // is confirmed through a separate Read handle.
    EXPECT_EQ(writing->get_value("v").error().code, 5);
    EXPECT_EQ(open(RegistryAccess::Read)->get_value("v")->data, "x");
}

INSTANTIATE_TEST_SUITE_P(Registries, RegistryContract, ::testing::Values("memory", "system"));

} // namespace
} // namespace quvix::platform
