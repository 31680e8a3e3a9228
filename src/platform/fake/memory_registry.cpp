/*
 * Imitates a registry in memory: a map from a normalized key id to that key's list of named
 * values. MemoryRegistry::open checks denials, finds or creates the key and hands out a
 * MemoryRegistryKey, which stores only the id and looks the key up again on each call. All handles
 * therefore share the same values, under the registry's one mutex. Names compare without regard to
 * ASCII letter case.
 */
#include "platform/fake/memory_registry.h"

#include "core/text/ascii.h"

namespace quvix::platform {

// A handle that enforces the access it was opened with: Read refuses changes, SetValue refuses
// reading, and AllAccess passes both checks. It refers to the registry without owning it, so the
// registry must outlive it.
class MemoryRegistryKey final : public RegistryKey {
  public:
    MemoryRegistryKey(MemoryRegistry& registry, std::string id, RegistryAccess access)
        : m_registry(registry), m_id(std::move(id)), m_access(access) {}

    RegistryResult<RegistryValue> get_value(std::string_view name) override {
        if (m_access == RegistryAccess::SetValue) return std::unexpected(registry_access_denied_error());
        std::lock_guard lock(m_registry.m_mutex);
        auto& key = m_registry.m_keys[m_id];
        auto it = find(key, name);
        if (it == key.values.end()) return std::unexpected(registry_not_found_error());
        return it->second;
    }

    RegistryResult<void> set_value(std::string_view name, const RegistryValue& value) override {
        if (m_access == RegistryAccess::Read) return std::unexpected(registry_access_denied_error());
        std::lock_guard lock(m_registry.m_mutex);
        auto& key = m_registry.m_keys[m_id];
        auto it = find(key, name);
        if (it == key.values.end())
            key.values.emplace_back(std::string(name), value);
        else
            it->second = value; // the name keeps its first spelling, as in the registry
        return {};
    }

    RegistryResult<void> delete_value(std::string_view name) override {
        if (m_access == RegistryAccess::Read) return std::unexpected(registry_access_denied_error());
        std::lock_guard lock(m_registry.m_mutex);
        auto& key = m_registry.m_keys[m_id];
        auto it = find(key, name);
        if (it == key.values.end()) return std::unexpected(registry_not_found_error());
        key.values.erase(it);
        return {};
    }

    RegistryResult<std::vector<std::pair<std::string, RegistryValue>>> values() override {
        if (m_access == RegistryAccess::SetValue) return std::unexpected(registry_access_denied_error());
        std::lock_guard lock(m_registry.m_mutex);
        // Returns a copy made under the lock, in the order the values were first added.
        return m_registry.m_keys[m_id].values;
    }

  private:
    // Linear search by folded name. The caller must hold the registry's mutex, and must keep
    // holding it while using the iterator.
    static std::vector<std::pair<std::string, RegistryValue>>::iterator find(MemoryRegistry::Key& key,
                                                                             std::string_view name) {
        auto folded = MemoryRegistry::fold(name);
        for (auto it = key.values.begin(); it != key.values.end(); ++it)
            if (MemoryRegistry::fold(it->first) == folded) return it;
        return key.values.end();
    }

    MemoryRegistry& m_registry;
    std::string m_id;
    RegistryAccess m_access;
};

std::string MemoryRegistry::fold(std::string_view text) { return quvix::core::text::ascii_lower(text); }

// Builds the map's key: the hive's prefix, then each non-empty part folded and preceded by one
// backslash. For CurrentUser, "\Software\\App\" becomes "hkcu\software\app", and an empty path
// gives "hkcu" alone.
std::string MemoryRegistry::key_id(RegistryHive hive, std::string_view path) {
    // Leading, trailing and doubled separators do not make another key.
    std::string id = hive == RegistryHive::CurrentUser ? "hkcu" : "hklm";
    std::string part;
    auto flush = [&] {
        if (!part.empty()) id += "\\" + fold(part);
        part.clear();
    };
    for (char c : path) {
        if (c == '\\')
            flush();
        else
            part += c;
    }
    // The last part has no separator after it, so it must be flushed here or it would be lost.
    flush();
    return id;
}

RegistryResult<std::unique_ptr<RegistryKey>> MemoryRegistry::open(RegistryHive hive, std::string_view path,
                                                                  RegistryAccess access, bool create) {
    std::lock_guard lock(m_mutex);
    // Denials match the exact pair of hive and access: denying SetValue does not stop an AllAccess
    // open. They are checked only here, so handles opened earlier keep working.
    if (m_denied.contains({hive, access})) return std::unexpected(registry_access_denied_error());
    auto id = key_id(hive, path);
    if (!m_keys.contains(id)) {
        if (!create) return std::unexpected(registry_not_found_error());
        // Creating a key creates its missing parents too.
        auto pos = id.find('\\');
        // For "hkcu\software\app" this adds "hkcu" and then "hkcu\software"; the full id follows
        // after the loop. try_emplace leaves parents that already exist, and their values, as they
        // are.
        while (pos != std::string::npos) {
            m_keys.try_emplace(id.substr(0, pos));
            pos = id.find('\\', pos + 1);
        }
        m_keys.try_emplace(id);
    }
    return std::make_unique<MemoryRegistryKey>(*this, id, access);
}

void MemoryRegistry::deny(RegistryHive hive, RegistryAccess access) {
    std::lock_guard lock(m_mutex);
    m_denied.insert({hive, access});
}

void MemoryRegistry::add_key(RegistryHive hive, std::string_view path) {
    std::lock_guard lock(m_mutex);
    // Adds this one key without its parents and ignores denials; an existing key keeps its values.
    m_keys.try_emplace(key_id(hive, path));
}

void MemoryRegistry::put(RegistryHive hive, std::string_view path, std::string_view name, RegistryValue value) {
    // Takes no lock itself, since open and set_value each lock the mutex in turn. As it goes
    // through open, a denied AllAccess leaves the value unwritten, without a report.
    auto key = open(hive, path, RegistryAccess::AllAccess, true);
    if (key) (void)(*key)->set_value(name, value);
}

std::optional<RegistryValue> MemoryRegistry::peek(RegistryHive hive, std::string_view path,
                                                  std::string_view name) const {
    // Reads the map directly, so denials do not apply, and uses find so that looking never creates
    // a key.
    std::lock_guard lock(m_mutex);
    auto it = m_keys.find(key_id(hive, path));
    if (it == m_keys.end()) return std::nullopt;
    auto folded = fold(name);
    for (const auto& [n, v] : it->second.values)
        if (fold(n) == folded) return v;
    return std::nullopt;
}

bool MemoryRegistry::has_key(RegistryHive hive, std::string_view path) const {
    std::lock_guard lock(m_mutex);
    return m_keys.contains(key_id(hive, path));
}

} // namespace quvix::platform
