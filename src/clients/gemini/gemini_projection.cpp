/*
 * Turns a provider's settings into a projection, the projection into one patch for `.env` and one
 * for `settings.json`, and hands both to a single live operation. The transforms are closures that
 * own their patches and work on whatever bytes they are given when called, so building them reads
 * no file. In both, the editor's edits go in first and the provider's patch second, so the
 * provider wins where the two touch the same key. `.env` is edited as a list of lines,
 * `settings.json` as a parsed document.
 */
#include "clients/gemini/gemini_projection.h"

#include <algorithm>

#include "clients/gemini/gemini_env.h"
#include "clients/gemini/paths.h"
#include "clients/shared/provider_keys.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "live/live_engine.h"

namespace quvix::clients::gemini {

namespace {

// Leading white space as the client reads it: every Unicode white space character, not
// only blanks and tabs.
std::string_view after_leading_space(std::string_view line) {
    // The trimmed view points into `line`, so the pointer difference is the number of leading
    // bytes to skip; trailing white space stays. The empty case is answered first because an empty
    // view need not point into `line`.
    const std::string_view trimmed = core::text::trim_white_space(line);
    if (trimmed.empty()) return {};
    return line.substr(static_cast<std::size_t>(trimmed.data() - line.data()));
}

bool has_export(std::string_view line) { return after_leading_space(line).starts_with("export "); }

bool contains_key(const std::vector<std::pair<std::string, std::string>>& set, std::string_view key) {
    return std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == key; });
}

} // namespace

// Decides for the reader and the writer alike which lines are assignments; a line that gives no
// key here is never changed or dropped by a patch. "  export FOO = bar" gives FOO, while
// "my-key=1" gives none because of the "-".
std::optional<std::string> dotenv_line_key(std::string_view line) {
    std::string_view rest = after_leading_space(line);
    if (rest.starts_with("#")) return std::nullopt;
    if (rest.starts_with("export ")) rest.remove_prefix(7);
    auto eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = core::text::trim_white_space(rest.substr(0, eq));
    if (key.empty()) return std::nullopt;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return std::nullopt;
    return std::string(key);
}

// Does not look at the key or at comment marks, so callers ask `dotenv_line_key` first.
std::string dotenv_line_value(std::string_view line) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    return gemini::read_dotenv_value(line.substr(eq + 1));
}

// Gives one entry per key, at the place of its first line but with the value of its last: A=1,
// B=2, A=3 reads as A=3, B=2.
std::vector<std::pair<std::string, std::string>> parse_dotenv_entries(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto key = dotenv_line_key(line)) {
            std::string value = dotenv_line_value(line);
            auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == *key; });
            if (it != entries.end())
                it->second = std::move(value);
            else
                entries.emplace_back(std::move(*key), std::move(value));
        }
        pos = end + 1;
    }
    return entries;
}

