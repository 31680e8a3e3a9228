import { describe, expect, it } from "vitest";
import {
  usageProviderName,
  barShares, compactTokens, displayCurrency, money, percent, rangeBounds, requestTotalTokens, tokensPerSecond, trendAxisLabels, type UsageTrendPoint,
} from "./usageStats";

describe("usage dashboard figures", () => {
  // The statistics' rule: Codex, Gemini CLI and Grok Build count the cached tokens inside the input.
  it.each([
    ["a Codex request holding its cached tokens in the input", "codex", 3000, 1000, 0, 3500],
    ["a Codex request that also created cache", "codex", 3000, 1000, 200, 3500],
    ["a Gemini request", "gemini", 3000, 1000, 0, 3500],
    ["a Codex row whose input is smaller than its cache", "codex", 500, 1000, 0, 2000],
    ["a Claude request, whose input leaves the cache out", "claude", 3000, 1000, 200, 4700],
    ["an unknown client", "someone", 3000, 1000, 0, 4500],
  ])("%s", (_, appType, inputTokens, cacheReadTokens, cacheCreationTokens, total) => {
    expect(requestTotalTokens({ appType, inputTokens, outputTokens: 500, cacheReadTokens, cacheCreationTokens })).toBe(total);
  });

  it("sends whole seconds for a range ending now", () => {
    expect(rangeBounds("day", 1_700_000_000_999)).toEqual({ startDate: 1_699_913_600, endDate: 1_700_000_000 });
    expect(rangeBounds("month", 1_700_000_000_000).startDate).toBe(1_700_000_000 - 30 * 86400);
  });

  it.each([
    [0, "0"], [999, "999"], [1234, "1.2K"], [2_500_000, "2.5M"], [123_456_789, "123M"], [3_000_000_000, "3B"],
  ])("writes %d tokens as %s", (n, text) => expect(compactTokens(n)).toBe(text));

  it.each([
    ["0.000000", "$0.00"], ["12.345678", "$12.35"], ["0.001234", "$0.0012"], ["bad", "$0.00"],
  ])("writes the cost %s as %s", (cost, text) => expect(money(cost, displayCurrency({ currency: "USD" }))).toBe(text));

  it("reads speeds only from real samples", () => {
    expect(tokensPerSecond(500, 1000)).toBe(500);
    expect(tokensPerSecond(0, 1000)).toBeNull();
    expect(tokensPerSecond(100, 0)).toBeNull();
    expect(percent(66.66666)).toBe("66.7%");
  });

  it("scales trend bars to the busiest bucket", () => {
    const point = (tokens: number, cached: number) =>
      ({ totalTokens: tokens, totalCacheReadTokens: cached, totalCacheCreationTokens: 0 }) as UsageTrendPoint;
    expect(barShares([point(50, 50), point(25, 0), point(0, 0)])).toEqual([1, 0.25, 0]);
    expect(barShares([point(0, 0)])).toEqual([0]);
  });

  it("labels a trend's axis at its first, middle and last bucket", () => {
    const at = (date: string) => ({ date }) as UsageTrendPoint;
    const days = [at("2026-03-01T00:00:00Z"), at("2026-03-02T00:00:00Z"), at("2026-03-03T00:00:00Z"), at("2026-03-04T00:00:00Z")];
    expect(trendAxisLabels(days, "week", "en-US").map((l) => l.index)).toEqual([0, 1, 3]);
    expect(trendAxisLabels(days, "week", "en-US")[2].text).toMatch(/Mar/);
    expect(trendAxisLabels([at("2026-03-01T09:00:00Z")], "day", "en-US")).toHaveLength(1);
    expect(trendAxisLabels([], "day", "en")).toEqual([]);
    // A day's 24 hours end with the hour now in: the axis ends at the last bar's end, not its start.
    const hours = Array.from({ length: 24 }, (_, i) => at(new Date(Date.UTC(2026, 2, 1, 21 + i)).toISOString()));
    expect(trendAxisLabels(hours, "day", "en-GB").map((l) => l.text)).toEqual(
      [new Date(Date.UTC(2026, 2, 1, 21)), new Date(Date.UTC(2026, 2, 2, 8)), new Date(Date.UTC(2026, 2, 2, 21))]
        .map((d) => new Intl.DateTimeFormat("en-GB", { hour: "2-digit", minute: "2-digit" }).format(d)));
  });
});

describe("display currency", () => {
  // The fetched rates of the six currencies the exchange-rate command gives.
  const fetched = { CNY: 7.1, EUR: 0.92, JPY: 150, TWD: 31.5, TRY: 34.25, KRW: 1380 };
  const auto = (currency: string) => displayCurrency({ currency, rateSource: "auto", autoExchangeRates: fetched });

  // A week's total of 12.345678 dollars and a single cheap request of 0.000123 dollars.
  it.each([
    ["USD", "$12.35", "$0.00012"],
    ["CNY", "¥87.65", "¥0.00087"],
    ["EUR", "€11.36", "€0.00011"],
    ["JPY", "¥1,852", "¥0.018"],
    ["TWD", "NT$388.89", "NT$0.0039"],
    ["TRY", "₺422.84", "₺0.0042"],
    ["KRW", "₩17,037", "₩0.17"],
  ])("shows the totals in %s", (code, total, cheap) => {
    expect(money("12.345678", auto(code))).toBe(total);
    expect(money("0.000123", auto(code))).toBe(cheap);
  });

  it("takes the fetched rate, then the entered one, then the built-in one", () => {
    expect(auto("CNY").rate).toBe(7.1);
    expect(displayCurrency({ currency: "CNY", rateSource: "auto", autoExchangeRates: { CNY: 0 }, exchangeRates: { CNY: 7.3 } }).rate).toBe(7.3);
    // Not "auto": the fetched rates are not used, even when the entered one is missing.
    expect(displayCurrency({ currency: "CNY", rateSource: "manual", autoExchangeRates: fetched }).rate).toBe(6.8);
    expect(displayCurrency({ currency: "KRW", exchangeRates: { KRW: Number.NaN } }).rate).toBe(1325);
    expect(displayCurrency({ currency: "GBP" })).toEqual({ code: "USD", rate: 1, symbol: "$" });
    expect(displayCurrency(undefined).code).toBe("USD");
  });

  it("keeps the asked places for the dollar only, and groups thousands", () => {
    const usd = displayCurrency({ currency: "USD" });
    expect(money("1234567.891", usd)).toBe("$1,234,567.89");
    expect(money("0.5", usd, 4)).toBe("$0.5000");
    expect(money("0.5", auto("EUR"), 4)).toBe("€0.46");
    expect(money("0", auto("JPY"))).toBe("¥0");
    expect(money("not a number", usd)).toBe("$0.00");
  });
});

describe("usageProviderName", () => {
  const t = (key: string, o?: Record<string, unknown>) =>
    key === "usageStats.sessionProvider" ? `${o?.client}（会话）` : key === "usageStats.sessionAccountProvider" ? `${o?.client}（OAuth）` : key;
  it.each([
    ["_session", "Claude (Session)", "Claude（会话）"],
    ["_codex_session", undefined, "Codex（会话）"],
    ["_dsh_account_session", "DeepSeek Harness (OAuth)", "DeepSeek Harness（OAuth）"],
    // A provider of the user's that happens to use such an id keeps its own name.
    ["_session", "My relay", "My relay"],
    ["p1", "Relay", "Relay"],
    ["p1", undefined, "p1"],
    ["toString", undefined, "toString"],
  ])("%s / %s", (id, name, shown) => expect(usageProviderName(id, name, t)).toBe(shown));
});
