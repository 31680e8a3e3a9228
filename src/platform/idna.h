#pragma once
// International domain names as the URL Standard turns them into ASCII ("domain to ASCII"):
// Unicode IDNA (UTS #46) processing, not transitional, with the bidi and joiner checks and
// without the hyphen, STD3 and DNS-length checks. "Bücher.example" becomes
// "xn--bcher-kva.example"; a name that holds a code point IDNA disallows, a label that breaks
// the bidi or joiner rules, or an "xn--" label that is no valid Punycode is refused.

#include <optional>
#include <string>
#include <string_view>

namespace quvix::platform {

// The ASCII form of a UTF-8 domain name, or none when it is no valid international name.
// Linux: ICU's UTS #46 processor. Windows: IdnToAscii.
std::optional<std::string> idna_domain_to_ascii(std::string_view utf8_domain);

} // namespace quvix::platform
