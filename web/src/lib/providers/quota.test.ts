import { afterEach, describe, expect, it, vi } from "vitest";
import { planUsageBlockView } from "./quotaBlock";
import {
  autoQueryMinutes, quotaFailureReason, compactLines, compactQuotaView, creditsValue, formatResetIn, isTransientError, quotaLines, quotaQueryTiming, relativeTime,
  planUsageLines, quotaAsUsage, refreshAtLeast, refreshFailed, quotaTestText, resetCreditsLine, shownResult, tierLine, tokenPlanQuota, usageLines, usageQueryTiming,
  type QuotaLine, type Translate,
} from "./quota";

// Keys come back with their values, so a test sees both the text chosen and what it was given.
const t: Translate = (key, o) => (o ? `${key}${JSON.stringify(o)}` : key);
const NOW = Date.parse("2026-12-18T00:00:00Z");
const H = 3_600_000;

describe("a quota window as a line", () => {
  it.each([
    [0, 100, "normal", "quota.tierLeft"],
    [80.4, 20, "normal", "quota.tierLeft"],
    [80.6, 19, "warning", "quota.tierLeft"],
    [99.4, 1, "warning", "quota.tierLeft"],
    [99.6, 0, "danger", "quota.tierUsedUp"],
    [130, 0, "danger", "quota.tierUsedUp"],
  ])("utilization %d leaves %d%% (%s, %s)", (utilization, left, tone, key) => {
    const line = tierLine({ name: "five_hour", utilization }, t);
    expect([line.left, line.tone, line.text.startsWith(key)]).toEqual([left, tone, true]);
  });

  it.each([["Sonnet", "Sonnet "], ["Günlük", "Günlük "], ["Café", "Café "], ["5", "5 "], ["5小时", "5小时"], ["Недельный", "Недельный"]])(
    "a label %s is followed by %j where a Chinese text needs the space", (name, spaced) => {
      expect(tierLine({ name, utilization: 10 }, (key, o) => (key === "quota.tierLeft" ? String(o?.labelSp) : key)).text).toBe(spaced);
    });

  it("the used display shows and fills the used share; the tone still follows what is left", () => {
    const line = tierLine({ name: "seven_day", utilization: 85 }, t, "used");
    expect([line.value, line.bar, line.tone]).toEqual(["85%", 85, "warning"]);
    expect(line.text).toBe('quota.tierUsed{"label":"subscription.sevenDay","labelSp":"subscription.sevenDay ","value":"85%"}');
  });

  it.each([
    [25 * H + 30 * 60_000, "1d 1h"],
    [24 * H, "24h 0m"],
    [H + 5 * 60_000, "1h 5m"],
    [H, "60m"],
    [59 * 60_000 + 59_000, "59m"],
    [-5000, "0m"],
  ])("%d ms until the reset reads %s", (ms, text) => expect(formatResetIn(ms)).toBe(text));

  it.each([
    [30_000, "usage.justNow"],
    [90_000, 'usage.minutesAgo{"count":1}'],
    [3 * H, 'usage.hoursAgo{"count":3}'],
    [50 * H, 'usage.daysAgo{"count":2}'],
  ])("%d ms ago reads %s", (ago, text) => expect(relativeTime(NOW - ago, NOW, t)).toBe(text));
});

const line = (key: string, left: number | undefined, window: number, short = true): QuotaLine =>
  ({ kind: "tier", key, label: key, short: short ? key : undefined, window, left, tone: "normal", value: "", text: key });

describe("the compact view's two lines", () => {
  it.each([
    ["all short: the smallest window plus the tightest other",
      [line("week", 10, 2), line("5h", 90, 0), line("month", 40, 3), line("opus", 5, 2)], ["5h", "opus"]],
    ["the smallest window may itself be the tightest",
      [line("5h", 3, 0), line("week", 50, 2), line("month", 40, 3)], ["5h", "month"]],
    ["a line without a short form: the two tightest, in original order",
      [line("week", 10, 2), line("5h", 90, 0), line("merged", 30, 2, false), line("month", 50, 3)], ["week", "merged"]],
    ["lines without a share come last among the tightest",
      [line("resets", undefined, 10, false), line("5h", 60, 0), line("week", 70, 2)], ["5h", "week"]],
    ["ties keep the earlier line", [line("a", 50, 2, false), line("b", 50, 2), line("c", 50, 2)], ["a", "b"]],
    ["two or fewer lines are all kept", [line("week", 10, 2), line("5h", 90, 0)], ["week", "5h"]],
  ])("%s", (_name, lines, want) => expect(compactLines(lines).map((l) => l.key)).toEqual(want));
});

