#pragma once
// The body of a read-modify-write under one client document's process-wide lock. A holder
// that fails by throwing may leave the document half-changed in memory and its file or row out
// of step, so the lock is marked broken (every later holder is refused until restart) and the
// exception comes back to the caller as an error value: nothing thrown leaves the rewrite.

#include <exception>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace quvix::clients::shared {

template <class Work, class MarkBroken>
auto run_guarded_rewrite(Work&& work, MarkBroken&& mark_broken) -> std::invoke_result_t<Work&> {
    try {
        return work();
    } catch (const std::exception& e) {
        mark_broken();
        return AppError::message(e.what());
    } catch (...) {
        mark_broken();
        return AppError::message("unknown failure inside a configuration rewrite");
    }
}

} // namespace quvix::clients::shared
