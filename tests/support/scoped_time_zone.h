#pragma once
// A local time zone for the length of a scope, so that a test shows whether a text meant to be in
// UTC depends on the zone the machine is in.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quvix::test {

#ifndef _WIN32
class ScopedLocalTimeZone {
  public:
    // A POSIX zone text such as "CST-8", which needs no zone database.
    explicit ScopedLocalTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedLocalTimeZone() {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedLocalTimeZone(const ScopedLocalTimeZone&) = delete;
    ScopedLocalTimeZone& operator=(const ScopedLocalTimeZone&) = delete;

  private:
    std::optional<std::string> m_old;
};
#endif

} // namespace quvix::test
