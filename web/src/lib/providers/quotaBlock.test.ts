import { describe, expect, it } from "vitest";
import type { SubscriptionQuota, Translate } from "./quota";
import { expiredHintTool, extraUsageText, quotaBlockView } from "./quotaBlock";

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
    expect(["grokbuild", "claude", "agy"].map(expiredHintTool)).toEqual(["grok", "claude", "agy"]);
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

  it("no known window: the empty text as a muted footer when the widget has one", () => {
    const empty: SubscriptionQuota = { success: true, tiers: [{ name: "unknown_window", utilization: 1 }] };
    expect(quotaBlockView(empty, { t, now: NOW, emptyText: "nothing yet" })!.footers).toEqual([{ text: "nothing yet", tone: "muted" }]);
    expect(quotaBlockView(empty, { t, now: NOW })!.footers).toEqual([]);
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
