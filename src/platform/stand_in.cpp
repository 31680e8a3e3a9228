#include "platform/stand_in.h"

#include <atomic>

namespace quvix::platform {
namespace {
std::atomic<MachineStandIn*> g_stand_in{nullptr};
} // namespace

void install_machine_stand_in(MachineStandIn* stand_in) { g_stand_in.store(stand_in); }
MachineStandIn* machine_stand_in() { return g_stand_in.load(std::memory_order_acquire); }

} // namespace quvix::platform
