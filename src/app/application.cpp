#include "app/application.h"

#include <cxxabi.h>

namespace quvix::app {

std::string managed_state_type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string_view name = status == 0 && demangled ? std::string_view(demangled.get()) : type.name();
    constexpr std::string_view kNamespace = "quvix::";
    if (name.starts_with(kNamespace)) name.remove_prefix(kNamespace.size());
    return "quvix_lib::" + std::string(name);
}

Application::Application(EventSink& events, std::size_t task_threads, std::size_t blocking_threads)
    : m_events(events),
      // The caps are generous: most jobs spend their time waiting on files, processes or
      // the network, and a queued job behind a full pool is a command that seems to hang.
      m_blocking(std::make_unique<TaskPool>("blocking", blocking_threads, 512)),
      m_tasks(std::make_unique<TaskPool>("tasks", task_threads, 256)) {}

Application::~Application() {
    // Tasks wait on blocking jobs: stop the task pool first.
    m_tasks.reset();
    m_blocking.reset();
}

} // namespace quvix::app
