// Hermes' memory tab: the agent's notes (MEMORY.md) and the user profile (USER.md), which
// Hermes puts into its system prompt within a character budget, each with its own switch.
// The save button sits in the page header and saves the draft of the tab shown.
import { type ReactNode, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { hermesApi } from "../lib/api/content";
import { settingsApi } from "../lib/api/settings";
import { APP_NAMES } from "../lib/apps";
import { errorText } from "../lib/errorText";
import type { AppView } from "../lib/views";
import { toast } from "../components/toast";
import { AppIcon } from "../components/icons";
import { IconExternal, IconHelp } from "../components/viewIcons";
import { Button, cx, PageHeader, Switch } from "../components/ui";
import { useUnsavedFlag } from "../components/useUnsaved";
import { AppViewTabs } from "../shell/AppViewTabs";
import { DraftStore, MEMORY_KINDS, memoryFilePath, meter, readLimits, type MemoryKind } from "./logic";
import { queryKeys } from "../lib/queryKeys";
import { openHermesWebUi } from "./webUi";

const LIMITS_KEY = queryKeys.hermes.memoryLimits;

function useMemoryContent(store: DraftStore, kind: MemoryKind) {
  const content = useQuery({ queryKey: ["hermes", "memory", kind], queryFn: () => hermesApi.getMemory(kind), retry: false,
    // Each visit starts from the files as they are now, never from an earlier visit's answer.
    gcTime: 0 });
  useEffect(() => {
    if (typeof content.data === "string") store.receive(kind, content.data);
    else if (content.data === null) store.receive(kind, "");
  }, [content.data, kind, store]);
  return content.error !== null;
}

function MemoryEditor({ store, kind, limit, enabled, configDir, home, loadFailed }: {
  store: DraftStore; kind: MemoryKind; limit: number; enabled: boolean; configDir: string | null | undefined;
  home: string | null | undefined; loadFailed: boolean;
}) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  useSyncExternalStore(store.subscribe, store.snapshot);
  const spec = MEMORY_KINDS.find((k) => k.kind === kind)!;
  const [toggling, setToggling] = useState(false);
  const [help, setHelp] = useState(false);
  const draft = store.draft(kind);
  const name = t(spec.name);
  const m = meter(draft ?? "", limit);
  const fmt = (n: number) => n.toLocaleString(i18n.language);
  const meterText = m.over > 0 ? t("hermes.memory.overLimitBy", { over: fmt(m.over) })
    : t("hermes.memory.remaining", { remaining: fmt(m.remaining), limit: fmt(limit) });

  const toggle = async (on: boolean) => {
    setToggling(true);
    try {
      await hermesApi.setMemoryEnabled(kind, on);
      toast.success(t(on ? "hermes.memory.toggledOn" : "hermes.memory.toggledOff", { name }));
      await client.invalidateQueries({ queryKey: LIMITS_KEY });
    } catch (e) {
      toast.error(t("hermes.memory.toggleFailed"), { description: errorText(e) || undefined });
    } finally {
      setToggling(false);
    }
  };

  const barColour = m.level === "danger" ? "bg-danger" : m.level === "warning" ? "bg-[var(--warning)]" : "bg-action";
  const textColour = m.level === "danger" ? "text-danger" : m.level === "warning" ? "text-[var(--warning)]" : "text-fg-3";
  return (
    <div className="flex flex-col gap-3" data-testid={`hermes-memory-${kind}`}>
      <div className="flex flex-wrap items-center gap-3">
        <label className="flex items-center gap-2 text-body text-fg-1">
          <Switch checked={enabled} disabled={toggling} onChange={(v) => void toggle(v)} label={t("hermes.memory.enableLabel", { name })} />
          <span>{t("hermes.memory.enableLabel", { name })}</span>
        </label>
        <div className="relative">
          <Button variant="ghost" size="icon-compact" aria-label={t("hermes.memory.helpTitle")} title={t("hermes.memory.helpTitle")}
            aria-expanded={help} onClick={() => setHelp(!help)} data-unsaved-ignore>
            <IconHelp size={14} />
          </Button>
          {help ? (
            <div role="dialog" className="absolute left-0 top-full z-30 mt-1 w-80 rounded-panel border border-line bg-surface p-3 text-caption text-fg-2 shadow-v7-lg">
              <div className="mb-1 text-body font-semibold text-fg-1">{t("hermes.memory.helpTitle")}</div>
              <p className="whitespace-pre-line">{t("hermes.memory.helpBody", { description: t(spec.desc), rule: t("hermes.memory.separatorRule") })}</p>
            </div>
          ) : null}
        </div>
        {enabled ? (
          <code className="min-w-0 truncate font-mono text-caption text-fg-3" data-testid="hermes-memory-path">{memoryFilePath(configDir, spec.file, home)}</code>
        ) : (
          <span className="rounded-control bg-warning-soft px-2 py-0.5 text-caption text-fg-1">
            {t("hermes.memory.disabledHint", { name })}
          </span>
        )}
      </div>
      <label className="flex flex-col gap-1">
        <span className="sr-only">{t("hermes.memory.editorLabel", { name })}</span>
        {loadFailed && draft === undefined ? (
          <div className="flex min-h-[200px] items-center justify-center rounded-control border border-line text-body text-danger">
            {t("hermes.memory.loadFailed")}
          </div>
        ) : (
          <textarea value={draft ?? ""} disabled={draft === undefined} data-testid="hermes-memory-text"
            placeholder={draft === undefined ? t("prompts.loading") : t(spec.placeholder)}
            aria-label={t("hermes.memory.editorLabel", { name })}
            onChange={(e) => store.edit(kind, e.target.value)}
            className="min-h-[200px] w-full flex-1 resize-y rounded-control border border-input bg-surface p-3 font-mono text-body text-fg-1" />
        )}
      </label>
      <div className="flex items-center gap-3" data-testid="hermes-memory-meter" data-level={m.level}>
        <div role="meter" aria-valuemin={0} aria-valuemax={limit} aria-valuenow={m.remaining} aria-valuetext={meterText}
          className="h-1.5 w-24 overflow-hidden rounded-full bg-subtle">
          <div className={cx("h-full rounded-full", barColour)} style={{ width: `${Math.round(m.left * 100)}%` }} />
        </div>
        <span className={cx("text-caption", textColour)}>{meterText}</span>
      </div>
    </div>
  );
}