describe("a quota reply as lines", () => {
  const reply = (o: object) => ({ success: true, credentialStatus: "valid", ...o });

  it.each(["not_found", "parse_error"])("draws nothing without usable credentials (%s)", (credentialStatus) => {
    expect(quotaLines(reply({ credentialStatus, tiers: [{ name: "five_hour", utilization: 1 }] }), { t, now: NOW })).toBeNull();
  });

  it.each([
    [{ credentialStatus: "expired" }, "quota.failed: quota.reason.loginExpired"],
    [{ credentialStatus: "refresh_pending" }, "quota.failed: quota.reason.tokenRefreshPending"],
    [{ error: "  HTTP 401 bad token \n" }, "quota.failed: HTTP 401 bad token"],
    [{}, "quota.failed: subscription.queryFailed"],
  ])("a failed reply is one failure line: %j", (o, text) => {
    const r = quotaLines(reply({ success: false, ...o }), { t, now: NOW });
    expect(r?.lines.map((l) => [l.kind, l.text])).toEqual([["failed", text]]);
  });

  it("inline merges the Antigravity families keeping the fullest, drops the Sonnet week and unknown windows", () => {
    const q = reply({
      tiers: [
        { name: "agy_gemini_five_hour", utilization: 30 }, { name: "agy_gemini_weekly", utilization: 70 },
        { name: "seven_day_sonnet", utilization: 99 }, { name: "mystery", utilization: 50 },
      ],
    });
    const inline = quotaLines(q, { t, now: NOW, inline: true });
    expect(inline?.lines.map((l) => [l.key, l.label, l.left])).toEqual([["agy_gemini_weekly", "subscription.agyGemini", 30]]);
    expect(inline?.hidden).toBe(true);
    const block = quotaLines(q, { t, now: NOW });
    expect(block?.lines.map((l) => l.label)).toEqual(["subscription.agyGeminiFiveHour", "subscription.agyGeminiWeekly", "subscription.sevenDaySonnet"]);
  });

  it("credits and resets: after the windows in a block; inline credits only once a window is used up, before the resets", () => {
    const base = { resetCredits: { expiresAt: [null] }, creditsBalance: 1000 };
    const kinds = (o: object, inline: boolean) => quotaLines(reply({ ...base, ...o }), { t, now: NOW, inline })?.lines.map((l) => l.kind);
    expect(kinds({ tiers: [{ name: "five_hour", utilization: 10 }] }, false)).toEqual(["tier", "resetCredits", "credits"]);
    expect(kinds({ tiers: [{ name: "five_hour", utilization: 10 }] }, true)).toEqual(["tier", "resetCredits"]);
    expect(kinds({ tiers: [{ name: "five_hour", utilization: 100 }] }, true)).toEqual(["tier", "credits", "resetCredits"]);
  });

  it("reset credits count what has not expired and warn when the first expires within 72 hours", () => {
    const iso = (ms: number) => new Date(NOW + ms).toISOString();
    const r = resetCreditsLine({ expiresAt: [iso(-H), iso(71 * H), null, iso(200 * H), "garbage"] }, NOW, t);
    expect([r?.value, r?.tone]).toEqual(["3", "warning"]);
    expect(resetCreditsLine({ expiresAt: [iso(73 * H), null] }, NOW, t)?.tone).toBe("plain");
    expect(resetCreditsLine({ expiresAt: [iso(-H)] }, NOW, t)).toBeNull();
  });

  it.each([[0, "<$1"], [24, "<$1"], [25, "$1"], [1000, "$40"], [1012, "$40"], [1013, "$41"]])(
    "a credit balance of %d reads %s", (balance, text) => expect(creditsValue(balance)).toBe(text));
});

