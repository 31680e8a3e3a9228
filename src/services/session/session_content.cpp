/*
 * Turns a provider id and a source path into prepared session content: the messages, their JSON
 * sizes and a summary of turns. A load resolves the source, takes a fingerprint (a size sum and
 * the latest write time) and asks a process-wide cache for an entry with the same key and an equal
 * fingerprint; on a miss the provider's store reads the messages, which are then measured,
 * outlined and cached. The fingerprint has to be taken before the read it vouches for, so that a
 * change made during the read shows up as a mismatch at the next lookup. With an early taker and a
 * store that reads whole after its early look, the fingerprint and the lookup happen inside the
 * loader's callback instead.
 */
#include "services/session/session_content.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "clients/shared/session_builders.h"
#include "clients/shared/session_parallel.h"
#include "clients/shared/session_read.h"
#include "core/error.h"
#include "core/text/unicode.h"
#include "platform/file_stamp.h"
#include "platform/fs.h"
#include "services/session/session_registry.h"

namespace quvix::services::session {

namespace {

// Ticks count from the file clock's own epoch, which the standard leaves to the implementation, so
// these values are only good for comparing with each other, not as calendar times.
std::int64_t file_time_ticks(std::filesystem::file_time_type t) {
    return static_cast<std::int64_t>(t.time_since_epoch().count());
}

// Keeps the maximum of the two times; an absent `t` changes nothing and an absent `into` takes
// whatever is given. With `into` 5, a `t` of 3 leaves 5 and a `t` of 9 gives 9.
void take_later(std::optional<std::int64_t>& into, std::optional<std::int64_t> t) {
    if (t && (!into || *t > *into)) into = t;
}

struct PathStat {
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;
    bool is_dir = false;
};

// Size and last-write time as the system reports them for the path, whatever its kind (a
// folder's own size included), links followed unless `own`. With `own` a link counts its own
// size and the later of its own time and its target's: the loader reads through the link, so
// a target rewritten elsewhere must show as well. One system call per path (two for a link): a
// session kept as many small files is fingerprinted by tens of thousands of them.
std::expected<PathStat, IoError> stat_path(const std::filesystem::path& path, bool own = false) {
    auto stamp = platform::file_stamp(path, !own);
    if (!stamp) return std::unexpected(std::move(stamp).error());
    PathStat out;
    out.is_dir = stamp->kind == platform::FileStamp::Kind::directory;
    out.size = stamp->size;
    out.modified = file_time_ticks(stamp->modified);
    // A link whose target cannot be stamped is still a success and keeps just its own time, so a
    // dangling link does not fail the caller.
    if (stamp->kind == platform::FileStamp::Kind::link)
        if (auto target = platform::file_stamp(path, true)) take_later(out.modified, file_time_ticks(target->modified));
    return out;
}

// Every entry of `dir`, one level: its size plus 1 and its time. Unreadable entries are skipped.
std::optional<std::error_code> add_entries(const std::filesystem::path& dir, SessionSourceFingerprint& fp) {
    std::error_code ec;
    // The error_code forms of the constructor and of increment report failures without throwing; a
    // folder that cannot be opened returns here with `fp` untouched.
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return ec;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return ec;
        auto entry = stat_path(it->path(), true);
        if (!entry) continue;
        // The extra 1 makes an empty file count, so its arrival or removal changes the sum even if
        // no time does. Files of 10 and 0 bytes add 11 and 1, 12 in all.
        fp.size += entry->size + 1;
        take_later(fp.modified, entry->modified);
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // its inner check can run, so the error has to be looked at again here. `fp` then already
    // holds the entries added so far.
    if (ec) return ec;
    return std::nullopt;
}

// Below this many messages a session is prepared on the calling thread alone.
constexpr std::size_t kParallelPreparationMessages = 2048;

std::string fingerprint_error(const std::error_code& ec) { return IoError::from_error_code(ec).text(); }

// Characters of `text` with white-space runs collapsed to one blank, trimmed, stopping once
// `limit` characters are collected (enough to tell whether the preview is cut).
std::string collapse_white_space(std::string_view text, std::size_t limit, std::size_t& count) {
    std::string out;
    count = 0;
    bool pending_blank = false;
    std::size_t i = 0;
    while (i < text.size() && count < limit) {
        // At least one byte is taken per round, so the loop moves on even where no character
        // prefix is found.
        const std::size_t len = std::max<std::size_t>(1, clients::shared::utf8_prefix_bytes(text.substr(i), 1));
        const std::string_view ch = text.substr(i, len);
        i += len;
        if (core::text::trim_white_space(ch).empty()) {
            // The blank is only remembered here and written when a visible character follows. That
            // drops leading runs (count is still 0) and trailing ones: "  a \n b " becomes "a b"
            // with count 3.
            pending_blank = count > 0;
            continue;
        }
        if (pending_blank) {
            out += ' ';
            ++count;
            pending_blank = false;
            // The blank itself may reach the limit; the character after it is then left out, so
            // count never passes `limit`.
            if (count >= limit) break;
        }
        out += ch;
        ++count;
    }
    return out;
}

// Any block at all makes a user message a question, even one without text; blank content
// disqualifies it only when there are no blocks. Injected messages never count, so they neither
// number a turn nor supply its preview.
bool is_question(const SessionMessage& m) {
    return m.role == "user" && !m.injected && (!m.blocks.empty() || !core::text::is_blank(m.content));
}

} // namespace

// ---- fingerprints ---------------------------------------------------------------------------

SessionResult<SessionSourceFingerprint> location_fingerprint(const SessionLocation& location) {
    SessionSourceFingerprint fp;
    if (const auto* db = std::get_if<SessionDatabaseLocation>(&location)) {
        auto stat = stat_path(db->database_path);
        if (!stat) return std::unexpected(stat.error().text());
        fp.size = stat->size;
        fp.modified = stat->modified;
        std::filesystem::path wal = db->database_path;
        // `+=` appends to the file name without a separator, so "a.db" gives "a.db-wal". SQLite in
        // WAL mode commits to that file and may leave the main one unchanged until a checkpoint,
        // so the main file's stamp alone would miss new rows. The file need not exist; then it
        // adds nothing.
        wal += "-wal";
        if (auto w = stat_path(wal)) {
            fp.size += w->size;
            take_later(fp.modified, w->modified);
        }
        return fp;
    }
    const auto& file = std::get<SessionFileLocation>(location);
    auto stat = stat_path(file.session_path);
    if (!stat) return std::unexpected(stat.error().text());
    fp.size = stat->size;
    fp.modified = stat->modified;
    std::error_code link_ec;
    // stat_path followed the link above, so a link to a folder also reports is_dir. This separate
    // test keeps such a session to the folder's own size and time, without listing its entries.
    const bool link = platform::is_link(file.session_path, link_ec);
    if (stat->is_dir && !link)
        if (auto failed = add_entries(file.session_path, fp)) return std::unexpected(fingerprint_error(*failed));
    return fp;
}

// Widens the location's fingerprint by the other paths the provider's store names for a file
// session. Database sources and unknown providers keep the plain one. A named part that cannot be
// stamped is passed over, and changes the sum once it appears.
SessionResult<SessionSourceFingerprint> session_source_fingerprint(const ResolvedSessionSource& source) {
    auto fp = location_fingerprint(source.location);
    if (!fp) return fp;
    const auto* file = std::get_if<SessionFileLocation>(&source.location);
    if (file == nullptr) return fp;
    const auto* provider = find_session_provider(source.provider_id);
    if (provider == nullptr) return fp;
    for (const auto& part : provider->store->session_fingerprint_parts(file->session_path)) {
        auto stat = stat_path(part.path);
        if (!stat) continue;
        fp->size += stat->size;
        take_later(fp->modified, stat->modified);
        if (part.with_entries) add_entries(part.path, *fp);
    }
    return fp;
}

// ---- the cache ------------------------------------------------------------------------------

SessionContentCache::Held::Held(SessionContentCache& cache)
    : m_cache(cache), m_lock(cache.m_mutex), m_exceptions(std::uncaught_exceptions()) {
    // A fault in an earlier operation may have left the list half changed, for example with an
    // entry moved from but not yet erased. The next holder empties it under the lock before using
    // it; the cost is a fresh read, not a wrong answer.
    if (m_cache.m_faulted) {
        m_cache.m_entries.clear();
        m_cache.m_faulted = false;
    }
}

SessionContentCache::Held::~Held() {
    // Comparing with the count taken at construction, not with zero, detects an exception leaving
    // this very scope even when the holder was made while another was already unwinding. The
    // destructor body runs before the members are destroyed, so the flag is set with the lock
    // still held.
    if (std::uncaught_exceptions() > m_exceptions) m_cache.m_faulted = true;
}

// A hit moves the entry to the back of the list, which makes the front the least recently used one
// that insert evicts first. An entry whose fingerprint differs is dropped at once, since the
// source has moved on. The caller shares ownership, so the content stays valid after eviction.
SharedSessionContent SessionContentCache::get(const SessionContentKey& key,
                                              const SessionSourceFingerprint& fingerprint) {
    Held held(*this);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.key == key; });
    if (it == m_entries.end()) return nullptr;
    Entry entry = std::move(*it);
    m_entries.erase(it);
    if (!(entry.fingerprint == fingerprint)) return nullptr;
    auto content = entry.content;
    m_entries.push_back(std::move(entry));
    return content;
}

