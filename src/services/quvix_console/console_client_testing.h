#pragma once
// What tests put in place of the console client's surroundings.

#include "services/quvix_console/console_client.h"

namespace quvix::services::quvix_console::testing {

// Puts hooks in place until the guard ends; also forgets every cool-down at both ends.
class ScopedQuvixConsoleHooks {
  public:
    explicit ScopedQuvixConsoleHooks(QuvixConsoleHooks hooks);
    ~ScopedQuvixConsoleHooks();
    ScopedQuvixConsoleHooks(const ScopedQuvixConsoleHooks&) = delete;
    ScopedQuvixConsoleHooks& operator=(const ScopedQuvixConsoleHooks&) = delete;

  private:
    QuvixConsoleHooks m_previous;
};

} // namespace quvix::services::quvix_console::testing