// Encodes the values, splits the file into lines, drops owned lines, sets, removes, then joins the
// lines again. `set` beats all three kinds of removal, since each of them skips a key that `set`
// holds. Nothing is changed in place: an error leaves `current` as it was and returns no text.
format::LiveResult<std::string> apply_dotenv_patch(const DotenvPatch& patch, const std::string& path,
                                                   const std::optional<format::Bytes>& current) {
    // Each variable is one line: a line break inside a value would start a line of its own
    // and give the client a variable nobody chose (a key ending in "\nNODE_OPTIONS=..." runs
    // code in every Gemini start). Such a value is refused before anything is written. Any
    // other value goes in the form the client reads back exactly: a bare "#" would cut a key
    // short, bare blanks around it would be dropped.
    std::vector<std::pair<std::string, std::string>> written;
    for (const auto& [key, value] : patch.set) {
        if (value.find_first_of("\r\n") != std::string::npos)
            return std::unexpected(format::LiveError::shape(path, {key}, "单行文本"));
        auto text = gemini::write_dotenv_value(value);
        if (!text) return std::unexpected(format::LiveError::shape(path, {key}, "能原样写入 .env 的文本"));
        written.emplace_back(key, std::move(*text));
    }
    // These defaults hold for an absent or empty file: its new text uses plain line feeds and ends
    // with one.
    std::vector<std::string> lines;
    bool crlf = false;
    bool ends_with_newline = true;
    if (current && !current->empty()) {
        auto text = format::decode_live_text(path, *current);
        if (!text) return std::unexpected(std::move(text).error());
        // One CRLF anywhere makes CRLF the separator for the whole output, so "A=1\r\nB=2\n" comes
        // back with CRLF after both lines.
        crlf = text->find("\r\n") != std::string::npos;
        ends_with_newline = text->back() == '\n';
        std::string_view body = *text;
        // Without this the split would yield an extra empty line at the end. "A=1\n" gives one
        // line; "A=1\n\n" gives two, the second being the blank line the user left.
        if (ends_with_newline) body.remove_suffix(1);
        std::size_t pos = 0;
        while (true) {
            std::size_t end = body.find('\n', pos);
            std::string_view line =
                body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            // A CR belongs to the line break only when a line feed follows it; one at the very
            // end of a file without a final line feed is the line's own and stays.
            const bool before_line_feed = end != std::string_view::npos || ends_with_newline;
            if (before_line_feed && line.ends_with('\r')) line.remove_suffix(1);
            lines.emplace_back(line);
            if (end == std::string_view::npos) break;
            pos = end + 1;
        }
    }
    auto drop_if = [&](auto predicate) {
        std::erase_if(lines, [&](const std::string& line) {
            auto key = dotenv_line_key(line);
            return key && predicate(*key, line);
        });
    };
    // Clears owned variables the patch has no value for, so those of the previous provider do not
    // linger. Keys about to be set are spared, which lets the next step replace them where they
    // stand.
    if (patch.owned_key)
        drop_if([&](const std::string& key, const std::string&) {
            return patch.owned_key(key) && !contains_key(patch.set, key);
        });
    // The first line of a key is rebuilt in place, later ones go, and a key with no line is
    // appended. Setting K=new on "export K=old", "X=1", "K=older" leaves "export K=new", "X=1". A
    // rebuilt line keeps its "export " but not its leading blanks or trailing comment.
    for (const auto& [key, value] : written) {
        bool done = false;
        std::vector<std::string> next;
        for (auto& line : lines) {
            // A comment or blank line has no key, which compares unequal to any key, so it passes
            // through untouched.
            if (dotenv_line_key(line) != std::optional<std::string>(key)) {
                next.push_back(std::move(line));
                continue;
            }
            if (done) continue; // a later duplicate of the key
            next.push_back((has_export(line) ? "export " : "") + key + "=" + value);
            done = true;
        }
        if (!done) next.push_back(key + "=" + value);
        lines = std::move(next);
    }
    drop_if([&](const std::string& key, const std::string&) {
        return std::find(patch.remove.begin(), patch.remove.end(), key) != patch.remove.end() &&
               !contains_key(patch.set, key);
    });
    // Compares the value as read, not the line's text, so K=abc and K="abc" both match a listed
    // abc. A line holding a value that is not listed stays, as the user may have set it.
    for (const auto& [key, values] : patch.remove_if_equal) {
        if (contains_key(patch.set, key)) continue;
        drop_if([&](const std::string& k, const std::string& line) {
            return k == key && std::find(values.begin(), values.end(), dotenv_line_value(line)) != values.end();
        });
    }
    const char* sep = crlf ? "\r\n" : "\n";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += sep;
        out += lines[i];
    }
    // A file that ended without a line feed still does, and one whose lines are all gone becomes
    // empty text instead of a lone line break.
    if (ends_with_newline && !lines.empty()) out += sep;
    return out;
}

