#pragma once
// The application handle that commands receive: the managed states registered at set-up,
// the event sink of the shell, and the two worker pools.

#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "app/events.h"
#include "app/task_pool.h"
#include "core/fatal.h"

namespace quvix::app {

// `type`'s qualified name, "quvix::" given as the library's "quvix_lib::".
std::string managed_state_type_name(const std::type_info& type);

// The type path a missing state's fatal-error text names. A state whose path the texts fix
// (the application state, the sign-in states) says it with `kManagedStateName`; for the
// others it is the type's own qualified name with the library's prefix.
template <class T> std::string managed_state_name() {
    if constexpr (requires { T::kManagedStateName; }) {
        return std::string(T::kManagedStateName);
    } else {
        return managed_state_type_name(typeid(T));
    }
}

class Application {
  public:
    // The thread counts are what each pool starts with; both grow on demand.
    Application(EventSink& events, std::size_t task_threads, std::size_t blocking_threads);
    ~Application();

    EventSink& events() { return m_events; }
    TaskPool& tasks() { return *m_tasks; }
    TaskPool& blocking() { return *m_blocking; }

    // Registers a managed state; registering a type twice keeps the first (as the shell does).
    template <class T> bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(m_states_mutex);
        return m_states.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    template <class T> T* try_state() {
        std::lock_guard lock(m_states_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        if (it == m_states.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>&>(it->second).get();
    }

    // Reading a state that was never registered is a programming error: it ends the
    // process naming the type.
    template <class T> T& state() {
        if (T* s = try_state<T>()) return *s;
        // Through the crash handler, so the crash log names the missing type.
        fatal_error(std::string("state not managed for field `state` on command. You must call `.manage()` before "
                                "using this command: ") +
                    managed_state_name<T>());
    }

  private:
    EventSink& m_events;
    std::mutex m_states_mutex;
    std::unordered_map<std::type_index, std::any> m_states;
    // Destroyed before the states so no job outlives what it uses.
    std::unique_ptr<TaskPool> m_blocking;
    std::unique_ptr<TaskPool> m_tasks;
};

} // namespace quvix::app
