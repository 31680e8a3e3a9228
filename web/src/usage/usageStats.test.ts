import { describe, expect, it } from "vitest";
import { barShares, compactTokens, dollars, percent, rangeBounds, tokensPerSecond, type UsageTrendPoint } from "./usageStats";

describe("usage dashboard figures", () => {
  it("sends whole seconds for a range ending now", () => {
    expect(rangeBounds("day", 1_700_000_000_999)).toEqual({ startDate: 1_699_913_600, endDate: 1_700_000_000 });
    expect(rangeBounds("month", 1_700_000_000_000).startDate).toBe(1_700_000_000 - 30 * 86400);
  });

  it.each([
    [0, "0"], [999, "999"], [1234, "1.2K"], [2_500_000, "2.5M"], [123_456_789, "123M"], [3_000_000_000, "3B"],
  ])("writes %d tokens as %s", (n, text) => expect(compactTokens(n)).toBe(text));

  it.each([
    ["0.000000", "$0"], ["12.345678", "$12.35"], ["0.001234", "$0.0012"], ["bad", "$0"],
  ])("writes the cost %s as %s", (cost, text) => expect(dollars(cost)).toBe(text));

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
});