// Rows follow the keys of `first`, then the keys found in `second` alone. With B=x in the first
// and A=1, B=y in the second, the rows are B (x, y) and then A (none, 1).
std::vector<GeminiEnvChange> gemini_env_changes(const Json& first, const Json& second) {
    auto env_of = [](const Json& doc) -> const Json* {
        const Json* env = format::json_value_at_path(doc, {"env"});
        return env && env->is_object() ? env : nullptr;
    };
    auto text_of = [](const Json* env, const std::string& key) -> std::optional<std::string> {
        if (!env) return std::nullopt;
        auto it = env->find(key);
        if (it == env->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const Json* a = env_of(first);
    const Json* b = env_of(second);
    std::vector<std::string> keys;
    if (a)
        for (auto it = a->begin(); it != a->end(); ++it) keys.push_back(it.key());
    if (b)
        for (auto it = b->begin(); it != b->end(); ++it)
            if (!a || !a->contains(it.key())) keys.push_back(it.key());
    std::vector<GeminiEnvChange> rows;
    for (const auto& key : keys) {
        if (shared::is_gemini_provider_env_key(key)) continue;
        auto x = text_of(a, key);
        auto y = text_of(b, key);
        // Two values that are not strings both read as none, so they make no row even when they
        // differ.
        if (x == y) continue;
        rows.push_back(GeminiEnvChange{key, std::move(x), std::move(y)});
    }
    return rows;
}

// Never fails: settings that are not an object give just the auth type, and `env` members that are
// not strings or not provider keys are left behind. Callers that need bad settings refused go
// through `validate_gemini_provider_settings`.
GeminiProjection project_gemini_provider(const Json& settings, bool official) {
    GeminiProjection p;
    p.auth_type = official ? "oauth-personal" : "gemini-api-key";
    if (!settings.is_object()) return p;
    auto env = settings.find("env");
    if (env != settings.end() && env->is_object())
        for (auto it = env->begin(); it != env->end(); ++it)
            if (shared::is_gemini_provider_env_key(it.key()) && it->is_string())
                p.env.emplace_back(it.key(), it->get<std::string>());
    const Json* name = format::json_value_at_path(settings, {"config", "model", "name"});
    // A null name counts as no model, which later makes the settings patch remove `model.name`
    // instead of writing null.
    if (name && !name->is_null()) p.model = *name;
    return p;
}

// The shape is checked first, for both kinds of provider. The key check is skipped for an official
// one, which signs in with "oauth-personal" and may have no key.
Result<GeminiProjection> validate_gemini_provider_settings(const Json& settings, bool official) {
    TRY_VOID(shared::validate_gemini_settings_json(settings));
    if (!official) TRY_VOID(gemini::check_gemini_settings_api_key(settings));
    return project_gemini_provider(settings, official);
}

// `owned_key` makes the projection the complete list of provider variables: one it lacks is
// deleted from `.env`, and an empty projection deletes them all.
DotenvPatch build_gemini_env_patch(const GeminiProjection& projection) {
    DotenvPatch patch;
    patch.set = projection.env;
    patch.owned_key = [](std::string_view key) { return shared::is_gemini_provider_env_key(key); };
    return patch;
}

// The paths written here are the ones `gemini_owned_settings_paths` lists; a path added to one
// must be added to the other, or editor edits could overwrite it. A missing model is an explicit
// removal, so the previous provider's model does not stay in force.
format::JsonPatch build_gemini_settings_patch(const GeminiProjection& projection) {
    format::JsonPatch patch;
    patch.set.push_back({{"security", "auth", "selectedType"}, projection.auth_type});
    if (projection.model)
        patch.set.push_back({{"model", "name"}, *projection.model});
    else
        patch.remove.push_back({"model", "name"});
    return patch;
}

format::LiveResult<std::vector<DotenvEditorEdit>>
check_editor_rows_dotenv(format::toml::ConflictPolicy policy, const std::string& path,
                         const std::vector<DotenvEditorEdit>& edits,
                         const std::vector<std::pair<std::string, std::string>>& live_entries) {
    std::vector<DotenvEditorEdit> kept;
    std::vector<std::string> conflicts;
    for (const auto& edit : edits) {
        std::optional<std::string> current;
        for (const auto& [key, value] : live_entries)
            if (key == edit.key) {
                current = value;
                break;
            }
        // With base "1" and value "2", a live "1" is the expected state, a live "2" already has
        // the edit, and a live "3" is a conflict. An absent key is none, so adding a key that was
        // and still is absent passes.
        bool conflict = current != edit.base && current != edit.value;
        // Named as the file's entry, so that a conflict in `.env` cannot be mistaken for one
        // in settings.json reported beside it.
        if (conflict) conflicts.push_back(".env " + edit.key);
        // KeepTheirs drops the conflicting edit and leaves the live value; under any other policy
        // it stays in the list, and Refuse then fails below.
        if (conflict && policy == format::toml::ConflictPolicy::KeepTheirs) continue;
        kept.push_back(edit);
    }
    // Tested after the loop so that the error names every conflicting key at once.
    if (policy == format::toml::ConflictPolicy::Refuse && !conflicts.empty())
        return std::unexpected(format::LiveError::edit_conflict(path, std::move(conflicts)));
    return kept;
}

const std::vector<format::KeyPath>& gemini_owned_settings_paths() {
    static const std::vector<format::KeyPath> paths = {{"security", "auth", "selectedType"}, {"model", "name"}};
    return paths;
}

// The result tells the calling level whether to erase the child it descended into. In {"model":
// {"name": "x"}}, removing model.name empties the inner object, so "model" goes too; with a second
// member beside "name", "model" stays. A path that is not found answers false, so an object that
// was already empty is not pruned.
bool remove_json_path_pruning(Json& object, const format::KeyPath& path) {
    if (!object.is_object() || path.empty()) return false;
    auto it = object.find(path.front());
    if (it == object.end()) return false;
    if (path.size() == 1) {
        object.erase(it);
        return object.empty();
    }
    if (!remove_json_path_pruning(*it, format::KeyPath(path.begin() + 1, path.end()))) return false;
    object.erase(it);
    return object.empty();
}

// Cuts the prefix off each owned path that starts with it and removes the remaining tail from the
// copy. For the prefix "security" the tail is auth.selectedType, so a value holding nothing else
// gives none. Owned paths outside the prefix have no effect.
std::optional<Json> strip_gemini_owned_paths(const format::KeyPath& prefix, const Json& value) {
    Json copy = value;
    for (const auto& owned : gemini_owned_settings_paths()) {
        if (owned.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), owned.begin())) continue;
        if (owned.size() == prefix.size()) return std::nullopt;
        if (remove_json_path_pruning(copy, format::KeyPath(owned.begin() + prefix.size(), owned.end())))
            return std::nullopt;
    }
    return copy;
}

