#include "app/application.h"

namespace quvix {

Application::Application(EventSink& events, std::size_t task_threads, std::size_t blocking_threads)
    : m_events(events),
      m_blocking(std::make_unique<TaskPool>("blocking", blocking_threads)),
      m_tasks(std::make_unique<TaskPool>("tasks", task_threads)) {}

Application::~Application() {
    // Tasks wait on blocking jobs: stop the task pool first.
    m_tasks.reset();
    m_blocking.reset();
}

} // namespace quvix
