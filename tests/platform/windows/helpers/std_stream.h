#pragma once
// Writing a stand-in program's output whole to one of its standard handles.

#include <string_view>

#include <windows.h>

namespace quvix::test_helpers {

inline void write_stream(DWORD stream, std::string_view bytes) {
    DWORD written = 0;
    while (!bytes.empty() &&
           ::WriteFile(::GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        bytes.remove_prefix(written);
}

} // namespace quvix::test_helpers