format::LiveTransform gemini_env_transform(std::optional<DotenvPatch> patch, std::optional<GeminiEditorPatch> editor) {
    if (editor && editor->env_edits.empty()) editor.reset();
    return [patch = std::move(patch), editor = std::move(editor)](
               const std::string& path,
               const std::optional<format::Bytes>& current) -> format::LiveResult<std::optional<format::Bytes>> {
        // With nothing to apply the input is handed back as it came, so an absent file stays
        // absent.
        if (!patch && !editor) return current;
        std::optional<format::Bytes> text = current;
        if (editor) {
            std::string decoded;
            if (current) {
                auto d = format::decode_live_text(path, *current);
                if (!d) return std::unexpected(std::move(d).error());
                decoded = std::move(*d);
            }
            // Conflicts are judged against the live file before any edit or provider patch touches
            // it; afterwards the provider's own changes could pass for someone else's.
            auto kept =
                check_editor_rows_dotenv(editor->on_conflict, path, editor->env_edits, parse_dotenv_entries(decoded));
            if (!kept) return std::unexpected(std::move(kept).error());
            // Has no `owned_key`, so only the keys named by the edits change.
            DotenvPatch edits;
            for (const auto& edit : *kept) {
                if (edit.value)
                    edits.set.emplace_back(edit.key, *edit.value);
                else
                    edits.remove.push_back(edit.key);
            }
            auto r = apply_dotenv_patch(edits, path, text);
            if (!r) return std::unexpected(std::move(r).error());
            text = std::move(*r);
        }
        // Works on the editor's result, not on `current`, so both sets of changes end up in one
        // text. An edit of a provider variable is replaced or dropped here.
        if (patch) {
            auto r = apply_dotenv_patch(*patch, path, text);
            if (!r) return std::unexpected(std::move(r).error());
            text = std::move(*r);
        }
        return text;
    };
}

