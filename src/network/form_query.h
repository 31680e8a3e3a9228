#pragma once
// Forms and queries as web pages and vendors write them: one value written in the
// application/x-www-form-urlencoded form, the query of a sign-in callback read, and the
// comparison of the secret it carries back (the OAuth state) with the one the sign-in sent out.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quvix::network {

// A text for one part of a URL or of a signed or percent-encoded form: the unreserved bytes of
// RFC 3986 (letters, digits, "-", ".", "_", "~") as they are, every other byte, a space too, as
// %XX (upper-case digits).
std::string percent_encode_component(std::string_view text);
// A path of such components: as percent_encode_component, with every "/" kept as it is.
std::string percent_encode_path(std::string_view text);

// One name or value of an application/x-www-form-urlencoded form: letters, digits and
// "*-._" as they are, a space as "+", every other byte as %XX (upper-case digits).
std::string form_urlencode_component(std::string_view text);

// application/x-www-form-urlencoded pairs in their order: "+" is a space, "%XX" a byte (a "%"
// without two hexadecimal digits after it stays as it is), an empty pair is skipped and a pair
// without "=" has an empty value. A key given twice is there twice.
std::vector<std::pair<std::string, std::string>> form_query_pairs(std::string_view query);

// Whether two secrets are the same, in a time that depends on their length only.
bool same_secret(std::string_view a, std::string_view b);

} // namespace quvix::network