void SessionContentCache::insert(const SessionContentKey& key, const SessionSourceFingerprint& fingerprint,
                                 SharedSessionContent content) {
    Held held(*this);
    if (!m_enabled || !content) return;
    // Removing the old entry first keeps one entry per key. It also comes before the size check on
    // purpose of order: content too large to cache still displaces the outdated entry.
    std::erase_if(m_entries, [&](const Entry& e) { return e.key == key; });
    if (content->total_bytes > kMaxBytes) return;
    m_entries.push_back(Entry{key, fingerprint, std::move(content)});
    std::uint64_t total = 0;
    for (const auto& e : m_entries) total += e.content->total_bytes;
    // Evicts from the front until both bounds hold. The new entry is at the back and fits
    // kMaxBytes by itself, so the byte bound alone never removes it.
    while (!m_entries.empty() && (m_entries.size() > kMaxEntries || total > kMaxBytes)) {
        total -= m_entries.front().content->total_bytes;
        m_entries.pop_front();
    }
}

void SessionContentCache::invalidate(std::string_view provider_id, std::string_view source_path) {
    Held held(*this);
    std::erase_if(m_entries,
                  [&](const Entry& e) { return e.key.provider_id == provider_id && e.key.source_path == source_path; });
}

void SessionContentCache::set_enabled(bool enabled) {
    Held held(*this);
    // The flag changes under the same lock insert tests it under, so a load that finishes after
    // disabling cannot put its content back into the cleared list.
    m_enabled = enabled;
    if (!enabled) m_entries.clear();
}

