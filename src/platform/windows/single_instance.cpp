// One running QuvixHub per data directory on Windows. The first process creates a named
// mutex named after the directory and serves a named pipe of the same name; a later launch
// finds the mutex there, writes its command line and working folder into the pipe and ends.
// The pipe refuses remote clients, and its default security lets only its owner (and the
// system and administrators) write to it.

#include "platform/single_instance.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/windows/single_instance_names.h"
#include "platform/windows/win_text.h"

namespace quvix::platform {

// The application's identity, a hyphen and the directory as Windows compares paths (absolute,
// one kind of separator, no trailing separator, case folded) hashed into a name the kernel
// object namespaces take.
std::wstring single_instance_key(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
    if (ec) absolute = dir;
    std::wstring text = absolute.lexically_normal().wstring();
    for (auto& c : text)
        if (c == L'/') c = L'\\';
    while (text.size() > 3 && text.back() == L'\\') text.pop_back();
    if (!text.empty()) ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (wchar_t c : text) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    std::wstring key(kSingleInstanceNameBase);
    key.push_back(L'-');
    for (int shift = 60; shift >= 0; shift -= 4) key.push_back(L"0123456789abcdef"[(hash >> shift) & 0xf]);
    return key;
}

std::wstring single_instance_mutex_name(const std::wstring& key) { return L"Local\\" + key; }
std::wstring single_instance_pipe_name(const std::wstring& key) { return L"\\\\.\\pipe\\" + key; }

namespace {

using win::Handle;

// A command line is small; anything bigger is not a launch of ours.
constexpr std::uint32_t kMaxLaunchMessageBytes = 1 << 20;
// A launch writes its whole message as soon as it connects, so a connection still short of
// one after this long is not a launch that will ever finish.
constexpr DWORD kLaunchConnectionDeadlineMs = 2000;
// How long a later launch waits for the running process to take its message.
constexpr DWORD kHandOverDeadlineMs = 5000;

AppError single_instance_error(std::string_view what, DWORD code) {
    return AppError::io_context(std::string(what), win::os_error(code));
}

// The message: a 4-byte little-endian length, then the working folder and each argument in
// UTF-8, each followed by a NUL (none of them can hold one).
std::string encode_launch(const SecondLaunch& launch) {
    std::string body = launch.cwd;
    body.push_back('\0');
    for (const auto& arg : launch.args) {
        body += arg;
        body.push_back('\0');
    }
    const auto size = static_cast<std::uint32_t>(body.size());
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    return out + body;
}

std::optional<SecondLaunch> decode_launch(std::string_view body) {
    if (body.empty() || body.back() != '\0') return std::nullopt;
    SecondLaunch launch;
    bool first = true;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\0', start);
        std::string part(body.substr(start, end - start));
        if (first)
            launch.cwd = std::move(part);
        else
            launch.args.push_back(std::move(part));
        first = false;
        start = end + 1;
    }
    return launch;
}

using SingleInstanceClock = std::chrono::steady_clock;

enum class PipeIo : std::uint8_t { Done, Stopped, TimedOut, Failed };

// One overlapped read or write on `pipe`, waiting at most until `deadline` and giving up at
// once when `stop` (may be null) is set.
PipeIo single_instance_io(HANDLE pipe, bool write, char* data, DWORD size, DWORD& done, HANDLE stop,
                          SingleInstanceClock::time_point deadline) {
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return PipeIo::Failed;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    done = 0;
    BOOL ok = write ? ::WriteFile(pipe, data, size, nullptr, &ov) : ::ReadFile(pipe, data, size, nullptr, &ov);
    if (!ok && ::GetLastError() != ERROR_IO_PENDING) return PipeIo::Failed;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SingleInstanceClock::now());
    const DWORD wait_ms = static_cast<DWORD>(std::max<std::int64_t>(0, left.count()));
    HANDLE handles[2] = {event.get(), stop};
    DWORD waited = ::WaitForMultipleObjects(stop ? 2 : 1, handles, FALSE, wait_ms);
    if (waited != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &ov);
        ::GetOverlappedResult(pipe, &ov, &done, TRUE);
        return waited == WAIT_OBJECT_0 + 1 ? PipeIo::Stopped : PipeIo::TimedOut;
    }
    if (!::GetOverlappedResult(pipe, &ov, &done, FALSE)) return PipeIo::Failed;
    return PipeIo::Done;
}

