import { describe, expect, it } from "vitest";
import listed from "../../scripts/expected-texts.json?raw";
import en from "./locales/en";
import { DEFAULT_TEXTS } from "./defaultTexts";
import { bundleTexts, measure, measureKeyed, withDefaultTexts, type ExpectedText } from "./textCoverage";

describe("quoted texts against the English bundle", () => {
  const sample = {
    a: { failed: "Export config failed: {{message}}", hours: "{{n}} hours", upper: "Reset config" },
    b: { confirm: "First paragraph.\n\nSecond paragraph.", items_one: "{{count}} item", items_other: "{{count}} items" },
    c: { exact: "Uninstall {{tool}}?", spaced: "Used by {{ count }} provider(s)" },
  };
  const { holds } = bundleTexts(sample);

  it.each([
    ["the same text", "Uninstall {{tool}}?", true],
    ["single-brace placeholders", "Uninstall {tool}?", true],
    ["blanks inside the braces", "Used by {{count}} provider(s)", true],
    ["another placeholder name", "Uninstall {{name}}?", false],
    ["a changed word", "Remove {{tool}}?", false],
    ["a number put into a template", "6 hours", true],
    ["a word put into a number's place", "many hours", false],
    ["a label the screen follows with a value", "Export config failed:", true],
    ["a label followed by more words", "Export config", false],
    ["one paragraph of a dialog text", "Second paragraph.", true],
    ["half a paragraph", "Second", false],
    ["prose quoting a label in lower case", "reset config", true],
    ["the \"(s)\" wording of a plural text", "{{count}} item(s)", true],
  ])("%s", (_, text, expected) => expect(holds(text)).toBe(expected));

  it("counts texts of what is not built apart, and reports a fixed key holding another text", () => {
    const list: ExpectedText[] = [
      { screen: "A", text: "Reset config", key: "a.upper" },
      { screen: "A", text: "Uninstall {{tool}}?", key: "a.upper" },
      { screen: "A", text: "Missing text" },
      { screen: "A", text: "Later text", built: false, why: "not yet" },
    ];
    const { screens, elsewhere } = measure(list, sample);
    const a = screens.get("A")!;
    expect([a.found, a.total]).toEqual([2, 3]);
    expect(a.missing.map((e) => e.text)).toEqual(["Missing text"]);
    expect(a.unbuilt.map((e) => [e.text, e.here])).toEqual([["Later text", false]]);
    expect(elsewhere.map((e) => e.text)).toEqual(["Uninstall {{tool}}?"]);
  });

  it("counts a fixed key only when it holds the text word for word", () => {
    const list: ExpectedText[] = [
      { screen: "A", text: "Reset config", key: "a.upper" },
      { screen: "A", text: "{{count}} items", key: "b.items" },
      { screen: "A", text: "{{count}} item(s)", key: "b.items" },
      { screen: "A", text: "Reset config(s)", key: "a.upper" },
      { screen: "A", text: "Used by {{count}} provider(s)", key: "c.spaced" },
      { screen: "A", text: "reset config", key: "a.upper" },
      { screen: "A", text: "Reset config", key: "a.gone" },
      { screen: "A", text: "No key here" },
      { screen: "A", text: "Later text", key: "a.later", built: false, why: "not yet" },
    ];
    const a = measureKeyed(list, sample).get("A")!;
    expect([a.exact, a.total]).toEqual([3, 7]);
    expect(a.absent.map((e) => [e.key, e.have])).toEqual([
      ["a.upper", "Reset config"], ["c.spaced", "Used by {{ count }} provider(s)"], ["a.upper", "Reset config"], ["a.gone", undefined],
    ]);
    expect(a.leftOut.map((e) => e.key)).toEqual(["a.later"]);
  });

  it("counts a key shown through its default text as held there, without touching the bundle", () => {
    const list: ExpectedText[] = [{ screen: "A", text: "Shown anyway", key: "d.inner.shown" }];
    const tree = withDefaultTexts(sample, { "d.inner.shown": "Shown anyway" });
    expect(measureKeyed(list, tree).get("A")!.exact).toBe(1);
    expect(measure(list, tree).elsewhere).toEqual([]);
    expect(measureKeyed(list, sample).get("A")!.exact).toBe(0);
    expect(sample).not.toHaveProperty("d");
  });
});

describe("the texts each built screen is meant to show", () => {
  const expected = JSON.parse(listed) as ExpectedText[];
  const shown = withDefaultTexts(en, DEFAULT_TEXTS);
  const { screens, elsewhere } = measure(expected, shown);

  it("are all in the English bundle", () => {
    const missing = [...screens].flatMap(([name, s]) => s.missing.map((e) => `${name}: ${e.key ?? ""} ${JSON.stringify(e.text)}`));
    expect(missing).toEqual([]);
  });

  it("sit under their fixed keys, word for word, wherever a key is fixed", () => {
    expect(elsewhere.map((e) => e.key)).toEqual([]);
    const keyed = measureKeyed(expected, shown);
    expect([...keyed.values()].flatMap((s) => s.absent.map((e) => e.key))).toEqual([]);
    expect(keyed.get("Interface languages and texts")!.total).toBeGreaterThan(100);
  });

  it("give every text of what is not built its reason", () => {
    const unexplained = expected.filter((e) => e.built === false && !e.why).map((e) => e.text);
    expect(unexplained).toEqual([]);
  });
});
