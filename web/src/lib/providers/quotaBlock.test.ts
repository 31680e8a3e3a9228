import { describe, expect, it } from "vitest";
import type { SubscriptionQuota, Translate } from "./quota";
import { expiredHintTool, extraUsageText, planUsageBlockView, quotaBlockView } from "./quotaBlock";

// Keys come back with their values, so a test sees both the text chosen and what it was given.
const t: Translate = (key, o) => (o ? `${key}${JSON.stringify(o)}` : key);
const NOW = Date.parse("2026-12-18T00:00:00Z");
const H = 3_600_000;

describe("a failed reply in a block", () => {
  it.each([
    ["expired", "grokbuild", 'subscription.expiredHint{"tool":"grok"}'],
    ["refresh_pending", "codex", 'subscription.expiredHint{"tool":"codex"}'],
    ["expired", undefined, "subscription.expiredHintAccounts"],
    ["valid", "claude", "boom"],
  ] as const)("%s for tool %s: no rows, the danger footer then %s", (credentialStatus, tool, detail) => {
    const view = quotaBlockView({ success: false, credentialStatus, error: "boom" }, { t, now: NOW, tool });
    expect(view).toEqual({ title: "subscription.title", rows: [], footers: [{ text: "quota.failed", tone: "danger", detail }] });
  });

  it("a failure without an error text gives the generic reason", () => {
    expect(quotaBlockView({ success: false, error: "  " }, { t, now: NOW })?.footers[0].detail).toBe("subscription.queryFailed");
  });

  it.each(["not_found", "parse_error"])("draws nothing for %s credentials, nor without a reply", (credentialStatus) => {
    expect(quotaBlockView({ success: false, credentialStatus }, { t, now: NOW, tool: "claude" })).toBeNull();
    expect(quotaBlockView(undefined, { t, now: NOW })).toBeNull();
  });

  it("names only Grok Build's command differently", () => {
    expect(["grokbuild", "claude", "agy", "some-tool"].map(expiredHintTool)).toEqual(["grok", "claude", "agy", "some-tool"]);
  });
});

describe("a successful reply in a block", () => {
  const reply: SubscriptionQuota = {
    success: true,
    credentialStatus: "valid",
    tiers: [
      { name: "five_hour", utilization: 30, resetsAt: new Date(NOW + 2 * H).toISOString() },
      { name: "seven_day_sonnet", utilization: 85, resetsAt: new Date(NOW - H).toISOString() },
      { name: "unknown_window", utilization: 10 },
    ],
    resetCredits: { expiresAt: [new Date(NOW + 10 * H).toISOString()] },
    creditsBalance: 100,
  };

  it("keeps every known window (the Sonnet week too), then resets, then credits", () => {
    const view = quotaBlockView(reply, { t, now: NOW })!;
    expect(view.rows.map((r) => r.line.key)).toEqual(["five_hour", "seven_day_sonnet", "resetCredits", "credits-balance"]);
  });

  it("a window has its bar and a reset hint only while the reset is ahead; other rows a caption and their note", () => {
    const [five, sonnet, resets, credits] = quotaBlockView(reply, { t, now: NOW })!.rows;
    expect([five.bar, five.resetHint, five.caption]).toEqual([70, "2h 0m", undefined]);
    expect([sonnet.bar, sonnet.resetHint]).toEqual([15, undefined]);
    expect([resets.bar, resets.caption, resets.note]).toEqual([undefined, 'quota.resetCredits.count{"count":1}', 'quota.resetCredits.expiresIn{"time":"10h 0m"}']);
    expect(credits.caption).toBe('quota.credits.value{"value":"$4"}');
  });

  it("the used display fills the bar with the used share", () => {
    expect(quotaBlockView(reply, { t, now: NOW, display: "used" })!.rows[0].bar).toBe(30);
  });

  it("no known window: the empty text as a muted footer when the widget has one, else no panel", () => {
    const empty: SubscriptionQuota = { success: true, tiers: [{ name: "unknown_window", utilization: 1 }],
      extraUsage: { isEnabled: true, usedCredits: 1, monthlyLimit: null, currency: "USD" } };
    expect(quotaBlockView(empty, { t, now: NOW, emptyText: "nothing yet" })!.footers).toEqual([{ text: "nothing yet", tone: "muted" }]);
    expect(quotaBlockView(empty, { t, now: NOW })).toBeNull();
  });
});

