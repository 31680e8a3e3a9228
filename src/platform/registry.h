#pragma once
// The Windows registry, as the few operations the application needs: open a key of the
// current user's or the machine's hive, read, write, delete and list its values.
//
// On Windows `system_registry()` is the real registry. Linux has no registry; there it is
// an in-memory stand-in that starts empty, so the logic written against the registry
// (launch at log-in, environment variables) runs and can be tested with the Windows cases.
// Errors carry the system's error code and text (2: not found, 5: access denied), because
// the messages built on them show that text.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace quvix::platform {

enum class RegistryHive : std::uint8_t { CurrentUser, LocalMachine };

// The access a key is opened with: read (KEY_READ), set values only (KEY_SET_VALUE), or
// everything (KEY_ALL_ACCESS, which needs administrator rights on the machine hive).
enum class RegistryAccess : std::uint8_t { Read, SetValue, AllAccess };

// The registry's value types, with their Windows numbers.
enum class RegistryValueType : std::uint32_t {
    None = 0,
    String = 1,       // REG_SZ
    ExpandString = 2, // REG_EXPAND_SZ
    Binary = 3,       // REG_BINARY
    Dword = 4,        // REG_DWORD
    MultiString = 7,  // REG_MULTI_SZ
    Qword = 11,       // REG_QWORD
};

bool is_string_type(RegistryValueType type);

struct RegistryValue {
    RegistryValueType type = RegistryValueType::String;
    // String types: the text as UTF-8 (the strings of REG_MULTI_SZ joined by '\n');
    // every other type: the raw bytes.
    std::string data;

    static RegistryValue string(std::string text) { return {RegistryValueType::String, std::move(text)}; }
    static RegistryValue binary(std::string bytes) { return {RegistryValueType::Binary, std::move(bytes)}; }
    bool operator==(const RegistryValue&) const = default;
};

template <class T> using RegistryResult = std::expected<T, IoError>;

// An open key; closed when destroyed. Value names compare case-insensitively, as Windows
// compares them.
class RegistryKey {
  public:
    virtual ~RegistryKey() = default;
    // Error 2 when there is no value of that name.
    virtual RegistryResult<RegistryValue> get_value(std::string_view name) = 0;
    // Replaces any value of that name, whatever its type.
    virtual RegistryResult<void> set_value(std::string_view name, const RegistryValue& value) = 0;
    // Error 2 when there is no value of that name.
    virtual RegistryResult<void> delete_value(std::string_view name) = 0;
    // Every value of the key, in the registry's enumeration order.
    virtual RegistryResult<std::vector<std::pair<std::string, RegistryValue>>> values() = 0;
};

class Registry {
  public:
    virtual ~Registry() = default;
    // Opens the key at `path` (backslash-separated, below the hive). With `create` false a
    // missing key is error 2; with `create` true missing keys are created.
    virtual RegistryResult<std::unique_ptr<RegistryKey>> open(RegistryHive hive, std::string_view path,
                                                              RegistryAccess access, bool create) = 0;
};

// The registry of this machine (Linux: the process-wide stand-in), or the one a test has
// put in its place.
Registry& system_registry();
// Whether `system_registry()` is a registry other programs read: the real one of Windows, or
// the one a test put in place. Linux's stand-in is not: a change made there reaches no one,
// so actions that exist only for the registry's sake refuse instead of pretending.
bool system_registry_is_shared();

// The errors the registry reports, with the system's texts, for stand-ins and tests.
IoError registry_not_found_error();     // 2
IoError registry_access_denied_error(); // 5

namespace detail {
// The stand-in a test has put in place of the registry, if any: the guard of
// registry_testing.h sets it.
std::atomic<Registry*>& registry_override_slot();
} // namespace detail

} // namespace quvix::platform
