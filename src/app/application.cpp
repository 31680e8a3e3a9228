#include "app/application.h"

namespace quvix::app {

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
