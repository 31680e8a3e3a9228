#pragma once
// The one module of every client app, in the declaration order of AppType, and the sets of
// clients the services derive from the modules' facets.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "clients/client.h"

namespace quvix::clients {

// The modules the program is built with, indexed by AppType (client_modules.cpp gathers them).
std::array<const ClientModule*, kAppTypeCount> built_in_client_modules();

const ClientModule& client_module(AppType app);
// Every module in declaration order.
const std::vector<const ClientModule*>& all_client_modules();

// Every module for which `holds` is true, in declaration order.
std::vector<const ClientModule*> clients_where(const std::function<bool(const ClientModule&)>& holds);
// Every module that hands out the facet `facet` (`clients_with(&ClientModule::mcp)`), in
// declaration order.
template <class Facet> std::vector<const ClientModule*> clients_with(const Facet* (ClientModule::*facet)() const) {
    return clients_where([facet](const ClientModule& module) { return (module.*facet)() != nullptr; });
}
// The apps of `modules`, in their order.
std::vector<AppType> apps_of(const std::vector<const ClientModule*>& modules);

// Counts the replacements of modules made so far, so that a list built from the registry
// can tell that it is stale.
std::uint64_t client_registry_generation();

// Puts `module` in the place of its app's module for as long as this object lives: a test
// gives a client other facets and sees every service follow. Made before the services run
// and undone after them; never used by the program itself.
class ScopedClientModule {
  public:
    explicit ScopedClientModule(const ClientModule& module);
    ~ScopedClientModule();
    ScopedClientModule(const ScopedClientModule&) = delete;
    ScopedClientModule& operator=(const ScopedClientModule&) = delete;

  private:
    AppType m_app;
    const ClientModule* m_previous;
};

} // namespace quvix::clients
