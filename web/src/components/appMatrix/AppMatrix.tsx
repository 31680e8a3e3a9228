// The app matrix's building blocks: one row per item, one column per client app, a toggle per
// cell and, per column, a header whose popover switches the app on or off for every row in scope.
import { useEffect, useRef, useState } from "react";
import i18next from "i18next";
import { useTranslation } from "react-i18next";
import { APP_NAMES, APPS, type AppId } from "../../lib/apps";
import { AppIcon, IconWarning } from "../icons";
import { SearchField } from "../SearchField";
import { showToast, type ToastKind } from "../toast";
import { useWindowPlacement } from "../windowPlacement";
import { Button, cx } from "../ui";
import { columnActions, type CellState, type ColumnTotals, type ScopeKind } from "./scope";

/** The column under the pointer or the visible keyboard focus; its cells and header are highlighted. */
export function useColumnHover() {
  const [column, setColumn] = useState<AppId | null>(null);
  const bind = (app: AppId) => ({
    onMouseEnter: () => setColumn(app),
    onMouseLeave: () => setColumn((c) => (c === app ? null : c)),
    // Focus arrives from a child too (the header's button inside its wrapper): the focused element decides.
    onFocus: (e: { target: EventTarget }) => { if (e.target instanceof Element && e.target.matches(":focus-visible")) setColumn(app); },
    onBlur: () => setColumn((c) => (c === app ? null : c)),
  });
  return { column, bind };
}

export function CellToggle({ state, app, label, disabled, onToggle, highlighted, title: ownTitle, testId, hoverProps }: {
  state: CellState; app: AppId; label: string; disabled?: boolean; onToggle: () => void; highlighted?: boolean;
  /** Shown on hover instead of the state's own words (a failed write's error, say). */
  title?: string;
  testId?: string;
  hoverProps?: ReturnType<ReturnType<typeof useColumnHover>["bind"]>;
}) {
  const { t } = useTranslation();
  const name = APP_NAMES[app];
  const stateText = t(`appMatrix.cell.${state}`, { app: name });
  return (
    <button type="button" aria-pressed={state === "on"} aria-label={`${label}: ${stateText}`} title={ownTitle ?? stateText} disabled={disabled}
      data-testid={testId} data-state={state} data-failed={state === "fail" ? "true" : undefined} {...hoverProps}
      onClick={(e) => { e.stopPropagation(); onToggle(); }}
      className={cx("relative inline-flex h-6 w-6 items-center justify-center rounded-control border transition-colors disabled:opacity-45",
        state === "on" ? "border-action bg-action text-action-fg" : "border-line-strong bg-surface text-fg-3",
        highlighted && "ring-2 ring-action/30")}>
      {state === "on" ? <span aria-hidden className="text-badge leading-none">✓</span> : null}
      {state === "fail" ? <IconWarning aria-hidden data-testid="cell-warning" className="absolute -right-1 -top-1 h-3 w-3 text-danger" /> : null}
    </button>
  );
}

export interface ColumnHeaderProps<T> {
  app: AppId;
  /** Counts over all rows (shown on the header) and over the rows in scope (the popover). */
  enabled: number;
  total: number;
  scope: ColumnTotals<T>;
  scopeKind: ScopeKind;
  /** What the rows are called in the popover's texts ("servers", "skills" …). */
  noun: string;
  onEnableRest: (rows: T[]) => void;
  onDisableAll: (rows: T[]) => void;
  extraAction?: { label: string; run: () => void };
  help?: { title: string; text: string };
  /** The header's own title (its hover text), where an app's column needs saying what "on" means there. */
  title?: string;
  docs?: { label: string; url: string };
  highlighted?: boolean;
  hoverProps?: ReturnType<ReturnType<typeof useColumnHover>["bind"]>;
  /** False when the app is not set up here: nothing is written to it, so the header counts none. */
  installed?: boolean;
}

// Where Oh My Pi documents its discovery providers and how to turn them off (its package's own page).
export const OMP_DISCOVERY_DOCS_URL = "https://www.npmjs.com/package/@oh-my-pi/pi-coding-agent";

/**
 * A client that finds servers and skills on its own unless its discovery is off (Oh My Pi): its
 * column explains that and links to how to turn the discovery off. Null for every other client.
 */
export function ownDiscovery(app: AppId, t: (key: string) => string): { help: { title: string; text: string }; docs: { label: string; url: string } } | null {
  if (!APPS[app].discoversOwn) return null;
  return {
    help: { title: t("appMatrix.ompDiscovery.title"), text: t("appMatrix.ompDiscovery.help") },
    docs: { label: t("appMatrix.ompDiscovery.docsLink"), url: OMP_DISCOVERY_DOCS_URL },
  };
}