std::size_t SessionContentCache::size() const {
    std::lock_guard lock(m_mutex);
    // Entries left by a fault are reported as gone already, because the next operation clears them
    // before anything else; this const method does not clear them itself.
    return m_faulted ? 0 : m_entries.size();
}

SessionContentCache& session_content_cache() {
    static SessionContentCache cache;
    return cache;
}

void set_content_cache_enabled(bool enabled) { session_content_cache().set_enabled(enabled); }

// ---- loading --------------------------------------------------------------------------------

namespace {

// Passes a loader's offers on to the taker, and takes the session's fingerprint when the loader
// says its whole read begins: its early look before that does not wait for a fingerprint that,
// for a session kept as many small files, means a look at every one of them. A cached entry
// that fingerprint still matches ends the reading there.
class FingerprintAtWholeRead final : public clients::EarlyMessages {
  public:
    FingerprintAtWholeRead(clients::EarlyMessages& taker, SessionContentCache& cache, const SessionContentKey& key,
                           const ResolvedSessionSource& source)
        : m_taker(taker), m_cache(cache), m_key(key), m_source(source) {}

    bool wants_more() const override { return m_taker.wants_more(); }
    bool offer(std::vector<SessionMessage> messages, double read_fraction) override {
        return m_taker.offer(std::move(messages), read_fraction);
    }
    void reading_begins() override { m_taker.reading_begins(); }
    bool whole_read_begins() override {
        // On a repeated call the first fingerprint and lookup stand, so the cached content is
        // always tied to the earliest stamp; just the taker is asked again. After a failed
        // fingerprint or a hit the answer stays false.
        if (m_fingerprint) return m_fingerprint->has_value() && !m_hit && m_taker.whole_read_begins();
        m_fingerprint = session_source_fingerprint(m_source);
        // One star reaches the result inside the optional, whose own test tells success from
        // failure; two stars reach the fingerprint.
        if (!*m_fingerprint) return false;
        m_hit = m_cache.get(m_key, **m_fingerprint);
        return !m_hit && m_taker.whole_read_begins();
    }

