// A signed-in route's failed model fetch as the user reads it: Copilot's own text, the ChatGPT
// and xAI lists told by the kind of failure like any model endpoint.
import { beforeAll, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import type { Route } from "../lib/providers/routes";
import { showRouteModelsFailed } from "./fetchFailure";

const shown = vi.hoisted(() => [] as { title: string; description?: string; details?: string }[]);
vi.mock("../components/toast", () => {
  const of = () => (title: string, o: { description?: string; details?: string } = {}) =>
    shown.push({ title, description: o.description, details: o.details });
  return { toast: { success: of(), warning: of(), error: of(), info: of() } };
});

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
    shown.length = 0;
    showRouteModelsFailed(route, "claude", new Error(error));
    expect(shown).toHaveLength(1);
    expect(shown[0].title).toBe(title);
  });
});