export function ColumnHeader<T>(props: ColumnHeaderProps<T>) {
  const { t } = useTranslation();
  const { app, scope, scopeKind } = props;
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const name = APP_NAMES[app];
  const actions = columnActions(scope);
  const own = ownDiscovery(app, t);
  const help = props.help ?? own?.help;
  const docs = props.docs ?? own?.docs;
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => { if (!root.current?.contains(e.target as Node)) setOpen(false); };
    const esc = (e: KeyboardEvent) => { if (e.key === "Escape") setOpen(false); };
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", esc);
    return () => { document.removeEventListener("mousedown", away); document.removeEventListener("keydown", esc); };
  }, [open]);
  // The matrix sits in a scrolling box that would cut the popover off below a short list: it is
  // placed in the window instead.
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const at = useWindowPlacement(open, button, popover, "center");
  // An action closes the popover before it runs.
  const run = (fn: () => void) => { setOpen(false); fn(); };
  return (
    <div ref={root} className="group relative inline-flex flex-col items-center" {...props.hoverProps}>
      <button ref={button} type="button" aria-haspopup="dialog" aria-expanded={open} title={props.title}
        aria-label={t("appMatrix.columnAria", { app: name, enabled: props.enabled, total: props.total })}
        onClick={() => setOpen((o) => !o)}
        className={cx("inline-flex flex-col items-center gap-0.5 rounded-control px-1.5 py-1 hover:bg-subtle", props.highlighted && "bg-subtle")}>
        <span className={cx(props.installed === false && "opacity-40")}><AppIcon app={app} size={18} /></span>
        <span className="text-badge text-fg-3" data-testid="column-count">{props.installed === false ? 0 : props.enabled}</span>
        {props.installed === false ? <span className="whitespace-nowrap text-badge text-fg-3" data-testid="column-not-installed">{t("common.notInstalled")}</span> : null}
      </button>
      <span role="tooltip" className="pointer-events-none absolute top-full z-10 mt-0.5 hidden whitespace-nowrap rounded-sm bg-inverse px-1.5 py-0.5 text-badge text-inverse-fg group-hover:block">{name}</span>
      {open ? (
        <div ref={popover} role="dialog" aria-label={name} data-testid="column-popover"
          style={at ? { top: at.top, left: at.left } : { visibility: "hidden" }}
          className="fixed z-20 w-64 rounded-panel border border-line bg-surface p-3 text-left shadow-v7-lg">
          <div className="text-strong font-semibold text-fg-1">{name}</div>
          {help ? <div className="mt-1 text-caption text-fg-2"><div className="font-medium">{help.title}</div><div>{help.text}</div></div> : null}
          <div className="mt-2 text-caption text-fg-2">{t("appMatrix.pop.count", { enabled: scope.enabled, total: scope.total, noun: props.noun })}</div>
          {scope.failed > 0 ? <div className="text-caption text-danger">{t("appMatrix.pop.failCount", { count: scope.failed })}</div> : null}
          <div className="mt-2 flex flex-col gap-1">
            <Button size="sm" variant="outline" disabled={actions.enableInert}
              onClick={() => run(() => props.onEnableRest(scope.rest))}>
              {actions.enableLabel === "enableAll" ? t("appMatrix.pop.enableAll") : t("appMatrix.pop.enableRest", { count: actions.enableCount })}
            </Button>
            <Button size="sm" variant="outline" disabled={actions.disableInert} onClick={() => run(() => props.onDisableAll(scope.on))}>
              {t("appMatrix.pop.disableAll")}
            </Button>
            {props.extraAction ? <Button size="sm" variant="ghost" onClick={() => run(props.extraAction!.run)}>{props.extraAction.label}</Button> : null}
          </div>
          {docs ? <a className="mt-2 block text-caption text-action-text hover:underline" href={docs.url} target="_blank" rel="noreferrer">{docs.label}</a> : null}
          <div className="mt-2 text-badge text-fg-3">
            {t(scopeKind === "search" ? "appMatrix.pop.scopeSearch" : scopeKind === "filter" ? "appMatrix.pop.scopeFilter" : "appMatrix.pop.scopeAll")}
          </div>
        </div>
      ) : null}
    </div>
  );
}

/** The matrix's search field: Enter runs `onEnter`; a hidden status line tells screen readers the result count. */
export function MatrixSearch({ value, onChange, onEnter, placeholder, resultCount }: {
  value: string; onChange: (v: string) => void; onEnter?: () => void; placeholder: string; resultCount: number;
}) {
  const { t } = useTranslation();
  return (
    <div className="relative">
      <SearchField value={value} onChange={onChange} placeholder={placeholder} clearLabel={t("appMatrix.clearSearch")}
        onKeyDown={(e) => { if (e.key === "Enter" && onEnter) { e.preventDefault(); onEnter(); } }} />
      <span role="status" className="sr-only">{value ? t("appMatrix.searchStatus", { count: resultCount }) : ""}</span>
    </div>
  );
}

/** A toast for a matrix change; with an undo action it stays 8 s and carries the undo button. */
export function toastWithUndo(message: string, opts: { undo?: () => void; kind?: ToastKind; description?: string; slot?: string } = {}) {
  showToast(opts.kind ?? "success", message, {
    description: opts.description,
    slot: opts.slot,
    ...(opts.undo ? { durationMs: 8000, action: { label: i18next.t("appMatrix.undo"), onClick: opts.undo } } : {}),
  });
}

export type { CellState, ScopeKind } from "./scope";