    const std::optional<SessionResult<SessionSourceFingerprint>>& fingerprint() const { return m_fingerprint; }
    const SharedSessionContent& hit() const { return m_hit; }

  private:
    clients::EarlyMessages& m_taker;
    SessionContentCache& m_cache;
    // Key and source are held by reference and must outlive this object, which holds as it lives
    // on the stack of the function they are passed to.
    const SessionContentKey& m_key;
    const ResolvedSessionSource& m_source;
    // Three states: empty while the loader has not announced its whole read, an error when the
    // source could not be stamped, a value otherwise. The caller treats each differently.
    std::optional<SessionResult<SessionSourceFingerprint>> m_fingerprint;
    SharedSessionContent m_hit;
};

// A session whose loader reads it whole afresh after its early look: the fingerprint is taken
// between the two, still before every file the cached content comes from is read, and decides
// there between the cached entry and the whole read.
SessionResult<LoadedSessionContent> load_fingerprinted_at_whole_read(SessionContentCache& cache,
                                                                     const SessionContentKey& key,
                                                                     const ResolvedSessionSource& source,
                                                                     const clients::SessionStore& module,
                                                                     clients::EarlyMessages& early) {
    FingerprintAtWholeRead taker(early, cache, key, source);
    taker.reading_begins();
    auto messages = clients::session_text(module.load_session_messages_early(source_load_path(source), taker));
    const auto& fingerprint = taker.fingerprint();
    // The order of these checks matters. A failed fingerprint or a hit made whole_read_begins
    // answer false, so whatever the loader returned after that, even an error, is not the
    // session's content and must not be looked at first.
    if (fingerprint && !*fingerprint) return std::unexpected("Failed to read session source: " + fingerprint->error());
    if (taker.hit()) return LoadedSessionContent{taker.hit(), 0, true};
    if (!messages) return std::unexpected(std::move(messages).error());
    auto content = std::make_shared<const SessionContent>(build_session_content(std::move(*messages)));
    // A loader that ended without saying so gave no fingerprint from before its read: what it
    // read is not kept, since a change made meanwhile could not be told from it later.
    if (fingerprint) cache.insert(key, **fingerprint, content);
    return LoadedSessionContent{std::move(content), 0, false};
}

} // namespace

SessionResult<LoadedSessionContent> load_session_content(std::string_view provider_id, std::string_view source_path,
                                                         clients::EarlyMessages* early) {
    const auto started = std::chrono::steady_clock::now();
    auto source = resolve_session_source(provider_id, source_path);
    if (!source) return std::unexpected(std::move(source).error());
    SessionContentCache& cache = session_content_cache();
    SessionContentKey key{std::string(provider_id), std::string(source_path)};
    // Without an early taker the provider stays null, which sends the load down the ordinary route
    // of fingerprint first, then cache or read.
    const auto* provider = early != nullptr ? find_session_provider(source->provider_id) : nullptr;
    SessionResult<LoadedSessionContent> loaded;
    if (provider != nullptr && provider->store->session_reads_whole_after_early(source_load_path(*source))) {
        loaded = load_fingerprinted_at_whole_read(cache, key, *source, *provider->store, *early);
    } else {
        auto fingerprint = session_source_fingerprint(*source);
        if (!fingerprint) return std::unexpected("Failed to read session source: " + fingerprint.error());
        loaded = get_or_load_session_content(cache, key, *fingerprint, *source, early);
    }
    if (!loaded) return loaded;
    // Set on both routes and on cache hits too, so it covers resolving, fingerprinting and any
    // reading, not parsing alone. The inner functions leave it 0.
    loaded->parse_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return loaded;
}

