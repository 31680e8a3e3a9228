#pragma once
// The elements of one large JSON array found without parsing the whole text: a chat kept as
// one document, or a list of messages kept in one database cell, can show its first elements
// while the rest is still unread. Only the bytes up to the last element visited are looked at,
// and only for where values begin and end (strings with their escapes, nesting counted
// without recursion); each element's own text is the caller's to parse. Text that is not JSON
// ends the scan early; the caller's parse of the whole text stays the judge of it.

#include <cstddef>
#include <functional>
#include <string_view>

namespace quvix::clients::shared {

// Visits the elements of the array `text` holds (member `key` of the top-level object when
// `key` is not empty, the first such member), with their index, in order. False from `visit`
// stops the scan. Answers false when the array was not found or ended badly before its close.
using JsonElementVisitor = std::function<bool(std::string_view element, std::size_t index)>;
bool for_each_json_array_element(std::string_view text, std::string_view key, const JsonElementVisitor& visit);

} // namespace quvix::clients::shared
