/*
 * Checks reading, comparing and editing TOML items by path, up to the editor flow built on them:
 * parse a text, collect entries, diff base against edited, check the edits against the live
 * document under a conflict policy, then apply them. Items are compared through their canonical
 * text, and an edit carries its base in that same form, so a change in that form can turn into
 * conflicts in the later tests. Most edit tests compare the whole rendered document, so spacing
 * and comments count as well as values.
 */
#include "format/toml/toml_edit.h"

#include <gtest/gtest.h>

using namespace quvix;
using namespace quvix::format::toml;

namespace {

format::toml::Document parse_toml(std::string_view text) {
    auto doc = format::toml::Document::parse(text, nullptr);
    // A non-fatal check, because gtest's ASSERT macros return without a value and this helper must
    // return one. After a failed parse the test goes on with an empty document.
    EXPECT_TRUE(doc) << text;
    return doc ? std::move(*doc) : format::toml::Document();
}

// Gives an empty item for a path that leads nowhere, so callers can ask `is_none()` without a null
// check. Its address is therefore never null, and tests of a missing item pass `nullptr`
// themselves. The reference may point into `doc`, which must outlive it.
const format::toml::Item& at(const format::toml::Document& doc, std::vector<std::string> path) {
    static const format::toml::Item none;
    const format::toml::Item* item = toml_item_at_path(doc, path);
    return item ? *item : none;
}

} // namespace

TEST(TomlEdit, ProviderConfigText) {
    EXPECT_EQ(provider_config_text(Json{{"config", "a = 1"}}), "a = 1");
    // A `config` that is not a string, a missing one and a value that is not an object all read as
    // empty text, not as an error.
    EXPECT_EQ(provider_config_text(Json{{"config", 5}}), "");
    EXPECT_EQ(provider_config_text(Json{{"auth", {}}}), "");
    EXPECT_EQ(provider_config_text(Json::array()), "");
}

TEST(TomlEdit, CanonicalTextIgnoresOwnDecorationOnly) {
    auto doc = parse_toml("a = 1 # one\nb =    1\nc = 1.0\nd = \"a\"\ne = 'a'\n");
    // The item's own key is replaced by a fixed `v`, so items under different keys can be
    // compared; `a = 1 # one` and `b =    1` both become `v = 1`.
    EXPECT_EQ(toml_item_canonical_text(at(doc, {"a"})), "v = 1");
    EXPECT_TRUE(toml_items_same(&at(doc, {"a"}), &at(doc, {"b"})));
    // Equality is by spelling, not by decoded value: 1 differs from 1.0, and "a" differs from 'a'
    // though both hold the same string.
    EXPECT_FALSE(toml_items_same(&at(doc, {"a"}), &at(doc, {"c"})));
    EXPECT_FALSE(toml_items_same(&at(doc, {"d"}), &at(doc, {"e"})));
    EXPECT_TRUE(toml_items_same(nullptr, nullptr));
    EXPECT_FALSE(toml_items_same(nullptr, &at(doc, {"a"})));
    auto tables = parse_toml("# lead\n[t]   # header note\nx = 1\n");
    // For a table the comment above it, the header's note and the last line break go, and the
    // header is renamed to `[v]`.
    EXPECT_EQ(toml_item_canonical_text(at(tables, {"t"})), "[v]\nx = 1");
    // The text is trimmed of Unicode white space, not only of ASCII blanks.
    auto spaced = parse_toml("[t]\nx = 1 # c\u3000\n[u]\nx = 1 # c\n");
    EXPECT_TRUE(toml_items_same(&at(spaced, {"t"}), &at(spaced, {"u"})));
}

TEST(TomlEdit, ItemAtPathWalksTablesOnly) {
    auto doc = parse_toml("s = \"x\"\nt = { u = { w = 2 } }\n[[arr]]\nk = 1\n");
    // Inline tables are walked like standard ones.
    EXPECT_EQ(toml_item_canonical_text(at(doc, {"t", "u", "w"})), "v = 2");
    EXPECT_TRUE(at(doc, {"s", "x"}).is_none());
    // An array of tables is not entered, since a key alone does not say which element is meant.
    EXPECT_TRUE(at(doc, {"arr", "k"}).is_none());
    // An empty path gives null, not the root table.
    EXPECT_EQ(toml_item_at_path(doc, {}), nullptr);
}

