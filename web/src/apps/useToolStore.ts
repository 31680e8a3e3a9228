// The one tool store of the page, wired to the tool commands, the toasts and the progress
// events; components read it through `useToolStore`.
import { useSyncExternalStore } from "react";
import i18next from "i18next";
import { settingsApi } from "../lib/api/settings";
import { rawErrorText } from "../lib/errorText";
import { appEvents } from "../lib/events";
import { toast } from "../components/toast";
import { ALL_APPS, HIDDEN_APPS } from "../lib/apps";
import { toolOf } from "./appSections";
import { TOOL_IDS, type ToolVersion } from "./toolRows";
import { createToolStore, type InstallReport, type ToolStore } from "./toolStore";

/** The tools the store looks after: those whose app this build shows, in the catalogue's order. */
export const MANAGED_TOOLS: readonly string[] = TOOL_IDS.filter((tool) =>
  ALL_APPS.some((app) => !HIDDEN_APPS.has(app) && toolOf(app) === tool));

let instance: ToolStore | null = null;

export function toolStore(): ToolStore {
  if (instance) return instance;
  const store = createToolStore({
    api: {
      getToolVersions: async (tools, shells) => (await settingsApi.getToolVersions(tools, shells)) as ToolVersion[],
      listToolInstallations: async (tools) => (await settingsApi.listToolInstallations(tools)) as InstallReport[],
      probeToolInstallations: async (tools) => (await settingsApi.probeToolInstallations(tools)) as InstallReport[],
      runToolLifecycleAction: async (tools, action, shells, plan) => {
        try {
          return await settingsApi.runToolLifecycleAction(tools, action, shells, plan);
        } catch (e) {
          // The application's whole text: the store reads its codes and npm's later lines, and
          // says it in the page's language itself.
          throw new Error(rawErrorText(e) || String(e));
        }
      },
    },
    notify: (kind, title, description, details) =>
      toast[kind](title, { description, details, durationMs: kind === "success" ? undefined : 8000 }),
    t: (key, values) => i18next.t(key, values),
    managed: MANAGED_TOOLS,
  });
  try {
    appEvents.listen("tool-lifecycle-progress", (p) => store.onProgress(p as { tools: string[]; stage: string; line?: string | null }));
  } catch (e) {
    console.error("Failed to subscribe", "tool-lifecycle-progress", "event", e);
  }
  instance = store;
  return store;
}

export function useToolStore() {
  const store = toolStore();
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  return { store, state };
}
