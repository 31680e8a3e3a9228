#pragma once
// fmt's formatting loop for char buffers, vformat_to<char>, is compiled into the fmt library,
// but fmt 9's headers do not declare it extern, so every file that formats into a buffer
// (spdlog's loggers, format_to) instantiated it and everything it writes with (integers,
// floats, escapes) again: about a tenth of a library batch's build. The declaration below
// makes those files call the library's copy. The precompiled headers include this file.
#include <fmt/format.h>

#if FMT_VERSION >= 90000 && FMT_VERSION < 100000 && !defined(FMT_HEADER_ONLY)
FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                              basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>, locale_ref);
} // namespace detail
FMT_END_NAMESPACE
#endif