describe("the extra-usage footer", () => {
  it.each([
    [{ isEnabled: true, usedCredits: 1.5, monthlyLimit: 20, currency: "USD" }, "subscription.extraUsage: $1.50 / $20.00"],
    [{ isEnabled: true, usedCredits: null, monthlyLimit: null, currency: "USD" }, "subscription.extraUsage: $0.00"],
    [{ isEnabled: true, usedCredits: 3, monthlyLimit: 10, currency: "EUR" }, "subscription.extraUsage: 3.00 / 10.00"],
    [{ isEnabled: false, usedCredits: 3, monthlyLimit: 10, currency: "USD" }, null],
    [null, null],
  ])("%j reads %s", (extra, text) => {
    expect(extraUsageText(extra, t)).toBe(text);
  });

  it("follows the rows in the block", () => {
    const view = quotaBlockView({ success: true, tiers: [{ name: "five_hour", utilization: 1 }], extraUsage: { isEnabled: true, usedCredits: 2 } }, { t, now: NOW })!;
    expect(view.footers).toEqual([{ text: "subscription.extraUsage: 2.00" }]);
  });
});

describe("the plan usage block", () => {
  it.each([
    [{ success: false, error: "HTTP 401" }, undefined, "HTTP 401"],
    [{ success: false }, undefined, "usage.queryFailed"],
    [undefined, "network error", "network error"],
  ] as const)("a failed query %j / %s: the danger footer with its reason, under Plan usage, no sign-in hint", (r, error, reason) => {
    expect(planUsageBlockView(r, "general", { t, now: NOW, error })).toEqual({
      title: "usage.planUsage", rows: [], footers: [{ text: "quota.failed", tone: "danger", detail: reason }],
    });
  });

  it("nothing before the first result", () => {
    expect(planUsageBlockView(undefined, "general", { t, now: NOW })).toBeNull();
    expect(planUsageBlockView({ success: true, data: [{ planName: "p" }] }, "general", { t, now: NOW })).toBeNull();
  });

  it("a coding plan's windows: titled with the plan label, which also starts every note; reset and dollars from the JSON extra", () => {
    const extra = (o: object) => JSON.stringify(o);
    const view = planUsageBlockView({
      success: true,
      data: [
        { planName: "five_hour", used: 40, unit: "%", extra: extra({ resetsAt: new Date(NOW + 3 * H).toISOString(), planLabel: "Lite", usedValueUsd: 2 }) },
        { planName: "weekly_limit", used: 95, unit: "%", extra: new Date(NOW + 30 * H).toISOString() },
      ],
    }, "token_plan", { t, now: NOW })!;
    expect(view.title).toBe("Lite");
    expect(view.rows.map((r) => [r.line.key, r.bar, r.resetHint, r.note, r.line.tone])).toEqual([
      ["five_hour", 60, "3h 0m", "Lite", "normal"],
      ["weekly_limit", 5, "1d 6h", "Lite", "warning"],
    ]);
  });

  it("a coding plan without a label keeps the Plan usage title; a JSON-looking extra that does not parse is the reset time", () => {
    const view = planUsageBlockView({ success: true, data: [{ planName: "monthly", used: 10, unit: "%", extra: "{oops" }] }, "token_plan", { t, now: NOW })!;
    expect([view.title, view.rows[0].resetHint, view.rows[0].note]).toEqual(["usage.planUsage", undefined, undefined]);
  });

  it("other entries: one row each, labelled by plan name (else a dash), amounts in the bar's place, extra as the note", () => {
    const view = planUsageBlockView({
      success: true,
      data: [
        { planName: "Pro", remaining: 12.5, unit: "USD", extra: "renews monthly" },
        { remaining: 30, total: 40, used: 10, unit: "USD" },
        { total: -1, used: 3.5, unit: "USD" },
        { planName: "Old", isValid: false, invalidMessage: "key revoked" },
      ],
    }, "general", { t, now: NOW })!;
    expect(view.title).toBe("usage.planUsage");
    expect(view.rows.map((r) => [r.line.label, r.line.value, r.bar, r.caption, r.note, r.line.tone])).toEqual([
      ["Pro", "12.50 USD", undefined, "", "renews monthly", "normal"],
      ["—", "30.00 USD", 75, undefined, undefined, "normal"],
      // An unlimited total is no total: only the used amount is told.
      ["—", "3.50 USD", undefined, "usage.used 3.50 USD", undefined, "plain"],
      ["Old", "", undefined, "key revoked", undefined, "danger"],
    ]);
  });
});
