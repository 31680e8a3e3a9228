#pragma once
// A reader that walks JSON text token by token, for the few readers of one large record
// that cannot afford the generic path (a tree of values, its places, then the record).
//
// It stands on the same token rules as parse_json (strings, escapes, numbers, the nesting
// bound), so whatever it walks through without a fault the generic reader accepts as well.
// It only says that it stopped, never why: a reader that meets a fault, or anything it is
// not sure it reads exactly as the record codec would, reads the text again the generic way,
// which words the error with its line and column.

#include <memory>
#include <string>
#include <string_view>

#include "core/codec/json.h"

namespace quvix::core::codec {

class JsonPullReader {
  public:
    explicit JsonPullReader(std::string_view text);
    ~JsonPullReader();
    JsonPullReader(const JsonPullReader&) = delete;
    JsonPullReader& operator=(const JsonPullReader&) = delete;

    // Every step below returns false when the text does not go on as asked; after a fault
    // ok() is false and no further step succeeds.

    // Opens the object that comes next.
    bool enter_object();
    // The key of the next entry of the innermost open object, with its ':' read. False at
    // the object's '}' (which closes it, ok() still true) or at a fault.
    bool next_key(std::string& key);
    // Opens the list that comes next.
    bool enter_list();
    // Whether another element of the innermost open list follows (with the ',' before it
    // read). False at the list's ']' (which closes it, ok() still true) or at a fault.
    bool next_element();
    // A string, number, boolean or null (not a list or an object) into `out`.
    bool read_scalar(Json& out);
    // A string into `out` (which it replaces).
    bool read_string(std::string& out);
    // Whether the next value is a string; nothing is read.
    bool next_is_string();
    // Whether the next value is null; nothing is read.
    bool next_is_null();
    // Whether the next value opens an object; nothing is read.
    bool next_is_object();
    // Whether the next value opens a list; nothing is read.
    bool next_is_list();
    // Reads past the next value, whatever it is, checking it as the generic reader would.
    bool skip_value();
    // Only blanks are left after the value read.
    bool at_end();
    bool ok() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quvix::core::codec
