// Stands in for where.exe (Wine's is a stub that prints nothing and exits 0) in the tool
// search's tests. It accepts exactly one argument, "$PATH:<name>", and prints, folder by folder
// of its own PATH, each "<folder>\<name>.exe" and "<folder>\<name>.cmd" that is a file, one
// per CRLF-ended line in UTF-8; exit 0 when it printed one, 1 when none, 64 for any other
// arguments.
#include <memory>
#include <string>
#include <string_view>

#include "platform/windows/win_text.h"
#include "std_stream.h"

#include <shellapi.h>

namespace {

using quvix::platform::win::from_wide_lossy;
using quvix::test_helpers::write_stream;

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

} // namespace

int main() {
    int count = 0;
    std::unique_ptr<wchar_t*, decltype(&::LocalFree)> argv(::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                           &::LocalFree);
    constexpr std::wstring_view kPrefix = L"$PATH:";
    if (!argv || count != 2 || !std::wstring_view(argv.get()[1]).starts_with(kPrefix)) {
        write_stream(STD_ERROR_HANDLE, "usage: where $PATH:<name>");
        return 64;
    }
    const std::wstring name(std::wstring_view(argv.get()[1]).substr(kPrefix.size()));
    std::wstring path(32767, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    bool found = false;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        for (const wchar_t* extension : {L".exe", L".cmd"}) {
            const std::wstring candidate = folder + L"\\" + name + extension;
            if (!is_file(candidate)) continue;
            write_stream(STD_OUTPUT_HANDLE, from_wide_lossy(candidate) + "\r\n");
            found = true;
        }
    }
    if (!found) write_stream(STD_ERROR_HANDLE, "INFO: Could not find files for the given pattern(s).\r\n");
    return found ? 0 : 1;
}
