import { describe, expect, it } from "vitest";
import { descriptionPreview, frontMatterValue, templateMatches, templateSlugError, withDescription } from "./piLogic";

describe("template names", () => {
  it.each([
    ["review", null],
    ["  review  ", null],
    ["fix-bug_2", null],
    ["", "pi.prompts.templateSlugRequired"],
    ["   ", "pi.prompts.templateSlugRequired"],
    ["con.md", "pi.prompts.templateSlugInvalid"],
    ["LPT1", "pi.prompts.templateSlugInvalid"],
    ["com10", null],
    [".hidden", "pi.prompts.templateSlugInvalid"],
    ["trailing.", "pi.prompts.templateSlugInvalid"],
    ["..", "pi.prompts.templateSlugInvalid"],
    ["two words", "pi.prompts.templateSlugInvalid"],
    ["a/b", "pi.prompts.templateSlugInvalid"],
    ["a\\b", "pi.prompts.templateSlugInvalid"],
    ["what?", "pi.prompts.templateSlugInvalid"],
    ["bell\u0007", "pi.prompts.templateSlugInvalid"],
    ["c1\u0085", "pi.prompts.templateSlugInvalid"],
    ["x".repeat(128), null],
    ["x".repeat(129), "pi.prompts.templateSlugInvalid"],
    ["é".repeat(65), "pi.prompts.templateSlugInvalid"], // 130 bytes
  ])("%j → %s", (slug, error) => {
    expect(templateSlugError(slug, [])).toBe(error);
  });

  it("refuses a name another template has", () => {
    expect(templateSlugError("review", ["review"])).toBe("pi.prompts.templateSlugExists");
    expect(templateSlugError(" review ", ["review"])).toBe("pi.prompts.templateSlugExists");
  });
});

describe("front matter", () => {
  const doc = [
    "---",
    "description: \"Review a \\\"diff\\\"\"",
    "argument-hint: '<file> it''s'",
    "notes: |",
    "  line one",
    "  line two",
    "folded: >",
    "  a",
    "",
    "  b",
    "---",
    "Body",
  ].join("\n");

  it("reads plain, quoted and block values", () => {
    expect(frontMatterValue(doc, "description")).toBe("Review a \"diff\"");
    expect(frontMatterValue(doc, "argument-hint")).toBe("<file> it's");
    expect(frontMatterValue(doc, "notes")).toBe("line one\nline two");
    expect(frontMatterValue(doc, "folded")).toBe("a b");
    expect(frontMatterValue("---\nonly opened\n", "only")).toBe("");
    expect(frontMatterValue("Body\n---\ndescription: x\n---\n", "description")).toBe("");
  });

  it("puts the notes first, replacing the old entry and keeping the rest byte for byte", () => {
    const out = withDescription(doc, "New notes");
    expect(out.split("\n").slice(0, 3)).toEqual(["---", "description: \"New notes\"", "argument-hint: '<file> it''s'"]);
    expect(out.endsWith("---\nBody")).toBe(true);
    expect(out.match(/description:/g)).toHaveLength(1);
    expect(frontMatterValue(out, "notes")).toBe("line one\nline two");
  });

  it("removes a block description with its lines, and drops a front matter left empty", () => {
    expect(withDescription("---\ndescription: |\n  old\n  text\n---\nBody", "")).toBe("Body");
    expect(withDescription("---\ndescription: |\n  old\n---\nBody", "Fresh")).toBe("---\ndescription: \"Fresh\"\n---\nBody");
  });

  it("makes a front matter when there is none, and leaves a text without notes alone", () => {
    expect(withDescription("Body\n", "  Check \"it\"  ")).toBe("---\ndescription: \"Check \\\"it\\\"\"\n---\nBody\n");
    expect(withDescription("Body\n", "  ")).toBe("Body\n");
  });

  it("keeps Windows line ends", () => {
    const crlf = "---\r\ndescription: old\r\nmodel: x\r\n---\r\nBody\r\n";
    expect(withDescription(crlf, "new")).toBe("---\r\ndescription: \"new\"\r\nmodel: x\r\n---\r\nBody\r\n");
  });
});

describe("the template list", () => {
  it("shortens notes to 140 characters with white space collapsed", () => {
    expect(descriptionPreview("  a \n\t b  ")).toBe("a b");
    const long = "x".repeat(200);
    expect(descriptionPreview(long)).toHaveLength(140);
    expect(descriptionPreview(long).endsWith("…")).toBe(true);
    expect(descriptionPreview("x".repeat(140))).toBe("x".repeat(140));
  });

  it("finds a template by name, notes, argument hint or text", () => {
    const t = { slug: "review", revision: "r", content: "---\ndescription: Careful look\nargument-hint: <pr>\n---\nCheck the tests" };
    for (const q of ["REV", "careful", "<pr>", "tests", ""]) expect(templateMatches(t, q)).toBe(true);
    expect(templateMatches(t, "deploy")).toBe(false);
  });
});
