#include "platform/private_file.h"

#include <algorithm>

#include "platform/windows/win_text.h"

namespace quvix::platform {

// Files under the user's profile inherit an ACL that only the user (and administrators)
// can read; CREATE_NEW refuses an existing file.
std::expected<void, IoError> write_new_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(win::last_os_error());
    auto fail = [&]() -> std::expected<void, IoError> {
        IoError err = win::last_os_error();
        file.reset();
        ::DeleteFileW(path.c_str());
        return std::unexpected(err);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) return fail();
        done += written;
    }
    if (!::FlushFileBuffers(file.get())) return fail();
    return {};
}

} // namespace quvix::platform
