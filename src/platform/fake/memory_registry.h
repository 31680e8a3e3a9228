#pragma once
// An in-memory registry: keys and values as Windows keeps them (names compared without
// regard to ASCII case, values listed in the order they were first written). It serves as
// the registry of Linux and as the registry of tests, which can also make a hive refuse
// an access to play a user without administrator rights.

#include <map>
#include <mutex>
#include <set>

#include "platform/registry.h"

namespace quvix::platform {

class MemoryRegistry final : public Registry {
  public:
    RegistryResult<std::unique_ptr<RegistryKey>> open(RegistryHive hive, std::string_view path, RegistryAccess access,
                                                      bool create) override;

    // Opening any key of `hive` with `access` fails with error 5 from now on.
    void deny(RegistryHive hive, RegistryAccess access);

    // Direct set-up and inspection for tests (keys are created as needed).
    void put(RegistryHive hive, std::string_view path, std::string_view name, RegistryValue value);
    std::optional<RegistryValue> peek(RegistryHive hive, std::string_view path, std::string_view name) const;
    bool has_key(RegistryHive hive, std::string_view path) const;
    void add_key(RegistryHive hive, std::string_view path);

    struct Key {
        std::vector<std::pair<std::string, RegistryValue>> values;
    };

  private:
    friend class MemoryRegistryKey;
    static std::string fold(std::string_view text);
    static std::string key_id(RegistryHive hive, std::string_view path);

    mutable std::mutex m_mutex;
    std::map<std::string, Key> m_keys; // by folded hive + path
    std::set<std::pair<RegistryHive, RegistryAccess>> m_denied;
};

} // namespace quvix::platform