namespace {

// Puts a recorded value back at its path, creating missing objects; a path that now runs
// into something other than an object drops the value.
void put_back(Json& root, const format::KeyPath& path, const Json& value) {
    // `path` must have at least one step. The walk stops one step short, so that `node` ends on
    // the object that receives the last key.
    Json* node = &root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (!node->is_object()) return;
        auto it = node->find(path[i]);
        if (it == node->end()) it = node->emplace(path[i], Json::object()).first;
        node = &*it;
    }
    if (!node->is_object()) return;
    (*node)[path.back()] = value;
}

} // namespace

// Owned values are recorded, the editor's rows applied, the owned values put back, and the
// provider's patch applied last. Put back any later, the old values would undo the provider's new
// auth type and model.
format::LiveTransform gemini_settings_transform(std::optional<format::JsonPatch> patch,
                                                std::optional<GeminiEditorPatch> editor) {
    if (editor && editor->settings_edits.empty()) editor.reset();
    return [patch = std::move(patch), editor = std::move(editor)](
               const std::string& path,
               const std::optional<format::Bytes>& current) -> format::LiveResult<std::optional<format::Bytes>> {
        // Gemini CLI reads the file with its comments taken out: they, the layout and every
        // member the patch does not change stay as the user wrote them.
        auto doc = format::parse_json_document_in_place(path, current, format::jsonc::JsonComments::Stripped);
        if (!doc) return std::unexpected(std::move(doc).error());
        if (editor) {
            // Rows are compared with the live value minus its owned parts, so a model or auth type
            // changed by a provider switch does not show up as a conflict on the object around it.
            auto view = [](const format::KeyPath& at, const Json* live) -> std::optional<Json> {
                if (!live) return std::nullopt;
                return strip_gemini_owned_paths(at, *live);
            };
            auto kept =
                shared::check_editor_rows_json(editor->on_conflict, path, editor->settings_edits, doc->value, view);
            if (!kept) return std::unexpected(std::move(kept).error());
            // Copies, not pointers, because applying the rows may replace or erase the objects
            // that hold these values. A row that rewrites or removes the whole "model" object
            // would otherwise take model.name with it.
            std::vector<std::pair<format::KeyPath, Json>> recorded;
            for (const auto& owned : gemini_owned_settings_paths())
                if (const Json* v = format::json_value_at_path(doc->value, owned)) recorded.emplace_back(owned, *v);
            auto r = format::apply_json_patch_at_path(path, doc->value, shared::editor_rows_to_json_patch(*kept));
            if (!r) return std::unexpected(std::move(r).error());
            for (const auto& [owned, value] : recorded) put_back(doc->value, owned, value);
        }
        if (patch) {
            auto r = format::apply_json_patch_at_path(path, doc->value, *patch);
            if (!r) return std::unexpected(std::move(r).error());
        }
        auto bytes = format::render_json_document(path, *doc);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        return std::optional<format::Bytes>(std::move(*bytes));
    };
}

