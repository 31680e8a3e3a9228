// A signed-in route's failed model fetch as the user reads it: Copilot's own text, the ChatGPT
// and xAI lists told by the kind of failure like any model endpoint.
import { beforeAll, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import { toast } from "../components/toast";
import type { Route } from "../lib/providers/routes";
import { showRouteModelsFailed } from "./fetchFailure";

beforeAll(async () => {
  await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
});

describe("a signed-in route's failed model list", () => {
  it.each<[Route, string, string]>([
    ["copilot", "HTTP 401 Unauthorized", en.copilot.loadModelsFailed],
    ["chatgpt", "HTTP 401 Unauthorized", en.providerForm.fetchModelsAuthFailed],
    ["xai", "request timed out", en.providerForm.fetchModelsTimeout],
    ["xai", "HTTP 404 Not Found", en.providerForm.fetchModelsEndpointNotFound],
  ])("%s failing with %s", (route, error, title) => {
    // Nothing reaches the shared toast list: the suite runs its files in one module cache.
    const shown = vi.spyOn(toast, "error").mockImplementation(() => {});
    showRouteModelsFailed(route, "claude", new Error(error));
    expect(shown).toHaveBeenCalledTimes(1);
    expect(shown.mock.calls[0][0]).toBe(title);
  });
});
