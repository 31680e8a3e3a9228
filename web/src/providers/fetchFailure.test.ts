// A signed-in route's failed model fetch as the user reads it: Copilot's own text, the ChatGPT
// and xAI lists told by the kind of failure like any model endpoint.
import { beforeAll, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import { toast } from "../components/toast";
import type { Route } from "../lib/providers/routes";
import { showFetchModelsFailed, showGroupModelsFailed, showRouteModelsFailed } from "./fetchFailure";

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

describe("a managed group's model list that could not be refreshed", () => {
  const live = (error: string) => en.providerForm.liveModelsFailed.replace("{{error}}", error);
  it.each<[string, boolean, Error | null, string, string | undefined]>([
    // Claude's form tells every fetch failure by its kind.
    ["refused, told by kind", true, new Error("HTTP 401 Unauthorized"), en.providerForm.fetchModelsAuthFailed, undefined],
    ["timed out, told by kind", true, new Error("operation timed out"), en.providerForm.fetchModelsTimeout, undefined],
    ["a group gone, told by kind", true, null, en.providerForm.fetchModelsFailed, en.quvixGroups.groupGone],
    // The other forms keep the group list's own words.
    ["refused, in the group list's words", false, new Error("HTTP 401 Unauthorized"), live("HTTP 401 Unauthorized"), undefined],
    ["a group gone, in the group list's words", false, null, live(en.quvixGroups.groupGone), undefined],
  ])("%s", (_, byKind, error, title, description) => {
    const shown = vi.spyOn(toast, "error").mockImplementation(() => {});
    showGroupModelsFailed(error, byKind, error === null);
    expect(shown).toHaveBeenCalledTimes(1);
    expect(shown.mock.calls[0][0]).toBe(title);
    if (description) expect(shown.mock.calls[0][1]).toMatchObject({ description });
    shown.mockRestore();
  });
});

describe("a model fetch that got no answer", () => {
  it.each<[string, string]>([
    ["Request failed: Couldn't connect to server: Failed to connect to 127.0.0.1 port 1", en.appErrors.transfer.refused],
    ["Request failed: Couldn't resolve host name: Could not resolve host: two.relay.test", en.appErrors.transfer.unreachable],
    ["Request failed: SSL peer certificate was not OK", en.appErrors.transfer.tls],
  ])("%s", (error, cause) => {
    // Said as a failed fetch, with why beneath it and the program's own words under Details.
    const shown = vi.spyOn(toast, "error").mockImplementation(() => {});
    showFetchModelsFailed(new Error(error));
    expect(shown.mock.calls[0][0]).toBe(en.providerForm.fetchModelsFailed);
    expect(shown.mock.calls[0][1]).toMatchObject({ description: cause, details: error });
    shown.mockRestore();
  });
});