describe("usage-script results as lines", () => {
  it.each([
    [{ planName: "Pro", remaining: 12.5, unit: "USD" }, "balance", "normal", "Pro · 12.50 USD"],
    [{ remaining: 0, unit: "USD" }, "balance", "danger", "0.00 USD"],
    [{ total: -1, used: 3.5, unit: "USD" }, "plain", "plain", 'usage.used 3.50 USD'],
    [{ isValid: false, invalidMessage: "key revoked" }, "invalid", "danger", "key revoked"],
    [{ isValid: false }, "expired", "danger", "quota.planExpired"],
  ])("%j is a %s line", (entry, kind, tone, text) => {
    const [l] = usageLines({ success: true, data: [entry] }, t) ?? [];
    expect([l.kind, l.tone, l.text]).toEqual([kind, tone, text]);
  });

  it("a used value with total −1 has no total in its summary", () => {
    const [l] = usageLines({ success: true, data: [{ planName: "P", total: -1, used: 3.5, unit: "USD" }] }, t) ?? [];
    expect(l.detail).toBe("P · usage.used 3.50 USD");
  });

  it("failures: the result's error, else the query-failed text, or the call's own error", () => {
    expect(usageLines({ success: false, error: " 500 " }, t)?.[0].text).toBe("quota.failed: 500");
    expect(usageLines({ success: false }, t)?.[0].text).toBe("quota.failed: usage.queryFailed");
    expect(usageLines(undefined, t, "boom")?.[0].text).toBe("quota.failed: boom");
    expect(usageLines(undefined, t)).toBeNull();
  });

  it("a failure the application wrote in Chinese reads in the page's language", async () => {
    const { default: i18next } = await import("i18next");
    const { default: en } = await import("../../i18n/locales/en");
    await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const raw = "IO 错误: No space left on device (os error 28)";
    for (const text of [usageLines({ success: false, error: raw }, t)?.[0].text ?? "",
      planUsageBlockView({ success: false, error: raw }, "general", { t, now: NOW })?.footers[0].detail ?? "",
      quotaFailureReason({ tool: "claude", credentialStatus: "valid", credentialMessage: null, success: false, tiers: [], extraUsage: null, error: raw, queriedAt: 1 }, t)]) {
      expect(text).toContain("No space left on device");
      expect(text).not.toMatch(/[\u3400-\u9fff]/);
    }
  });
});

describe("the compact widget's breakdown", () => {
  it("merged Antigravity windows keep the fuller one inline; the breakdown lists each", () => {
    const view = compactQuotaView({ success: true, tiers: [{ name: "agy_gemini_five_hour", utilization: 30 }, { name: "agy_gemini_weekly", utilization: 70 }] },
      { t, now: NOW });
    expect(view?.lines.map((l) => [l.label, l.value])).toEqual([["subscription.agyGemini", "30%"]]);
    expect(view?.breakdown?.map((l) => [l.key, l.value])).toEqual([["agy_gemini_five_hour", "70%"], ["agy_gemini_weekly", "30%"]]);
  });

  it("a Sonnet week alone draws nothing inline but is in the breakdown; nothing hidden means no breakdown", () => {
    const sonnet = compactQuotaView({ success: true, tiers: [{ name: "seven_day_sonnet", utilization: 10 }] }, { t, now: NOW });
    expect(sonnet?.lines).toEqual([]);
    expect(sonnet?.breakdown?.map((l) => l.key)).toEqual(["seven_day_sonnet"]);
    const plain = compactQuotaView({ success: true, tiers: [{ name: "five_hour", utilization: 10 }], creditsBalance: 5 }, { t, now: NOW });
    expect(plain?.breakdown).toBeUndefined();
  });
});