// Without a projection both patches stay empty, so an editor-only write leaves the provider's
// values alone. Both transforms receive the whole editor patch and each uses only its own half of
// the edits. An error at any step is returned to the caller.
Result<void> write_gemini_live_for_provider(const live::LiveCommitServices& services,
                                            const std::filesystem::path& engine_dir, const std::string& env_path,
                                            const std::string& settings_path, const std::string& op,
                                            const std::optional<GeminiProjection>& projection,
                                            const live::PendingTarget& target,
                                            const std::optional<GeminiEditorPatch>& editor) {
    auto operation = TRY(live::begin_live_operation(services, engine_dir, "gemini"));
    std::vector<live::LiveFileSpec> files;
    std::optional<DotenvPatch> env_patch;
    std::optional<format::JsonPatch> settings_patch;
    if (projection) {
        env_patch = build_gemini_env_patch(*projection);
        settings_patch = build_gemini_settings_patch(*projection);
    }
    if (projection || (editor && !editor->env_edits.empty()))
        files.push_back({env_path, true, gemini_env_transform(env_patch, editor)});
    if (projection || (editor && !editor->settings_edits.empty()))
        files.push_back({settings_path, false, gemini_settings_transform(settings_patch, editor)});
    // Both files go through one operation with one target, so the target is tied to the pair and
    // not to either file.
    TRY(live::run_live_operation(operation.dir(), operation.key(), op, files, target,
                                 live::standard_commit(services, engine_dir, "gemini")));
    return {};
}

namespace {} // namespace

// The promotion key is asked first and can settle the answer either way; a missing or different
// key falls through to the name. "Google Gemini" matches by its "google " start, while "Googler"
// does not.
bool is_google_official_provider(const Provider& provider) {
    if (provider.meta) {
        if (const auto& key = provider.meta->partnerPromotionKey) {
            if (core::text::eq_ignore_ascii_case(*key, "google-official")) return true;
            if (core::text::eq_ignore_ascii_case(*key, "packycode")) return false;
        }
    }
    std::string name = provider.name;
    name = core::text::ascii_lower(name);
    return name == "google" || name.starts_with("google ");
}

bool is_official_or_direct_provider(const Provider& provider) {
    // A provider without a category compares unequal to "official" and is judged by the second
    // test alone.
    return provider.category == std::optional<std::string>("official") || is_google_official_provider(provider);
}

// The paths are resolved once, here; apply and switch use the stored ones, so a context built with
// other paths directs the writes there.
GeminiLiveContext gemini_live_context(live::LiveCommitServices services) {
    return GeminiLiveContext{std::move(services), live::quvix_data_dir(),
                             core::text::path_to_utf8(gemini::get_gemini_env_path()),
                             core::text::path_to_utf8(gemini::get_gemini_settings_path())};
}

// Derives `official` from the provider itself, so apply and switch agree on which providers need a
// key.
Result<GeminiProjection> validate_gemini_provider_settings(const Provider& provider) {
    return validate_gemini_provider_settings(provider.settingsConfig, is_official_or_direct_provider(provider));
}

// Validation comes before the live operation begins, so a provider with bad settings fails with no
// file touched. The context is built without a provider id, which is what sets this apart from a
// switch.
Result<void> apply_gemini_provider(const GeminiLiveContext& ctx, const Provider& provider) {
    auto projection = TRY(validate_gemini_provider_settings(provider));
    return write_gemini_live_for_provider(ctx.services, ctx.engine_dir, ctx.env_path, ctx.settings_path, "apply",
                                          projection, live::new_live_apply_context(std::nullopt));
}

// Writes the same files from the same projection as apply; only the operation name and the id
// given to the context differ.
Result<void> switch_gemini_provider(const GeminiLiveContext& ctx, const Provider& provider) {
    auto projection = TRY(validate_gemini_provider_settings(provider));
    return write_gemini_live_for_provider(ctx.services, ctx.engine_dir, ctx.env_path, ctx.settings_path, "switch",
                                          projection, live::new_live_apply_context(provider.id));
}

} // namespace quvix::clients::gemini
