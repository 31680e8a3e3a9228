import { describe, expect, it } from "vitest";
import { inline, parseMarkdown, renderedText } from "./markdown";

describe("markdown", () => {
  it("parses the block kinds of transcript replies", () => {
    const md = "# Title\n\nSome **bold** and `code`.\n\n```ts\nconst a = 1;\n```\n\n3. three\n4. four\n\n- [x] done\n- [ ] todo\n\n> quoted\n\n---\n\n| a | b |\n|---|---|\n| 1 | 2 |";
    expect(parseMarkdown(md).map((b) => b.t)).toEqual(["h", "p", "code", "list", "list", "quote", "hr", "table"]);
    const [, , code, ordered, tasks] = parseMarkdown(md);
    expect(code).toEqual({ t: "code", lang: "ts", v: "const a = 1;" });
    expect(ordered).toMatchObject({ ordered: true, start: 3 });
    expect(tasks.t === "list" && tasks.items.map((i) => i.checked)).toEqual([true, false]);
  });

  it("parses inline marks, links, bare URLs, references and entities", () => {
    expect(inline("a *em* ~~no~~ H~2~O x^2^ &amp; &#x4e2d;")).toEqual([
      { t: "text", v: "a " }, { t: "em", c: [{ t: "text", v: "em" }] }, { t: "text", v: " " }, { t: "del", c: [{ t: "text", v: "no" }] },
      { t: "text", v: " H" }, { t: "sub", c: [{ t: "text", v: "2" }] }, { t: "text", v: "O x" }, { t: "sup", c: [{ t: "text", v: "2" }] },
      { t: "text", v: " & 中" },
    ]);
    expect(inline("see https://x.org/a, ok")[1]).toEqual({ t: "link", href: "https://x.org/a", c: [{ t: "text", v: "https://x.org/a" }] });
    const [p] = parseMarkdown("[docs][d]\n\n[d]: https://first\n[d]: https://second");
    expect(p.t === "p" && p.c[0]).toMatchObject({ t: "link", href: "https://first" });
    // A first definition that cannot be opened gives way to the next usable one.
    const [q] = parseMarkdown("[docs][d]\n\n[d]: notes.md\n[d]: ~/notes.md");
    expect(q.t === "p" && q.c[0]).toMatchObject({ t: "link", href: "~/notes.md" });
    // Inside a fenced block a line that reads like a definition is code, kept and not used.
    const [r, code] = parseMarkdown("[docs][d]\n\n```ini\n[d]: https://in-code\n```\n\n[d]: https://outside");
    expect(r.t === "p" && r.c[0]).toMatchObject({ t: "link", href: "https://outside" });
    expect(code).toEqual({ t: "code", lang: "ini", v: "[d]: https://in-code" });
  });

  it("keeps the parentheses of an address in a link, an image and a bare URL", () => {
    const wiki = "https://en.wikipedia.org/wiki/Set_(mathematics)";
    for (const [md, href] of [
      [`[sets](${wiki})`, wiki],
      [`[sets](${wiki} "title")`, wiki],
      ["[sp](<a b.md>)", "a b.md"],
      [`see ${wiki}.`, wiki],
      [`(see ${wiki})`, wiki],
      ["(see https://x.org/a)", "https://x.org/a"],
    ]) expect(inline(md).find((n) => n.t === "link")).toMatchObject({ href });
    expect(inline(`![pic](${wiki}.png)`)).toEqual([{ t: "img", alt: "pic", src: "https://en.wikipedia.org/wiki/Set_(mathematics).png" }]);
  });

  it("decodes the whole set of named entities, names matched exactly", () => {
    for (const [src, text] of [
      ["&notin; &CounterClockwiseContourIntegral; &AMP;", "∉ ∳ &"],
      ["&Amp; &bogus; &not", "&Amp; &bogus; &not"],
      ["&Lt; &lt;", "≪ <"],
      ["&#0; &#x1F600;", "&#0; 😀"],
    ]) expect(inline(src)).toEqual([{ t: "text", v: text }]);
  });

  it("nests strong and emphasis runs, and leaves underscores inside a word alone", () => {
    const em = (v: string) => ({ t: "em", c: [{ t: "text", v }] });
    const strong = (v: string) => ({ t: "strong", c: [{ t: "text", v }] });
    for (const [md, want] of [
      ["***both***", [{ t: "strong", c: [em("both")] }]],
      ["___both___", [{ t: "strong", c: [em("both")] }]],
      ["*em **b** in*", [{ t: "em", c: [{ t: "text", v: "em " }, strong("b"), { t: "text", v: " in" }] }]],
      ["**bold *em* in**", [{ t: "strong", c: [{ t: "text", v: "bold " }, em("em"), { t: "text", v: " in" }] }]],
      ["foo__bar__baz", [{ t: "text", v: "foo__bar__baz" }]],
      ["__init__ and *a*", [strong("init"), { t: "text", v: " and " }, em("a")]],
    ] as const) expect(inline(md)).toEqual(want);
  });

  it("keeps the items of a loose list in one list", () => {
    const shape = (md: string) => parseMarkdown(md).map((b) => (b.t === "list" ? `${b.ordered ? "ol" : "ul"}${b.start}:${b.items.length}` : b.t));
    for (const [md, want] of [
      ["1. first\n\n2. second\n\n3. third", ["ol1:3"]],
      ["- a\n\n- b\n\nafter", ["ul1:2", "p"]],
      ["1. a\n\n- b", ["ol1:1", "ul1:1"]],
      ["- a\n\n  more of a\n\n- b", ["ul1:2"]],
    ] as const) expect(shape(md)).toEqual(want);
  });

  it("reads tables with short delimiters and headings that end in a hash sign", () => {
    const cells = (b: ReturnType<typeof parseMarkdown>[number]) => (b.t === "table" ? [b.head, ...b.rows].map((r) => r.map((c) => renderedText([{ t: "p", c }]))) : b.t);
    for (const [md, want] of [
      ["|a|b|\n|-|-|\n|1|2|", [["a", "b"], ["1", "2"]]],
      ["| a | b |\n| :-- | --: |\n| 1 | 2 |", [["a", "b"], ["1", "2"]]],
      // Not as many delimiter cells as header cells: no table.
      ["a | b\n---", "h"],
    ] as const) expect(cells(parseMarkdown(md)[0])).toEqual(want);
    expect(parseMarkdown("## Using C#\n\n# Title ##\n\n#hashtag\n\n#")).toEqual([
      { t: "h", level: 2, c: [{ t: "text", v: "Using C#" }] },
      { t: "h", level: 1, c: [{ t: "text", v: "Title" }] },
      { t: "p", c: [{ t: "text", v: "#hashtag" }] },
      { t: "h", level: 1, c: [] },
    ]);
  });

  it("reads a paragraph underlined with = or - as a heading, and a rule only after a blank line", () => {
    expect(parseMarkdown("Title\n===\n\nSub *part*\ntwo\n---\n\n---")).toEqual([
      { t: "h", level: 1, c: [{ t: "text", v: "Title" }] },
      { t: "h", level: 2, c: [{ t: "text", v: "Sub " }, { t: "em", c: [{ t: "text", v: "part" }] }, { t: "text", v: " two" }] },
      { t: "hr" },
    ]);
  });

  it("renders long texts as paragraphs and fenced code only", () => {
    const long = `${"word ".repeat(14_000)}\n\n\`\`\`\n**not bold**\n\`\`\`\n\n# not a heading`;
    const blocks = parseMarkdown(long);
    expect(blocks.map((b) => b.t)).toEqual(["p", "code", "p"]);
    expect(blocks[2]).toEqual({ t: "p", c: [{ t: "text", v: "# not a heading" }] });
  });

  it("counts the limit in characters, not UTF-16 units", () => {
    // 40,000 emoji are 80,000 units but fewer characters than the limit: still Markdown.
    const emoji = `# Title\n\n${"😀".repeat(40_000)}`;
    expect(parseMarkdown(emoji).map((b) => b.t)).toEqual(["h", "p"]);
    expect(parseMarkdown(`# Title\n\n${"😀".repeat(70_000)}`)[0]).toEqual({ t: "p", c: [{ t: "text", v: "# Title" }] });
  });

  it("gives the visible text without link targets", () => {
    expect(renderedText(parseMarkdown("see [docs](https://x/needle)"))).toBe("see docs");
  });
});
