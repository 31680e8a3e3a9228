// The deployment card's records: the readiness the application reports for each client of
// the one-click deployment, and the result of a deployment or a repair. The clients come from
// the answer (the application fixes them and their order), never from a list of the page's.
import { ALL_APPS, type AppId } from "../lib/apps";

export interface AppReadiness {
  appId: AppId;
  state: string;
  configured: boolean;
  expectedProviderId: string;
  currentProviderId: string | null;
  issue: string | null;
  repairable: boolean;
}

export interface Readiness {
  providerConfigured: boolean;
  selectedGroupName: string | null;
  apps: AppReadiness[];
}

export interface DeploymentAction {
  appId: string;
  success: boolean;
  message: string | null;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isApp = (v: unknown): v is AppId => typeof v === "string" && (ALL_APPS as readonly string[]).includes(v);

/** The readiness of `get_deployment_readiness` (or of a result); null when it has another shape. */
export function readReadiness(value: unknown): Readiness | null {
  if (!isRecord(value) || !Array.isArray(value.apps)) return null;
  const apps: AppReadiness[] = [];
  for (const a of value.apps) {
    if (!isRecord(a) || !isApp(a.appId)) continue;
    apps.push({
      appId: a.appId,
      state: typeof a.state === "string" ? a.state : "notConfigured",
      configured: a.configured === true,
      expectedProviderId: typeof a.expectedProviderId === "string" ? a.expectedProviderId : "",
      currentProviderId: typeof a.currentProviderId === "string" ? a.currentProviderId : null,
      issue: typeof a.issue === "string" ? a.issue : null,
      repairable: a.repairable === true,
    });
  }
  const group = isRecord(value.selectedGroup) && typeof value.selectedGroup.name === "string" ? value.selectedGroup.name : null;
  return { providerConfigured: value.providerConfigured === true, selectedGroupName: group, apps };
}

/** The actions of a deployment or repair result, with its readiness. */
export function readResult(value: unknown): { success: boolean; actions: DeploymentAction[]; readiness: Readiness | null } {
  if (!isRecord(value)) return { success: false, actions: [], readiness: null };
  const actions = (Array.isArray(value.actions) ? value.actions : []).filter(isRecord).map((a) => ({
    appId: typeof a.appId === "string" ? a.appId : "",
    success: a.success === true,
    message: typeof a.message === "string" ? a.message : null,
  }));
  return { success: value.success === true, actions, readiness: readReadiness(value.readiness) };
}

/** The clients a repair can put right: configured ones not ready whose state says repairable. */
export function repairTargets(r: Readiness): AppId[] {
  return r.apps.filter((a) => a.configured && a.repairable && a.state !== "ready").map((a) => a.appId);
}

const KNOWN_STATES = new Set(["notInstalled", "notConfigured", "readyToDeploy", "deploying", "verifying", "ready", "needsRepair", "conflict"]);

/** The text key of a state under `quvixPage.deploy.states`. */
export const stateKey = (state: string) => (KNOWN_STATES.has(state) ? state : "notConfigured");
