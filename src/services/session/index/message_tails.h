#pragma once
// The message tails: a side table of the session index that lets one- and two-character
// searches use the trigram index instead of reading every stored text.
//
// A needle of one or two characters occurs in a text either at the start of one of the
// text's trigrams (so the trigram index holds a term beginning with the needle) or within
// the text's last two characters, which start no trigram. The side table keeps, per source,
// the last two characters of each message, so that second case needs no text either.
//
// That reasoning holds when the trigram tokenizer sees a text exactly as it is stored. It
// skips U+0000 and turns U+FFFE and U+FFFF into U+FFFD, so a source with any such message
// gets no tails row; neither does a source written by a build that did not know the table.
// Sources without a tails row are searched by reading their texts. Triggers on
// indexed_sources drop a source's tails row whenever the source row is inserted, changed
// or deleted, whoever writes the file; the index write stores it again afterwards.

#include <cstdint>
#include <string_view>
#include <vector>

#include "database/sqlite.h"

namespace quvix::services::session::index {

// Creates the table and its triggers when missing.
database::SqlResult<void> create_message_tails_schema(database::Connection& db);

// The tails of one source's messages as they are written, in one blob: per message its
// index (a varint), the byte length of its tail and the tail's bytes.
class MessageTails {
  public:
    // `normalized` is the lowercased text stored for the message (valid UTF-8).
    void add(std::uint64_t message_index, std::string_view normalized);
    // False once a message was added that the trigram tokenizer does not see as stored.
    bool usable() const { return m_usable; }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

  private:
    std::vector<std::uint8_t> m_bytes;
    bool m_usable = true;
};

// Stores the tails row of a source (its old row is already gone through the triggers); a
// source whose tails are not usable gets none.
database::SqlResult<void> store_message_tails(database::Connection& db, std::int64_t source_id,
                                              const MessageTails& tails);

// Every tails row: the sources that have one (ascending) and, of their messages, the row
// ids whose tail contains `needle` (in no particular order).
struct TailMatches {
    std::vector<std::int64_t> sources;
    std::vector<std::int64_t> rows;
};
database::SqlResult<TailMatches> match_message_tails(database::Connection& db, std::string_view needle);

} // namespace quvix::services::session::index
