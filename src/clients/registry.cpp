#include "clients/registry.h"

#include <array>
#include <atomic>

namespace quvix::clients {

namespace {

// Indexed by AppType: the registry test holds every entry to its own app.
std::array<const ClientModule*, kAppTypeCount>& registry_table() {
    static std::array<const ClientModule*, kAppTypeCount> table = built_in_client_modules();
    return table;
}

std::vector<const ClientModule*>& registry_list() {
    static std::vector<const ClientModule*> all(registry_table().begin(), registry_table().end());
    return all;
}

std::atomic<std::uint64_t> g_registry_generation{0};

void put_registry_entry(AppType app, const ClientModule* module) {
    const auto index = static_cast<std::size_t>(app);
    registry_table().at(index) = module;
    registry_list().at(index) = module;
    ++g_registry_generation;
}

} // namespace

const ClientModule& client_module(AppType app) { return *registry_table().at(static_cast<std::size_t>(app)); }

const std::vector<const ClientModule*>& all_client_modules() { return registry_list(); }

std::vector<const ClientModule*> clients_where(const std::function<bool(const ClientModule&)>& holds) {
    std::vector<const ClientModule*> out;
    for (const ClientModule* module : all_client_modules())
        if (holds(*module)) out.push_back(module);
    return out;
}

std::vector<AppType> apps_of(const std::vector<const ClientModule*>& modules) {
    std::vector<AppType> out;
    out.reserve(modules.size());
    for (const ClientModule* module : modules) out.push_back(module->app());
    return out;
}

std::uint64_t client_registry_generation() { return g_registry_generation.load(); }

ScopedClientModule::ScopedClientModule(const ClientModule& module)
    : m_app(module.app()), m_previous(&client_module(module.app())) {
    put_registry_entry(m_app, &module);
}

ScopedClientModule::~ScopedClientModule() { put_registry_entry(m_app, m_previous); }

} // namespace quvix::clients