// The caller must have taken `fingerprint` before this call. It is stored with what is read here,
// so if the source changes during the read, the entry carries the older stamp and the next lookup
// rejects it. Failed reads are not cached.
SessionResult<LoadedSessionContent> get_or_load_session_content(SessionContentCache& cache,
                                                                const SessionContentKey& key,
                                                                const SessionSourceFingerprint& fingerprint,
                                                                const ResolvedSessionSource& source,
                                                                clients::EarlyMessages* early) {
    if (auto hit = cache.get(key, fingerprint)) return LoadedSessionContent{std::move(hit), 0, true};
    SessionResult<std::vector<SessionMessage>> messages;
    if (early == nullptr) {
        messages = load_provider_session_messages(source.provider_id, source_load_path(source));
    } else if (const auto* provider = find_session_provider(source.provider_id)) {
        // The taker hears of reading only after the cache has missed, so a hit returns without any
        // call to it.
        early->reading_begins();
        messages =
            clients::session_text(provider->store->load_session_messages_early(source_load_path(source), *early));
    } else {
        messages = std::unexpected(unsupported_provider_text(source.provider_id));
    }
    if (!messages) return std::unexpected(std::move(messages).error());
    auto content = std::make_shared<const SessionContent>(build_session_content(std::move(*messages)));
    cache.insert(key, fingerprint, content);
    return LoadedSessionContent{std::move(content), 0, false};
}

std::uint64_t message_json_len(const SessionMessage& message) {
    return core::codec::session_message_json_size(message);
}

SessionContent build_session_content(std::vector<SessionMessage> messages) {
    SessionContent content;
    // Measuring every message's JSON is most of the preparation of a large session; such a
    // session is measured on a few threads while one more builds the outline. A fault on any
    // of them reaches the caller as it would from a plain loop.
    content.message_sizes.assign(messages.size(), 0);
    // Declared outside the threaded scope because the outline thread writes to it; the thread is
    // joined before it is used.
    std::vector<TurnSummary> turns;
    if (messages.size() < kParallelPreparationMessages) {
        for (std::size_t i = 0; i < messages.size(); ++i) content.message_sizes[i] = message_json_len(messages[i]);
        turns = build_turn_summaries(messages);
    } else {
        std::exception_ptr outline_fault;
        std::exception_ptr sizes_fault;
        {
            // An exception leaving a thread's function would end the process, so it is caught and
            // carried over. The jthread joins at the closing brace, which makes reading both fault
            // pointers afterwards free of races.
            std::jthread outline([&] {
                try {
                    turns = build_turn_summaries(messages);
                } catch (...) {
                    outline_fault = std::current_exception();
                }
            });
            sizes_fault = clients::shared::for_each_index_parallel_caught(
                messages.size(), [&](std::size_t i) { content.message_sizes[i] = message_json_len(messages[i]); }, 8,
                512);
        }
        // When both parts failed, the outline's exception is the one the caller sees.
        if (outline_fault) std::rethrow_exception(outline_fault);
        if (sizes_fault) std::rethrow_exception(sizes_fault);
    }
    for (const auto size : content.message_sizes) content.total_bytes += size;
    if (content.total_bytes > clients::shared::kMaxShownSessionJsonBytes) {
        // Too large to show whole (a reader that does not stop by itself): the first messages
        // within the bound, then the notice of what was left out.
        std::uint64_t shown = 0;
        std::size_t keep = 0;
        // Stops at the first message that does not fit, without trying later, smaller ones. With a
        // bound of 100 and sizes 40, 50 and 30, two are kept, shown is 90 and the notice is given
        // 120 - 90 = 30. A first message over the bound leaves the notice alone.
        while (keep < messages.size() &&
               shown + content.message_sizes[keep] <= clients::shared::kMaxShownSessionJsonBytes)
            shown += content.message_sizes[keep++];
        messages.resize(keep);
        messages.push_back(clients::shared::session_left_out_notice(content.total_bytes - shown));
        content.message_sizes.resize(keep);
        // The notice is measured like any message, so sizes and messages stay the same length and
        // match index by index. Its size comes on top of the bound.
        content.message_sizes.push_back(message_json_len(messages.back()));
        content.total_bytes = shown + content.message_sizes.back();
        // The first outline holds indices and counts for messages now cut off, so it is built anew
        // from the shortened list.
        turns = build_turn_summaries(messages);
    }
    content.turns = std::move(turns);
    content.messages = std::move(messages);
    return content;
}

