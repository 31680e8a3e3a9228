// The model synchronisation button: forces `sync_quvix_account_groups` (every client), then
// stays locked for the longer of 30 s and the cool-down the service asked for. Two clicks
// close together start one request.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQueryClient } from "@tanstack/react-query";
import { Button } from "../components/ui";
import { Tooltip } from "../components/Tooltip";
import { toast } from "../components/toast";
import { BUTTON_LOCK_MS } from "./quvixSession";
import { refetchProviders, storeCatalog, syncGate, useQuvixError, useSyncRunning } from "./useQuvix";
import { IconSync, Spinner } from "./icons";

/**
 * The time now, re-read every 500 ms: the cool-down can start without this button (the
 * overview's background synchronisation), so the button reads it again on every tick.
 */
function useTicker(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(id);
  }, []);
  return now;
}

export function ModelSyncButton({ blocked, onRunning, onDone }: {
  /** Another change runs (a route switch). */
  blocked: boolean;
  onRunning: (running: boolean) => void;
  onDone?: () => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const quvixError = useQuvixError();
  const handling = useRef(false);
  const [running, setRunning] = useState(false);
  const [lockedUntil, setLockedUntil] = useState(0);
  const now = useTicker();
  // A synchronisation started elsewhere (the overview's run on entering) locks the button too.
  const anySync = useSyncRunning();
  const locked = now < lockedUntil || syncGate.cooldownLeft() > 0;

  const click = async () => {
    if (handling.current) return;
    handling.current = true;
    setRunning(true);
    onRunning(true);
    try {
      const result = await syncGate.sync(true);
      storeCatalog(client, result);
      onDone?.();
      refetchProviders(client);
      // The answer counts one provider per group and client: the toast tells those counts.
      if (result.failedCount > 0) {
        const first = result.groups.find((g) => g.error)?.error ?? undefined;
        toast.warning(t("modelSync.partial", { count: result.importedCount, failed: result.failedCount }),
          { description: first ? quvixError(first) : undefined });
      } else if (result.importedCount > 0) toast.success(t("modelSync.success", { count: result.importedCount }));
      else toast.info(t("modelSync.empty"));
    } catch (e) {
      toast.error(t("modelSync.failed", { error: quvixError(e) }));
    } finally {
      setLockedUntil(Math.max(Date.now() + BUTTON_LOCK_MS, Date.now() + syncGate.cooldownLeft()));
      handling.current = false;
      setRunning(false);
      onRunning(false);
    }
  };

  return (
    <Tooltip content={t("modelSync.rateLimitHint")}>
      <Button variant="outline" onClick={() => void click()} disabled={running || anySync || blocked || locked} data-testid="quvix-model-sync"
        data-locked={locked ? "true" : undefined}>
        {running ? <Spinner /> : <IconSync />}
        {t("modelSync.action")}
      </Button>
    </Tooltip>
  );
}