TEST(TomlEdit, SetAtPathCreatesTablesWithHeaders) {
    format::toml::Document doc;
    set_toml_item_at_path(doc, {"a", "b", "c"}, format::toml::Item(format::toml::Value::integer(1)));
    // `[a]` gets a header although it holds no key of its own.
    EXPECT_EQ(doc.render(), "[a]\n\n[a.b]\nc = 1\n");

    auto replaced = parse_toml("a = \"text\"\n");
    // A plain value in the way of the path gives way to a table, and its text is lost.
    set_toml_item_at_path(replaced, {"a", "b"}, format::toml::Item(format::toml::Value::integer(1)));
    EXPECT_EQ(replaced.render(), "[a]\nb = 1\n");

    auto in_inline = parse_toml("t = { x = 1 }\n");
    format::toml::Table table;
    table.set("y", format::toml::Item(format::toml::Value::integer(2)));
    // The table is built in standard form but lands inside an inline one, so it has to be turned
    // inline on the way in.
    set_toml_item_at_path(in_inline, {"t", "n"}, format::toml::Item(std::move(table)));
    EXPECT_EQ(in_inline.render(), "t = { x = 1, n = { y = 2 } }\n");

    // A table created on the way inside an inline table is inline too: a standard table there
    // would not be TOML.
    auto through_inline = parse_toml("t = { x = 1 }\n");
    set_toml_item_at_path(through_inline, {"t", "m", "k"}, format::toml::Item(format::toml::Value::integer(3)));
    EXPECT_EQ(through_inline.render(), "t = { x = 1, m = { k = 3 } }\n");
}

TEST(TomlEdit, ReplacingAValueKeepsItsDecorationButATableDoesNot) {
    auto doc = parse_toml("a =   1   # keep\nb = 2 # gone\n");
    set_toml_item_at_path(doc, {"a"}, format::toml::Item(format::toml::Value::integer(7)));
    format::toml::Table t;
    t.set("z", format::toml::Item(format::toml::Value::boolean(true)));
    set_toml_item_at_path(doc, {"b"}, format::toml::Item(std::move(t)));
    // The 7 takes over the spacing and comment of the 1. `b` can't keep its line once it is a
    // table: the line goes with its comment, and a section is written after a blank line.
    EXPECT_EQ(doc.render(), "a =   7   # keep\n\n[b]\nz = true\n");
}

TEST(TomlEdit, DiffProducesEditsInBaseThenEditedOrder) {
    auto base = parse_toml("[mcp_servers.a]\ncommand = \"x\"\n[mcp_servers.b]\ncommand = \"y\"\n");
    auto edited = parse_toml("[mcp_servers.b]  # same\ncommand = \"y\"\n[mcp_servers.c]\ncommand = \"z\"\n"
                             "[mcp_servers.a]\ncommand = \"x2\"\n");
    auto entries = [](const format::toml::Document& d) {
        std::vector<UnmanagedEntry> out;
        for (const auto& e : d.root().get("mcp_servers")->table->entries)
            out.push_back(UnmanagedEntry{{"mcp_servers", e.key}, e.item});
        return out;
    };
    // `b` only moved and gained a header comment, so it yields no edit. `a` changed and `c` is
    // new. The edited text has `c` before `a`, yet `a` comes first in the result because entries
    // of the base lead.
    auto diff = diff_unmanaged_entries(entries(base), entries(edited), ConflictPolicy::KeepMine);
    EXPECT_EQ(diff.on_conflict, ConflictPolicy::KeepMine);
    ASSERT_EQ(diff.edits.size(), 2u);
    EXPECT_EQ(diff.edits[0].path, (std::vector<std::string>{"mcp_servers", "a"}));
    EXPECT_EQ(diff.edits[0].base_text, "[v]\ncommand = \"x\"");
    EXPECT_EQ(diff.edits[1].path, (std::vector<std::string>{"mcp_servers", "c"}));
    // No base text means the entry did not exist in the base, which the conflict check later
    // compares with the live document.
    EXPECT_FALSE(diff.edits[1].base_text);
    ASSERT_TRUE(diff.edits[1].item);
}

