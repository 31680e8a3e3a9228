import { describe, expect, it } from "vitest";
import { CommandError } from "../lib/transport";
import { accelerationErrorCode, balanceConversion, isImageGroup, todayFigures, todayRange, yuan } from "./overview";

describe("today's figures", () => {
  it.each([
    ["no quota per unit: the default 500000", { quota: 1_000_000 }, undefined, { charge: 2, tokens: null, requests: null }],
    ["the dashboard's quota per unit", { data: { quota: "250000", today_tokens: "1200", today_requests: 3 } }, 250_000,
      { charge: 1, tokens: 1200, requests: 3 }],
    ["the actual cost before the quota", { todayActualCost: 0.1234, quota: 9_999_999, tpm: 5, rpm: 1 }, 500_000,
      { charge: 0.1234, tokens: 5, requests: 1 }],
    ["rows summed", { data: [{ quota: 500_000, token_used: 10, count: 1 }, { quota: "500000", token_used: "5", count: 2 }, "junk"] }, 0,
      { charge: 2, tokens: 15, requests: 3 }],
    ["an HTML page or nothing", "<html>502</html>", 500_000, { charge: null, tokens: null, requests: null }],
    ["wrong types", { quota: { n: 1 }, today_tokens: true }, 500_000, { charge: null, tokens: null, requests: null }],
  ])("%s", (_what, answer, perUnit, expected) => {
    expect(todayFigures(answer, perUnit)).toEqual(expected);
  });

  it("shows the charge with four decimals and the balance with two", () => {
    expect(yuan(todayFigures({ quota: 1_000_000 }, null).charge, 4)).toBe("¥2.0000");
    expect(yuan(12.345, 2)).toBe("¥12.35");
    expect(yuan(null, 2)).toBe("—");
  });

  it("asks for today from local midnight to now, in seconds", () => {
    const now = new Date(2026, 11, 28, 14, 30, 15, 999);
    const range = todayRange(now);
    expect(range.end_timestamp).toBe(Math.floor(now.getTime() / 1000));
    expect(range.end_timestamp - range.start_timestamp).toBe(14 * 3600 + 30 * 60 + 15);
  });
});

describe("balance conversion", () => {
  const groups = [
    { id: 1, name: "vip", platform: "anthropic", rateMultiplier: 2 },
    { id: 2, name: "free", platform: "openai", rateMultiplier: 0 },
    { id: 3, name: "bare", platform: "openai" },
    { id: 4, name: "生图专线", platform: "openai", rateMultiplier: 1 },
    { id: 5, name: "pictures", platform: "openai", rateMultiplier: 1, supportedModels: ["gpt-image-1"] },
    { id: 6, name: "cheap", platform: null, rateMultiplier: 0.5 },
  ];

  it("divides the balance by each usable multiplier, leaving out image groups and groups without one", () => {
    expect(balanceConversion(groups, 10)).toEqual([
      { id: 1, name: "vip", platform: "anthropic", multiplier: "2.00x", converted: "$5.00" },
      { id: 6, name: "cheap", platform: "", multiplier: "0.50x", converted: "$20.00" },
    ]);
  });

  it("shows nothing while the balance is unknown", () => {
    expect(balanceConversion(groups, null)).toEqual([]);
    expect(balanceConversion(groups, Number.NaN)).toEqual([]);
  });

  it.each([
    ["DALL-E 3", [], true], ["图片", [], true], ["claude", ["claude-opus-4"], false], ["mixed", ["dall-e-3"], true],
  ])("%s with %j is an image group: %s", (name, models, image) => {
    expect(isImageGroup({ id: 1, name, supportedModels: models })).toBe(image);
  });
});

describe("the clean-up's error code", () => {
  it.each([
    ["the application's bare code", new CommandError("quvix_acceleration", 500, "HOSTS_ENCODING"), "HOSTS_ENCODING"],
    ["a record with a code", new CommandError("quvix_acceleration", 500, { code: "UAC_CANCELLED" }), "UAC_CANCELLED"],
    ["a plain text is no code", new CommandError("quvix_acceleration", 500, "hosts 写入失败"), null],
    ["an unknown code", new CommandError("quvix_acceleration", 500, "SOMETHING_ELSE"), null],
    ["a transport failure", new Error("Failed to fetch"), null],
  ])("%s", (_what, error, expected) => {
    expect(accelerationErrorCode(error)).toBe(expected);
  });
});
