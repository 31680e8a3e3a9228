#pragma once
// Which desktop clients exist on this operating system. Claude Desktop's gateway
// configuration library lives in Windows' local application data; there is no Linux build
// of Claude Desktop whose files the application could manage.

namespace quvix::platform {

bool claude_desktop_supported();

} // namespace quvix::platform