TEST(TomlEdit, InactiveEntriesRenderTheirSection) {
    auto live = parse_toml("[model_providers.a]\nname = \"A\"\n");
    auto provider = parse_toml("[model_providers.a]\nname = \"A\"\n[model_providers.b]\nname = \"B\"\n");
    std::vector<UnmanagedEntry> entries;
    for (const auto& e : provider.root().get("model_providers")->table->entries)
        entries.push_back(UnmanagedEntry{{"model_providers", e.key}, e.item});
    auto rows = inactive_entries(entries, live);
    // `a` stands in the live document with the same content, so only `b` is left as inactive.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, (std::vector<std::string>{"model_providers", "b"}));
    // The path's tables are created in standard form, so each writes its header.
    EXPECT_EQ(rows[0].value, "[model_providers]\n[model_providers.b]\nname = \"B\"\n");
    EXPECT_EQ(write_provider_editor_view({Json{{"config", ""}}, {{{"x"}, "x = 1\n"}}}).dump(),
              R"({"settings":{"config":""},"inactive":[{"path":["x"],"value":"x = 1\n"}]})");
    // With nothing to show, both members are still written, as an empty object and an empty array.
    EXPECT_EQ(write_provider_editor_view({}).dump(), R"({"settings":{},"inactive":[]})");
}

TEST(TomlEdit, ConflictCheckUnderEachPolicy) {
    auto live = parse_toml("a = 2\nb = 1\nc = 5\n");
    auto value = [](std::int64_t n) {
        return std::optional<format::toml::Item>(format::toml::Item(format::toml::Value::integer(n)));
    };
    // Each edit holds a path, the canonical text the editor started from, and the new item. A
    // conflict needs a live item that matches neither the base text nor the new item.
    std::vector<EditorEdit> edits = {
        {{"a"}, "v = 1", value(3)},      // live changed to 2 by someone else: conflict
        {{"b"}, "v = 1", value(4)},      // live still equals base
        {{"c"}, "v = 1", value(5)},      // live already equals the edit
        {{"d"}, std::nullopt, value(6)}, // absent in base and live
    };
    auto refused = check_editor_rows_toml("f", live, edits, ConflictPolicy::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), format::LiveError::edit_conflict("f", {"a"}));
    auto theirs = check_editor_rows_toml("f", live, edits, ConflictPolicy::KeepTheirs);
    ASSERT_TRUE(theirs);
    // Only the conflicting `a` is dropped. `c` still counts although live already holds 5, so `b`,
    // `c` and `d` make three.
    EXPECT_EQ(theirs->size(), 3u);
    auto mine = check_editor_rows_toml("f", live, edits, ConflictPolicy::KeepMine);
    EXPECT_EQ(mine->size(), 4u);

    auto doc = parse_toml("a = 2\nt = { x = 1 }\n");
    // An edit without an item removes its key. `t.x` still equals its base `v = 1`, so even
    // `Refuse` lets it through; `missing.k` is absent on both sides, and removing it must not
    // create a `[missing]` table.
    ASSERT_TRUE(apply_toml_key_ops(
        "f", doc, {{{"t", "x"}, "v = 1", std::nullopt}, {{"missing", "k"}, std::nullopt, std::nullopt}},
        ConflictPolicy::Refuse));
    // The inline table stays when its last key goes.
    EXPECT_EQ(doc.render(), "a = 2\nt = { }\n");
}