export default function HermesMemoryPage({ onSelectView, more }: {
  onSelectView: (v: AppView) => void;
  /** The app header's "more" menu. */
  more?: ReactNode;
}) {
  const { t } = useTranslation();
  const store = useMemo(() => new DraftStore(), []);
  useSyncExternalStore(store.subscribe, store.snapshot);
  const limits = useQuery({ queryKey: LIMITS_KEY, queryFn: hermesApi.getMemoryLimits, staleTime: 60_000, retry: false });
  const configDir = useQuery({ queryKey: ["hermes", "config-dir"], queryFn: () => settingsApi.getConfigDir("hermes"), staleTime: 60_000, retry: false });
  // The user's own home folder, wherever it lies, is what the shown path writes as "~".
  const home = useQuery({ queryKey: queryKeys.hermes.home, queryFn: settingsApi.homeDir, staleTime: Infinity, retry: false });
  const l = readLimits(limits.data);
  const failed = { memory: useMemoryContent(store, "memory"), user: useMemoryContent(store, "user") };
  const [saving, setSaving] = useState(false);
  const kind = store.active;
  useUnsavedFlag(store.anyDirty());

  const save = async () => {
    const text = store.draft(kind);
    if (text === undefined) return;
    setSaving(true);
    try {
      await hermesApi.setMemory(kind, text);
      store.markSaved(kind, text);
      toast.success(t("hermes.memory.saveSuccess"));
    } catch (e) {
      toast.error(t("hermes.memory.saveFailed"), { description: errorText(e) || undefined });
    } finally {
      setSaving(false);
    }
  };

  const canSave = store.dirty(kind) || saving;
  return (
    <div className="relative flex min-h-0 flex-1 flex-col" data-testid="hermes-memory-page">
      <PageHeader icon={<AppIcon app="hermes" size={22} />} title={APP_NAMES.hermes}
        tabs={<AppViewTabs app="hermes" view="hermesMemory" onSelect={onSelectView} />}
        actions={
          <>
            <Button variant="ghost" onClick={() => void openHermesWebUi("/")}><IconExternal size={14} />{t("hermes.webui.button")}</Button>
            {/* A disabled button takes no pointer: the explanation sits on its wrapper, where hovering finds it. */}
            <span title={canSave ? undefined : t("hermes.memory.noChanges")}>
              <Button disabled={!canSave || saving} onClick={() => void save()} data-testid="hermes-memory-save">
                {saving ? t("common.saving") : t("common.save")}
              </Button>
            </span>
            {more}
          </>
        } />
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-auto p-4">
        <div className="flex flex-wrap items-center gap-2">
          <div role="tablist" aria-label={t("hermes.memory.fileTabs")} className="inline-flex rounded-control bg-subtle p-0.5">
            {MEMORY_KINDS.map((k) => (
              <button key={k.kind} type="button" role="tab" aria-selected={kind === k.kind} data-testid={`hermes-tab-${k.kind}`}
                onClick={() => store.setActive(k.kind)}
                className={cx("flex h-control-sm items-center gap-1.5 rounded-sm px-3 text-caption transition-colors",
                  kind === k.kind ? "bg-surface font-medium text-action-text shadow-v7-sm" : "text-fg-2 hover:text-fg-1")}>
                <span>{t(k.name)}</span>
                <span className="font-mono text-xs text-fg-3">{k.file}</span>
                {store.dirty(k.kind) ? (
                  <span className="h-1.5 w-1.5 rounded-full bg-[var(--warning)]" title={t("hermes.memory.unsaved")} aria-label={t("hermes.memory.unsaved")}
                    data-testid="hermes-unsaved-dot" />
                ) : null}
              </button>
            ))}
          </div>
          <Button variant="link" size="sm" className="ml-auto" onClick={() => void openHermesWebUi("/config")}>
            {t("hermes.memory.openConfig")}<IconExternal size={12} />
          </Button>
        </div>
        <MemoryEditor key={kind} store={store} kind={kind} limit={kind === "memory" ? l.memory : l.user}
          enabled={kind === "memory" ? l.memoryEnabled : l.userEnabled} configDir={configDir.data} home={home.data} loadFailed={failed[kind]} />
      </div>
    </div>
  );
}
