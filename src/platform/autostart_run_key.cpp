// The Run-key logic of launch at log-in. Portable on purpose: Windows runs it against the
// real registry, tests run it against an in-memory one.
#include "platform/autostart.h"

#include "core/text/unicode.h"

namespace quvix::platform {

std::expected<void, IoError> check_autostart_entry(const AutostartEntry& entry) {
    if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
        entry.name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        return std::unexpected(IoError::custom("the entry name is not a plain file name: " + entry.name));
    if (entry.executable.empty() || !core::text::path_from_text(entry.executable).is_absolute())
        return std::unexpected(IoError::custom("the program is not given by its full path: " + entry.executable));
    return {};
}

} // namespace quvix::platform

namespace quvix::platform::run_key {

std::string command_line(const AutostartEntry& entry) {
    std::string out = "\"" + entry.executable + "\" ";
    for (std::size_t i = 0; i < entry.args.size(); ++i) {
        if (i > 0) out += ' ';
        out += entry.args[i];
    }
    return out;
}

std::string approved_bytes() {
    std::string bytes(12, '\0');
    bytes[0] = '\x02';
    return bytes;
}

std::expected<void, IoError> enable(Registry& registry, const AutostartEntry& entry) {
    // The Run key exists on every Windows installation; it is opened, never created.
    auto run = registry.open(RegistryHive::CurrentUser, kRunKey, RegistryAccess::SetValue, false);
    if (!run) return std::unexpected(run.error());
    if (auto r = (*run)->set_value(entry.name, RegistryValue::string(command_line(entry))); !r)
        return std::unexpected(r.error());
    // Without the startup manager's list there is nothing that could hold the entry off.
    auto approved = registry.open(RegistryHive::CurrentUser, kApprovedKey, RegistryAccess::SetValue, false);
    if (!approved) return {};
    if (auto r = (*approved)->set_value(entry.name, RegistryValue::binary(approved_bytes())); !r)
        return std::unexpected(r.error());
    return {};
}

std::expected<void, IoError> disable(Registry& registry, const AutostartEntry& entry) {
    auto run = registry.open(RegistryHive::CurrentUser, kRunKey, RegistryAccess::SetValue, false);
    if (!run) return std::unexpected(run.error());
    // The startup-approval value stays; the next enable rewrites it.
    if (auto r = (*run)->delete_value(entry.name); !r) return std::unexpected(r.error());
    return {};
}

std::expected<bool, IoError> enabled(Registry& registry, const AutostartEntry& entry) {
    auto run = registry.open(RegistryHive::CurrentUser, kRunKey, RegistryAccess::Read, false);
    if (!run) return std::unexpected(run.error());
    auto value = (*run)->get_value(entry.name);
    bool present = value && is_string_type(value->type);
    if (!present) return false;

    // The startup manager's override: undecided unless a value of at least 8 bytes is there.
    auto approved = registry.open(RegistryHive::CurrentUser, kApprovedKey, RegistryAccess::Read, false);
    if (!approved) return true;
    auto data = (*approved)->get_value(entry.name);
    if (!data || data->data.size() < 8) return true;
    const std::string& bytes = data->data;
    for (std::size_t i = bytes.size() - 8; i < bytes.size(); ++i)
        if (bytes[i] != '\0') return false;
    return true;
}

} // namespace quvix::platform::run_key
