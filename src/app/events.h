#pragma once
// Events from the application to its pages, by window label (`main`, `tray-panel`).

#include <string>
#include <string_view>

#include "core/codec/json.h"

namespace quvix::app {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // To every window.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // To one window.
    virtual void emit_to(std::string_view window_label, std::string_view event, const Json& payload) = 0;
};

// Drops every event; used where no shell is attached (tools, some tests).
class NullEventSink final : public EventSink {
  public:
    void emit(std::string_view, const Json&) override {}
    void emit_to(std::string_view, std::string_view, const Json&) override {}
};

} // namespace quvix::app