describe("a refresh's outcome", () => {
  const ok = tierLine({ name: "five_hour", utilization: 10 }, t);
  const failed: QuotaLine = { ...ok, kind: "failed", key: "failed" };
  it.each([
    ["a rejection", { status: "rejected", reason: new Error("x") }, [ok], true],
    ["a query result in error", { status: "fulfilled", value: { isError: true, status: "error" } }, [ok], true],
    ["an error marker", { status: "fulfilled", value: { error: "boom" } }, [ok], true],
    ["a failure line shown", { status: "fulfilled", value: { isError: false, status: "success" } }, [failed], true],
    // A slow refresh is judged before its widget draws the new answer: the lines are still the old good ones.
    ["an answer that says it failed, the old lines still drawn", { status: "fulfilled",
      value: { isError: false, status: "success", error: null, data: { success: false, error: "HTTP 401" } } }, [ok], true],
    ["a good answer", { status: "fulfilled", value: { isError: false, status: "success", error: null, data: { success: true } } }, [ok], false],
  ] as [string, PromiseSettledResult<unknown>, QuotaLine[], boolean][])("%s", (_, outcome, lines, verdict) => {
    expect(refreshFailed(outcome, lines)).toBe(verdict);
  });
});

describe("a refresh's spinner", () => {
  afterEach(() => vi.useRealTimers());
  const settledAt = async (answerMs: number, fail = false) => {
    vi.useFakeTimers();
    let settled: number | null = null;
    const start = Date.now();
    const op = () => new Promise((resolve, reject) => setTimeout(() => (fail ? reject(new Error("x")) : resolve("ok")), answerMs));
    const done = refreshAtLeast(op).then((o) => {
      settled = Date.now() - start;
      return o;
    });
    await vi.advanceTimersByTimeAsync(599);
    const early = settled;
    await vi.advanceTimersByTimeAsync(Math.max(answerMs, 600));
    return { early, settled, outcome: await done };
  };

  it("an answer within 100 ms still spins for 600 ms", async () => {
    const r = await settledAt(100);
    expect(r.early).toBeNull();
    expect(r.settled).toBe(600);
    expect(r.outcome).toEqual({ status: "fulfilled", value: "ok" });
  });

  it("a slow answer spins until it settles, and a rejection is reported, not thrown", async () => {
    const r = await settledAt(1500, true);
    expect(r.settled).toBe(1500);
    expect(r.outcome.status).toBe("rejected");
  });
});

describe("coding-plan results as quota windows", () => {
  // The rows the coding-plan query answers: windows in "%", the reset time or a JSON extra.
  const plan = {
    success: true,
    data: [
      { planName: "five_hour", used: 40, remaining: 60, total: 100, unit: "%",
        extra: '{"resetsAt":"2026-12-18T02:00:00Z","usedValueUsd":"1.50","maxValueUsd":"10.00","planLabel":"Lite"}' },
      { planName: "weekly_limit", used: 90, remaining: 10, total: 100, unit: "%", extra: "2026-12-20T00:00:00Z" },
      { planName: "mystery", used: 5, remaining: 95, total: 100, unit: "%" },
    ],
  };

  it("reads windows, reset times and the plan label of the first row", () => {
    const read = tokenPlanQuota(plan, "token_plan");
    expect(read?.planLabel).toBe("Lite");
    expect(read?.quota.tiers).toEqual([
      { name: "five_hour", utilization: 40, resetsAt: "2026-12-18T02:00:00Z" },
      { name: "weekly_limit", utilization: 90, resetsAt: "2026-12-20T00:00:00Z" },
      { name: "mystery", utilization: 5 },
    ]);
  });

  it("reads only an extra that opens with a brace as JSON: one led by a blank is the reset time as written", () => {
    const led = ' {"resetsAt":"2026-12-18T02:00:00Z","planLabel":"Lite"}';
    const read = tokenPlanQuota({ success: true, data: [{ planName: "five_hour", used: 40, unit: "%", extra: led }] }, "token_plan");
    expect(read?.planLabel).toBeUndefined();
    expect(read?.quota.tiers).toEqual([{ name: "five_hour", utilization: 40, resetsAt: led }]);
  });

  it("draws them as windows with the share left and the plan label; unknown windows are left out", () => {
    const lines = planUsageLines(plan, "token_plan", { t, now: NOW }) ?? [];
    expect(lines.map((l) => [l.key, l.value, l.tone, l.detail])).toEqual([
      ["five_hour", "60%", "normal", "Lite"],
      ["weekly_limit", "10%", "warning", "Lite"],
    ]);
    expect(lines[0].resetsAt).toBe(NOW + 2 * H);
  });

  it.each([
    ["another template", { ...plan }, "general"],
    ["an entry in another unit", { success: true, data: [{ planName: "a", remaining: 3, unit: "USD" }, plan.data[0]] }, "token_plan"],
    ["a failed query", { success: false, error: "boom" }, "token_plan"],
  ])("%s keeps the usage lines", (_, result, template) => {
    expect(tokenPlanQuota(result, template)).toBeNull();
    expect(planUsageLines(result, template, { t, now: NOW })).toEqual(usageLines(result, t));
  });

  it("a tested quota reads each window with its whole utilization, and caches as usage rows", () => {
    const q = { success: true, tiers: [{ name: "five_hour", utilization: 39.6 }, { name: "seven_day", utilization: 2.4 }] };
    expect(quotaTestText(q)).toBe("five_hour: 40%,seven_day: 2%");
    expect(quotaAsUsage(q).data?.[0]).toEqual({ planName: "five_hour", remaining: 60.4, total: 100, used: 39.6, unit: "%" });
    expect(quotaAsUsage({ success: false, error: "expired" })).toEqual({ success: false, error: "expired" });
  });
});