// Reads or writes all of `size` bytes; false on anything short of that.
bool single_instance_io_all(HANDLE pipe, bool write, char* data, DWORD size, HANDLE stop,
                            SingleInstanceClock::time_point deadline) {
    while (size > 0) {
        DWORD done = 0;
        if (single_instance_io(pipe, write, data, size, done, stop, deadline) != PipeIo::Done || done == 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

class WindowsSingleInstanceGuard final : public SingleInstanceGuard {
  public:
    WindowsSingleInstanceGuard(Handle mutex, Handle pipe, Handle stop,
                               std::function<void(SecondLaunch)> on_second_launch)
        : m_mutex(std::move(mutex)), m_pipe(std::move(pipe)), m_stop(std::move(stop)),
          m_on_second_launch(std::move(on_second_launch)) {
        m_thread = std::thread([this] { serve(); });
    }

    ~WindowsSingleInstanceGuard() override { release(); }

    void release() override {
        std::lock_guard lock(m_release_mutex);
        if (m_released) return;
        m_released = true;
        ::SetEvent(m_stop.get());
        if (m_thread.joinable()) m_thread.join();
        m_pipe.reset();
        m_mutex.reset(); // the last handle: the named mutex is gone
    }

  private:
    // One connection at a time on the one pipe instance: take its message, answer one byte,
    // wait for the launch to hang up, then serve the next.
    void serve() {
        HANDLE pipe = m_pipe.get();
        for (;;) {
            Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!event) return;
            OVERLAPPED ov{};
            ov.hEvent = event.get();
            bool connected = ::ConnectNamedPipe(pipe, &ov) != 0;
            DWORD err = connected ? 0 : ::GetLastError();
            if (!connected && err == ERROR_PIPE_CONNECTED) {
                connected = true;
            } else if (!connected && err == ERROR_IO_PENDING) {
                HANDLE handles[2] = {event.get(), m_stop.get()};
                DWORD waited = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
                DWORD ignored = 0;
                if (waited != WAIT_OBJECT_0) {
                    ::CancelIoEx(pipe, &ov);
                    ::GetOverlappedResult(pipe, &ov, &ignored, TRUE);
                    return;
                }
                connected = ::GetOverlappedResult(pipe, &ov, &ignored, FALSE) != 0;
            }
            if (!connected) {
                // A client that went away before it was seen: the next one. A lasting error
                // is not polled in a busy loop.
                ::DisconnectNamedPipe(pipe);
                if (::WaitForSingleObject(m_stop.get(), 100) == WAIT_OBJECT_0) return;
                continue;
            }
            std::optional<SecondLaunch> launch = take_launch(pipe);
            ::DisconnectNamedPipe(pipe);
            if (::WaitForSingleObject(m_stop.get(), 0) == WAIT_OBJECT_0) return;
            if (launch && m_on_second_launch) m_on_second_launch(std::move(*launch));
        }
    }

    std::optional<SecondLaunch> take_launch(HANDLE pipe) {
        const auto deadline = SingleInstanceClock::now() + std::chrono::milliseconds(kLaunchConnectionDeadlineMs);
        unsigned char size_bytes[4];
        if (!single_instance_io_all(pipe, false, reinterpret_cast<char*>(size_bytes), 4, m_stop.get(), deadline))
            return std::nullopt;
        const std::uint32_t size = size_bytes[0] | (size_bytes[1] << 8) | (size_bytes[2] << 16) |
                                   (static_cast<std::uint32_t>(size_bytes[3]) << 24);
        if (size == 0 || size > kMaxLaunchMessageBytes) return std::nullopt;
        std::string body(size, '\0');
        if (!single_instance_io_all(pipe, false, body.data(), size, m_stop.get(), deadline)) return std::nullopt;
        auto launch = decode_launch(body);
        if (!launch) return std::nullopt;
        char ack = '1';
        if (!single_instance_io_all(pipe, true, &ack, 1, m_stop.get(), deadline)) return std::nullopt;
        // Disconnecting drops what the launch has not read yet: its hang-up is waited for
        // (the read ends when it closes its end).
        char none = 0;
        DWORD done = 0;
        (void)single_instance_io(pipe, false, &none, 1, done, m_stop.get(), deadline);
        return launch;
    }

    Handle m_mutex;
    Handle m_pipe;
    Handle m_stop;
    std::function<void(SecondLaunch)> m_on_second_launch;
    std::thread m_thread;
    std::mutex m_release_mutex;
    bool m_released = false;
};

Result<void> hand_over(const std::wstring& key, const SecondLaunch& self) {
    const std::wstring name = single_instance_pipe_name(key);
    const auto deadline = SingleInstanceClock::now() + std::chrono::milliseconds(kHandOverDeadlineMs);
    // The running process may still be between creating the mutex and serving its pipe, or
    // busy with another launch.
    Handle pipe;
    DWORD last_error = ERROR_FILE_NOT_FOUND;
    while (SingleInstanceClock::now() < deadline) {
        pipe.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr));
        if (pipe) break;
        pipe.release();
        last_error = ::GetLastError();
        if (last_error == ERROR_PIPE_BUSY)
            ::WaitNamedPipeW(name.c_str(), 500);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!pipe) return single_instance_error("connect to the running QuvixHub", last_error);
    std::string message = encode_launch(self);
    char ack = 0;
    if (!single_instance_io_all(pipe.get(), true, message.data(), static_cast<DWORD>(message.size()), nullptr,
                                deadline) ||
        !single_instance_io_all(pipe.get(), false, &ack, 1, nullptr, deadline) || ack != '1')
        return AppError::message("the running QuvixHub did not take this launch");
    return {};
}

} // namespace

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir, const SecondLaunch& self,
                                            std::function<void(SecondLaunch)> on_second_launch) {
    const std::wstring key = single_instance_key(dir);
    Handle mutex(::CreateMutexW(nullptr, FALSE, single_instance_mutex_name(key).c_str()));
    const DWORD created = ::GetLastError();
    if (!mutex) return single_instance_error("single-instance mutex", created);
    if (created == ERROR_ALREADY_EXISTS) {
        mutex.reset();
        TRY_VOID(hand_over(key, self));
        InstanceClaim claim;
        claim.handed_over = true;
        return claim;
    }
    // The first instance of the pipe is ours alone: a process that made one before us is not
    // a QuvixHub we would hand launches to.
    Handle pipe(::CreateNamedPipeW(single_instance_pipe_name(key).c_str(),
                                   PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   4096, 4096, 0, nullptr));
    if (!pipe) {
        DWORD err = ::GetLastError();
        pipe.release();
        return single_instance_error("single-instance pipe", err);
    }
    Handle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop) return single_instance_error("single-instance stop event", ::GetLastError());
    InstanceClaim claim;
    claim.guard = std::make_unique<WindowsSingleInstanceGuard>(std::move(mutex), std::move(pipe), std::move(stop),
                                                               std::move(on_second_launch));
    return claim;
}

} // namespace quvix::platform
