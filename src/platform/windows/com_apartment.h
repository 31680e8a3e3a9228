#pragma once
// A single-threaded COM apartment for the span of one shell call. The shell's folder and
// item calls (showing an item selected in its folder among them) fail on a thread that has
// not entered COM, and the blocking pool's threads never do. Private to platform/windows.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>

namespace quvix::platform::win {

// Enters the apartment when the thread has none, and leaves it again at the end of the
// scope; a thread already in another apartment (RPC_E_CHANGED_MODE) keeps its own, where the
// call works as well, and is left as it was.
class ComApartment {
  public:
    ComApartment() : m_init(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(m_init)) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // The thread is in an apartment (this one or its own) for the call.
    bool usable() const { return SUCCEEDED(m_init) || m_init == RPC_E_CHANGED_MODE; }
    HRESULT status() const { return m_init; }

  private:
    HRESULT m_init;
};

} // namespace quvix::platform::win
