import { describe, expect, it } from "vitest";
import type { Preset, PresetEntry } from "./presets";
import { presetRows, rowOf, rowSearch, versionLabel, versionSelector } from "./presetRows";

const e = (id: string, preset: Partial<Preset>): PresetEntry => ({ id, preset: { name: id, ...preset } });
const glmIntl = e("glm-intl", { name: "GLM Global", family: "glm", planKey: "coding", regionKey: "intl", websiteUrl: "https://z.ai" });
const glmCn = e("glm-cn", { name: "GLM", family: "glm", planKey: "coding", regionKey: "cn", websiteUrl: "https://open.bigmodel.cn" });
const glmPayg = e("glm-payg", { name: "GLM PAYG", family: "glm", planKey: "payg", regionKey: "cn", websiteUrl: "https://open.bigmodel.cn" });
const lone = e("lone", { name: "Lone", family: "solo", websiteUrl: "https://www.lone.io" });
const other = e("other", { name: "Other", websiteUrl: "https://api.other.com" });
const t = (k: string) => k.split(".").pop() ?? k;
const name = (x: PresetEntry) => x.preset.name;
const label = (x: PresetEntry) => versionLabel(x, name(x), t);

describe("preset rows", () => {
  it("gathers a family of two or more at its first member, versions by plan then region", () => {
    const rows = presetRows([other, glmIntl, lone, glmPayg, glmCn]);
    expect(rows.map((r) => r.versions.map((v) => v.id))).toEqual([["other"], ["glm-cn", "glm-intl", "glm-payg"], ["lone"]]);
    expect(rows[1].family).toBe("glm");
    expect(rows[2].family).toBeUndefined();
  });

  it.each<[string, boolean, string[]]>([
    ["", true, []],
    ["glm", true, []],
    ["bigmodel", true, []],
    ["global", true, ["glm-intl"]],
    ["intl", true, ["glm-intl"]],
    ["z.ai", true, ["glm-intl"]],
    ["payg cn", true, ["glm-payg"]],
    ["nothing", false, []],
  ])("family row search %j", (query, match, hits) => {
    const [row] = presetRows([glmCn, glmIntl, glmPayg]);
    const out = rowSearch(row, query, name, label);
    expect(out.match).toBe(match);
    expect(out.hits.map((h) => h.id)).toEqual(hits);
  });

  it("leaves a hidden version out of the picked entry's row, so the form offers no switch to it", () => {
    const hiddenPayg = e("glm-payg", { ...glmPayg.preset, hidden: true });
    expect(rowOf([glmCn, hiddenPayg, glmIntl], "glm-cn")?.versions.map((v) => v.id)).toEqual(["glm-cn", "glm-intl"]);
    // With its only sibling hidden, a family member is a row of its own: no version selector.
    const row = rowOf([glmCn, { ...hiddenPayg }], "glm-cn");
    expect([row?.family, row?.versions.length]).toEqual([undefined, 1]);
    expect(rowOf([glmCn, hiddenPayg], "glm-payg")).toBeUndefined();
  });

  it("labels a version by plan and region, else domain, else name", () => {
    expect(label(glmCn)).toBe("coding · cn");
    expect(label(other)).toBe("api.other.com");
    expect(label(e("bare", {}))).toBe("bare");
  });
});

describe("version selector", () => {
  const v = (planKey?: string, regionKey?: string, websiteUrl?: string): Preset => ({ name: "v", planKey, regionKey, websiteUrl });
  it.each<[string, Preset[], ReturnType<typeof versionSelector>]>([
    ["full plan × region grid", [v("payg", "intl"), v("payg", "cn"), v("coding", "cn"), v("coding", "intl")],
      { kind: "grid", plans: ["payg", "coding"], regions: ["cn", "intl"] }],
    ["grid with a pair missing falls to a list", [v("payg", "intl"), v("payg", "cn"), v("coding", "cn")], { kind: "list" }],
    ["distinct plans", [v("payg", "cn"), v("coding", "cn")], { kind: "plan", values: ["payg", "coding"] }],
    ["distinct regions", [v(undefined, "cn"), v(undefined, "intl")], { kind: "region", values: ["cn", "intl"] }],
    ["one plan, distinct domains", [v("payg", undefined, "https://a.com"), v("payg", undefined, "https://b.com")], { kind: "label" }],
    ["same domain twice", [v(undefined, undefined, "https://a.com"), v(undefined, undefined, "https://a.com")], { kind: "list" }],
  ])("%s", (_, versions, expected) => expect(versionSelector(versions)).toEqual(expected));
});