describe("passing failures", () => {
  it.each([
    ["network error: connection reset", undefined, true],
    ["Request failed: timeout", undefined, true],
    ["请求失败: 超时", undefined, true],
    ["Failed to read response body", undefined, true],
    ["读取响应失败", undefined, true],
    ["HTTP 503 Service Unavailable", undefined, true],
    ["status: 429", undefined, true],
    ["API 状态码 502", undefined, true],
    ["HTTP 401 Unauthorized", undefined, false],
    ["Invalid API key 5000", undefined, false],
    ["anything", 500, true],
    ["anything", 404, false],
  ])("%s (status %s) is transient: %s", (text, status, want) => expect(isTransientError(text, status)).toBe(want));

  const last = { value: "old", at: NOW - 9 * 60_000 };
  it.each([
    ["a transient failure shows a success under ten minutes old", { value: "failed", failure: "network error" }, last, "old"],
    ["not one ten minutes old", { value: "failed", failure: "network error" }, { value: "old", at: NOW - 10 * 60_000 }, "failed"],
    ["a lasting failure shows itself", { value: "failed", failure: "HTTP 401" }, last, "failed"],
    ["a transient status counts too", { value: "failed", failure: "boom", status: 502 }, last, "old"],
    ["no earlier success", { value: "failed", failure: "network error" }, null, "failed"],
    ["a success shows itself", { value: "new", failure: null }, last, "new"],
  ])("%s", (_name, latest, lastSuccess, want) => expect(shownResult(latest, lastSuccess, NOW)).toBe(want));
});

describe("query timing", () => {
  it.each([
    [{ autoQueryInterval: 15 }, 15],
    [{ autoIntervalMinutes: 7 }, 7],
    [{ autoQueryInterval: 0, autoIntervalMinutes: 7 }, 0],
    [{}, 5],
    [null, 5],
  ])("interval of %j is %d minutes", (script, n) => expect(autoQueryMinutes(script)).toBe(n));

  it("quotas refresh on their own only with auto query, at least every minute", () => {
    expect(quotaQueryTiming(0, true)).toMatchObject({ refetchInterval: 60_000, refetchIntervalInBackground: true });
    expect(quotaQueryTiming(10, true).refetchInterval).toBe(600_000);
    expect(quotaQueryTiming(10, false)).toMatchObject({ refetchInterval: false, staleTime: 600_000 });
    expect(quotaQueryTiming(0, false).staleTime).toBe(300_000);
  });

  it("usage scripts refresh every N minutes when N > 0, retry once after 1.5 s and are kept 10 minutes", () => {
    expect(usageQueryTiming(3)).toMatchObject({ refetchInterval: 180_000, staleTime: 180_000, retry: 1, retryDelay: 1500, gcTime: 600_000 });
    expect(usageQueryTiming(0)).toMatchObject({ refetchInterval: false, staleTime: 300_000 });
  });
});
