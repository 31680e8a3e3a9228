#pragma once
// Result<T>: a value or an AppError. libstdc++ 12's std::expected is not [[nodiscard]],
// so we wrap it; TRY propagates an error to the caller (g++/clang statement expression).

#include <expected>
#include <utility>

#include "core/error.h"

namespace quvix {

template <class T> class [[nodiscard]] Result : public std::expected<T, AppError> {
  public:
    using std::expected<T, AppError>::expected;
    Result(AppError error) : std::expected<T, AppError>(std::unexpect, std::move(error)) {}
};

template <> class [[nodiscard]] Result<void> : public std::expected<void, AppError> {
  public:
    using std::expected<void, AppError>::expected;
    Result(AppError error) : std::expected<void, AppError>(std::unexpect, std::move(error)) {}
};

inline Result<void> ok() { return {}; }

} // namespace quvix

#define TRY(expr)                                                                                                      \
    ({                                                                                                                 \
        auto&& try_result_ = (expr);                                                                                   \
        if (!try_result_) [[unlikely]]                                                                                 \
            return std::unexpected(std::move(try_result_).error());                                                    \
        *std::move(try_result_);                                                                                       \
    })

// For Result<void>: propagate the error, discard the (absent) value.
#define TRY_VOID(expr)                                                                                                 \
    do {                                                                                                               \
        auto&& try_result_ = (expr);                                                                                   \
        if (!try_result_) [[unlikely]]                                                                                 \
            return std::unexpected(std::move(try_result_).error());                                                    \
    } while (0)

// For a reader whose failure is its raw message (std::expected<T, std::string>), quoted inside a
// bigger error by the caller: `convert(message)` makes the AppError that is propagated.
#define TRY_MAP(expr, convert)                                                                                         \
    ({                                                                                                                 \
        auto&& try_result_ = (expr);                                                                                   \
        if (!try_result_) [[unlikely]]                                                                                 \
            return std::unexpected(::quvix::AppError((convert)(std::move(try_result_).error())));                      \
        *std::move(try_result_);                                                                                       \
    })
