#pragma once
// A value a test may put in place of the program's own (a shorter time limit, another
// client's identity), read under a lock on every use. The program only reads it and never
// sets it, so the setter is compiled into the tests alone; empty means "the program's own".

#include <mutex>
#include <optional>
#include <utility>

namespace quvix::core {

template <class T> class OverrideCell {
  public:
    std::optional<T> get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(std::optional<T> value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

  private:
    mutable std::mutex m_mutex;
    std::optional<T> m_value;
};

} // namespace quvix::core