std::string question_preview(const SessionMessage& message) {
    constexpr std::size_t kPreviewChars = 80;
    std::string joined;
    bool any_text_block = false;
    for (const auto& block : message.blocks) {
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            // The separator depends on a text block having been seen, not on `joined` being
            // non-empty; extra blanks from empty blocks are collapsed below.
            if (any_text_block) joined += ' ';
            joined += text->text;
            any_text_block = true;
        }
    }
    std::size_t count = 0;
    // Asks for 81 characters, one more than fits, so that count alone tells whether to cut. A text
    // of exactly 80 is returned whole; a longer one keeps 79 plus the ellipsis, again 80. The
    // message's content is used only when there is no text block, even if those blocks are blank.
    std::string collapsed = collapse_white_space(
        any_text_block ? std::string_view(joined) : std::string_view(message.content), kPreviewChars + 1, count);
    if (count <= kPreviewChars) return collapsed;
    collapsed.resize(clients::shared::utf8_prefix_bytes(collapsed, kPreviewChars - 1));
    // A blank right before the cut stays: it is one of the collapsed text's own characters.
    collapsed += "\u2026";
    return collapsed;
}

std::vector<TurnSummary> build_turn_summaries(const std::vector<SessionMessage>& messages) {
    struct Working {
        TurnSummary turn;
        bool visible = false;
        bool final_candidate = false;
    };
    std::vector<Working> turns;
    std::uint64_t counter = 0;
    std::optional<std::string> last_label;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        const bool question = is_question(m);
        std::string label;
        // A message's own id wins; otherwise a question opens the next numbered turn and anything
        // else joins the turn before it. Without ids, the sequence reply, question, reply,
        // question gives t0, t1, t1, t2. Questions with their own id do not advance the counter.
        if (m.turn_id)
            label = *m.turn_id;
        else if (question)
            label = "t" + std::to_string(++counter);
        else
            label = last_label.value_or("t0");
        // Only neighbours are grouped: ids a, b, a make three turns, the first and last sharing an
        // id, so turn_id is not a unique key. Each turn is therefore one unbroken range of message
        // indices.
        if (!last_label || *last_label != label || turns.empty()) {
            Working w;
            w.turn.turn_id = label;
            w.turn.first_message_index = i;
            w.turn.last_message_index = i;
            turns.push_back(std::move(w));
            last_label = label;
        }
        auto& w = turns.back();
        w.turn.last_message_index = i;
        if (!m.injected) w.visible = true;
        // The first question with a non-empty preview wins. One whose preview is empty, such as
        // blocks without text, sets the time for now, and a later question in the same turn
        // replaces both.
        if (question && w.turn.question_preview.empty()) {
            w.turn.question_preview = question_preview(m);
            w.turn.ts = m.ts;
        }
        const bool assistant = m.role == "assistant";
        for (const auto& block : m.blocks) {
            if (const auto* text = std::get_if<TextBlock>(&block)) {
                if (assistant && !core::text::is_blank(text->text)) w.final_candidate = true;
            } else if (std::holds_alternative<ToolCallBlock>(block)) {
                ++w.turn.step_count;
                // Order decides: text followed by a tool call leaves the turn without a final
                // reply, while a tool call followed by non-blank assistant text gives it one. The
                // flag carries over from message to message within the turn.
                w.final_candidate = false;
            } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
                if (result->status == ToolStatus::Error) ++w.turn.error_count;
            } else if (const auto* event = std::get_if<EventBlock>(&block)) {
                if (event->kind == SessionEventKind::Aborted) w.turn.aborted = true;
            }
        }
        if (m.blocks.empty() && assistant) {
            const std::string_view trimmed = core::text::trim_white_space(m.content);
            // Messages without blocks are judged by their content: one starting with "[Tool:"
            // after trimming clears the flag as a tool call would, though it adds no step. Blank
            // content leaves the flag as it was.
            if (!trimmed.empty()) w.final_candidate = trimmed.size() < 6 || !trimmed.starts_with("[Tool:");
        }
        w.turn.has_final_reply = w.final_candidate;
    }
    // Turns made up solely of injected messages are dropped here, at the end, so the remaining
    // indices still refer to the full message list and may have gaps between turns.
    std::vector<TurnSummary> out;
    for (auto& w : turns)
        if (w.visible) out.push_back(std::move(w.turn));
    return out;
}

} // namespace quvix::services::session