TEST(TomlEdit, EditorSaveRecord) {
    auto save = read_editor_save(Json{{"base", {{"config", ""}}}, {"draft", nullptr}});
    ASSERT_TRUE(save);
    // A null draft reads the same as no draft.
    EXPECT_FALSE(save->draft);
    EXPECT_EQ(save->on_conflict, ConflictPolicy::Refuse);
    auto mine = read_editor_save(Json{{"base", 1}, {"onConflict", "keepMine"}});
    EXPECT_EQ(mine->on_conflict, ConflictPolicy::KeepMine);
    // `base` is required, though it may be any JSON value, such as the 1 above.
    EXPECT_FALSE(read_editor_save(Json{{"onConflict", "keepMine"}}));
    // An unknown policy name is refused and does not fall back to `Refuse`.
    EXPECT_FALSE(read_editor_save(Json{{"base", 1}, {"onConflict", "mine"}}));
    // The array form may stop after `base` or after `draft`; more than three values is refused.
    auto only_base = read_editor_save(Json::array({nullptr}));
    ASSERT_TRUE(only_base) << only_base.error().message;
    // A null `base` counts as given, unlike a missing one.
    EXPECT_TRUE(only_base->base.is_null());
    EXPECT_FALSE(only_base->draft);
    EXPECT_EQ(only_base->on_conflict, ConflictPolicy::Refuse);
    auto with_draft = read_editor_save(Json::array({1, 2}));
    ASSERT_TRUE(with_draft) << with_draft.error().message;
    EXPECT_EQ(with_draft->draft, Json(2));
    EXPECT_EQ(read_editor_save(Json::array()).error().message,
              "invalid length 0, expected struct EditorSave with 3 elements");
    EXPECT_EQ(read_editor_save(Json::array({1, 2, "refuse", 4})).error().message,
              "invalid length 4, expected fewer elements in array");
}

TEST(TomlEdit, EditorParseErrorIsLocalized) {
    auto r = parse_editor_toml("a = ", "provider.codex.config.invalid", "Codex", "edited");
    ASSERT_FALSE(r);
    // The key passed in by the caller comes back as the error's key, so each caller can have its
    // own.
    EXPECT_EQ(r.error().key(), "provider.codex.config.invalid");
    EXPECT_TRUE(r.error().text().starts_with("Codex 配置不是合法的 TOML（edited）："));
    EXPECT_TRUE(r.error().english().starts_with("The Codex configuration is not valid TOML (edited): "));
}

// Which of the editor's texts is broken, and where: the label in full-width brackets, then the
// parser's own message with its position. An empty text is an empty document.
TEST(TomlEdit, EditorParseNamesTheBrokenVersion) {
    auto broken = parse_editor_toml("model = \"x\"\n[model_providers.x\n", "provider.codex.editor.invalid_toml",
                                    "Codex", "edited");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().key(), "provider.codex.editor.invalid_toml");
    const std::string zh_head = "Codex 配置不是合法的 TOML（edited）：";
    ASSERT_TRUE(broken.error().text().starts_with(zh_head)) << broken.error().text();
    // What follows the Chinese head is the parser's message; the English text must end in the same
    // words, so only the head is translated.
    const std::string parser = broken.error().text().substr(zh_head.size());
    EXPECT_NE(parser.find("line 2"), std::string::npos) << parser;
    EXPECT_EQ(broken.error().english(), "The Codex configuration is not valid TOML (edited): " + parser);

    for (const char* text : {"", "\n"}) {
        auto empty = parse_editor_toml(text, "provider.grokbuild.editor.invalid_toml", "Grok Build", "stored");
        ASSERT_TRUE(empty) << empty.error().display();
        EXPECT_TRUE(empty->root().empty());
    }
}

// A standard table nested far deeper than any parsed text turns inline without a stack frame
// per level.
TEST(TomlEdit, DeepTablesTurnInline) {
    const std::size_t n = 100000;
    format::toml::Table top;
    format::toml::Table* t = &top;
    // `set` returns the stored entry, so `t` steps down into the table just added. Building this
    // way avoids recursion in the test itself.
    for (std::size_t i = 0; i < n; ++i) t = t->set("a", format::toml::Item(format::toml::Table{})).item.table.get();
    t->set("k", format::toml::Item(format::toml::Value::integer(1)));
    auto doc = parse_toml("t = { x = 1 }\n");
    // `t` in the document is inline, so the whole chain must be converted here. `top` is moved
    // from and not used again.
    set_toml_item_at_path(doc, {"t", "n"}, format::toml::Item(std::move(top)));
    std::string opening, closing;
    for (std::size_t i = 0; i < n; ++i) {
        opening += "{ a = ";
        closing += " }";
    }
    // Each level adds one opening and one closing around the innermost table: with n = 2 the value
    // would be `{ a = { a = { k = 1 } } }`.
    EXPECT_EQ(doc.render(), "t = { x = 1, n = " + opening + "{ k = 1 }" + closing + " }\n");
}
