// The MCP page's connectivity checks: each server's state as its result arrives over a channel,
// why a check failed, and the definition each result was for (a result for a definition changed
// since says nothing). A check of the list replaces the batches that run; a single server's test
// runs beside them. Leaving the page stops them all.
import { useCallback, useEffect, useRef, useState } from "react";
import { mcpApi } from "../lib/api";
import { openChannel } from "../lib/events";
import { isEnabledAnywhere, type ConnectionState, type McpServer } from "./logic";

/**
 * The servers a check run takes: those switched on somewhere whose definition is not the one a
 * result was last given for (a check starts the server's command: one already answered for is
 * not started again). `answered` absent: every server on somewhere, as a single test asks.
 */
export const checkTargets = (targets: McpServer[], answered?: Record<string, string>) =>
  targets.filter((s) => isEnabledAnywhere(s) && (answered === undefined || answered[s.id] !== JSON.stringify(s.server)));

/**
 * The state a row shows: "disabled" for a server on nowhere, and "unchecked" for a result given
 * for a definition that has changed since.
 */
export function shownState(s: McpServer, states: Record<string, ConnectionState>, checkedDefinition: Record<string, string>): ConnectionState {
  if (!isEnabledAnywhere(s)) return "disabled";
  const state = states[s.id] ?? "unchecked";
  if (state !== "checking" && checkedDefinition[s.id] !== undefined && checkedDefinition[s.id] !== JSON.stringify(s.server)) return "unchecked";
  return state;
}

export function useConnectivityChecks() {
  const [states, setStates] = useState<Record<string, ConnectionState>>({});
  const [checkedDefinition, setCheckedDefinition] = useState<Record<string, string>>({});
  // Why a check failed, by server, as the probe reported it.
  const [reasons, setReasons] = useState<Record<string, string>>({});
  const batches = useRef(new Set<{ id: string | null; close: () => void }>());
  // The definition each server's last result was for: a run checks only servers changed since.
  const answered = useRef<Record<string, string>>({});

  const stopChecks = useCallback(() => {
    const running = [...batches.current];
    batches.current.clear();
    if (running.length === 0) return;
    for (const b of running) {
      b.close();
      if (b.id) void mcpApi.cancelConnectivityChecks(b.id).catch(() => {});
    }
    setStates((s) => Object.fromEntries(Object.entries(s).map(([k, v]) => [k, v === "checking" ? "unchecked" : v])));
  }, []);
  useEffect(() => stopChecks, [stopChecks]);

  /**
   * Checks the servers that are on somewhere: a run over the list stops the batches that still
   * run and takes only those whose definition changed since their last result; a single test
   * (`force`) checks its server and leaves the running batches alone.
   */
  const check = async (targets: McpServer[], force = false) => {
    if (!force) stopChecks();
    const chosen = checkTargets(targets, force ? undefined : answered.current);
    if (chosen.length === 0) return;
    const ids = chosen.map((s) => s.id);
    const definitions = Object.fromEntries(chosen.map((s) => [s.id, JSON.stringify(s.server)]));
    setCheckedDefinition((c) => ({ ...c, ...definitions }));
    setStates((s) => ({ ...s, ...Object.fromEntries(ids.map((id) => [id, "checking" as const])) }));
    setReasons((r) => Object.fromEntries(Object.entries(r).filter(([id]) => !ids.includes(id))));
    const pending = new Set(ids);
    const running = { id: null as string | null, close: () => {} };
    const channel = openChannel<{ serverId: string; status: string; message?: string }>((m) => {
      if (definitions[m.serverId] !== undefined) answered.current = { ...answered.current, [m.serverId]: definitions[m.serverId] };
      // A batch whose every server has answered is over: nothing is left to cancel.
      pending.delete(m.serverId);
      if (pending.size === 0) batches.current.delete(running);
      setStates((s) => ({ ...s, [m.serverId]: m.status === "failed" ? "disconnected" : (m.status as ConnectionState) }));
      const reason = m.status === "failed" && typeof m.message === "string" ? m.message : "";
      if (reason) setReasons((r) => ({ ...r, [m.serverId]: reason }));
    });
    running.close = channel.close;
    batches.current.add(running);
    try {
      running.id = String(await mcpApi.startConnectivityChecks(ids, channel.id));
      // Stopped while it was being started: the service learns of it now.
      if (!batches.current.has(running) && pending.size > 0) void mcpApi.cancelConnectivityChecks(running.id).catch(() => {});
    } catch {
      setStates((s) => ({ ...s, ...Object.fromEntries(ids.filter((id) => s[id] === "checking").map((id) => [id, "disconnected" as const])) }));
    }
  };

  const stateOf = (s: McpServer): ConnectionState => shownState(s, states, checkedDefinition);

  return { check, stateOf, reasons, checking: Object.values(states).includes("checking") };
}
