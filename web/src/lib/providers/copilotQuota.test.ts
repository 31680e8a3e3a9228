import { describe, expect, it } from "vitest";
import type { Translate } from "./quota";
import { copilotBlockView, copilotPlanName, copilotQuotaLines, type CopilotUsage } from "./copilotQuota";

const t: Translate = (key, o) => (o ? `${key}${JSON.stringify(o)}` : key);
const NOW = Date.parse("2026-12-18T00:00:00Z");

const usage = (snapshots: CopilotUsage["quota_snapshots"], extra: Partial<CopilotUsage> = {}): CopilotUsage => ({
  copilot_plan: "individual_pro", quota_reset_date: "2027-01-01", quota_snapshots: snapshots, ...extra,
});

describe("Copilot usage as quota lines", () => {
  it("an allowance of 300 with 75 left is 75% used; an unlimited kind is left out", () => {
    const lines = copilotQuotaLines(usage({
      premium_interactions: { entitlement: 300, remaining: 75, unlimited: false },
      chat: { entitlement: 0, remaining: 0, unlimited: true },
    }), { t });
    expect(lines.map((l) => [l.key, l.label, l.left, l.tone, l.detail])).toEqual([
      ["premium", "subscription.copilotPremium", 25, "normal", 'subscription.copilotCount{"remaining":"75","total":"300"}'],
    ]);
    expect(copilotQuotaLines(usage({ premium_interactions: { entitlement: 300, remaining: 75 } }), { t, display: "used" })[0].bar).toBe(75);
  });

  it("keeps premium, completions, chat order whatever the reply's; every kind resets at the quota date", () => {
    const lines = copilotQuotaLines(usage({
      chat: { entitlement: 50, remaining: 5 }, completions: { entitlement: 2000, remaining: 2000 }, premium_interactions: { entitlement: 300, remaining: 0 },
    }), { t });
    expect(lines.map((l) => [l.key, l.short, l.left, l.tone])).toEqual([
      ["premium", "subscription.short.copilotPremium", 0, "danger"],
      ["completions", "subscription.short.copilotCompletions", 100, "normal"],
      ["chat", "subscription.short.copilotChat", 10, "warning"],
    ]);
    expect(new Set(lines.map((l) => l.resetsAt))).toEqual(new Set([Date.parse("2027-01-01")]));
  });

  it("a kind the plan does not include reads so in a block and is left out inline; one without an allowance is dropped", () => {
    const reply = usage({
      premium_interactions: { entitlement: 300, remaining: 300, has_quota: false },
      completions: { entitlement: 0, remaining: 0 },
      chat: { entitlement: -1, remaining: 3 },
    });
    const block = copilotQuotaLines(reply, { t });
    expect(block.map((l) => [l.key, l.text, l.tone, l.bar])).toEqual([["premium", "subscription.copilotNotIncluded", "normal", undefined]]);
    expect(copilotQuotaLines(reply, { t, inline: true })).toEqual([]);
  });

  it("formats the counts in the interface language", () => {
    const [line] = copilotQuotaLines(usage({ premium_interactions: { entitlement: 1500, remaining: 1250 } }), { t, locale: "de" });
    expect(line.detail).toBe('subscription.copilotCount{"remaining":"1.250","total":"1.500"}');
  });

  it("a reply without snapshots has no lines", () => {
    expect(copilotQuotaLines({ copilot_plan: "business" }, { t })).toEqual([]);
    expect(copilotQuotaLines(null, { t })).toEqual([]);
  });
});

describe("the Copilot plan", () => {
  it.each([
    [{ access_type_sku: "free_limited_copilot", copilot_plan: "individual" }, "Free"],
    [{ access_type_sku: "free_educational_quota", copilot_plan: "business" }, "Student"],
    [{ access_type_sku: "monthly_subscriber", copilot_plan: "individual" }, "Pro"],
    [{ copilot_plan: "individual" }, undefined],
    [{ copilot_plan: "individual_pro" }, "Pro+"],
    [{ copilot_plan: "individual_max" }, "Max"],
    [{ copilot_plan: "individual_edu" }, "Student"],
    [{ copilot_plan: "business" }, "Business"],
    [{ copilot_plan: "enterprise" }, "Enterprise"],
    [{ copilot_plan: "something_new" }, undefined],
  ] as [CopilotUsage, string | undefined][])("%j is %s", (u, name) => {
    expect(copilotPlanName(u)).toBe(name);
  });

  it("titles the block, or the generic title without a known plan", () => {
    const premium = { premium_interactions: { entitlement: 300, remaining: 150 } };
    const view = copilotBlockView(usage(premium), { t, now: NOW });
    expect(view.title).toBe("Pro+");
    expect(view.rows.map((r) => [r.line.label, r.bar, r.resetHint, r.note])).toEqual([
      ["subscription.copilotPremium", 50, "14d 0h", 'subscription.copilotCount{"remaining":"150","total":"300"}'],
    ]);
    expect(copilotBlockView(usage(premium, { copilot_plan: "odd" }), { t, now: NOW }).title).toBe("subscription.title");
  });
});
