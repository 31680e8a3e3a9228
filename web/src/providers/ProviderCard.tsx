// One provider card: drag handle, icon, name, the in-use mark, a subtitle, the usage badge
// and the actions. Every text from the provider is rendered as text, never as markup.
import { memo, type PointerEvent as ReactPointerEvent } from "react";
import type { TFunction } from "i18next";
import type { AppId } from "../lib/apps";
import type { Provider } from "../lib/api/providers";
import { terminalButton } from "../lib/providers/terminal";
import { canTestProvider, providerSubtitle } from "../lib/providers/cardRules";
import { CardQuota } from "./quota/CardQuota";
import { ProviderIcon } from "../components/ProviderIcon";
import { Button, cx } from "../components/ui";
import { IconCopy, IconGauge, IconPulse, IconTerminal, IconTrash } from "../components/icons";
import { isManagedGroup } from "../lib/providers/groups";
import { GroupAvatar, GroupCardExtras } from "./groups/GroupExtras";

/** What a card can ask of its view; one stable object for every card, so a change of one card re-renders only it. */
export interface CardActions {
  dragStart: (e: ReactPointerEvent, id: string) => void;
  moveBy: (id: string, dir: -1 | 1) => void;
  switchTo: (p: Provider) => void;
  edit: (p: Provider) => void;
  remove: (p: Provider) => void;
  duplicate: (p: Provider) => void;
  test: (p: Provider) => void;
  openTerminal: (p: Provider) => void;
  configureUsage: (p: Provider) => void;
}

export const ProviderCard = memo(function ProviderCard({ app, provider: p, current, busy, testing, dragging, dragOffset = 0, dropTarget, canDrag, dragOffered = true,
  actions, t, switchBlocked }: {
  app: AppId; provider: Provider; current: boolean; busy: boolean; testing: boolean; dragging: boolean; dropTarget: boolean;
  /** How far the dragged card has followed the pointer, in pixels, up or down only. */
  dragOffset?: number;
  canDrag: boolean;
  /** The card can be ordered at all (not a managed group, nor the only official card); a search
   *  typed meanwhile only disables the handle. */
  dragOffered?: boolean;
  actions: CardActions; t: TFunction;
  /** Why no switch can work here (the client does not run on this system); the switch is then off. */
  switchBlocked?: string;
}) {
  const testable = canTestProvider(app, p);
  const sub = providerSubtitle(p);
  const managed = isManagedGroup(p);
  const terminal = terminalButton(app, p, current);
  return (
    <li data-provider-id={p.id} data-testid="provider-card" data-current={current ? "true" : undefined}
      style={dragging ? { transform: `translateY(${dragOffset}px)` } : undefined}
      className={cx("flex min-h-card flex-wrap items-center gap-3 rounded-panel border bg-surface px-3 py-card-y shadow-v7-sm [contain-intrinsic-size:auto_64px] [content-visibility:auto]",
        current ? "border-action" : "border-line", dragging && "relative z-10 opacity-60", dropTarget && "ring-2 ring-[var(--action-bg)]")}>
      {dragOffered ? (
        <button type="button" aria-label={t("provider.dragHandle")} title={t("provider.dragHandle")} disabled={!canDrag}
          data-testid="drag-handle" onPointerDown={(e) => actions.dragStart(e, p.id)}
          onKeyDown={(e) => {
            if (e.key === "ArrowUp" || e.key === "ArrowDown") {
              e.preventDefault();
              actions.moveBy(p.id, e.key === "ArrowUp" ? -1 : 1);
            }
          }}
          className="cursor-grab touch-none select-none px-0.5 text-fg-3 disabled:cursor-default disabled:opacity-30">
          <svg width="10" height="16" viewBox="0 0 10 16" aria-hidden="true" fill="currentColor">
            {[2, 8, 14].map((y) => <g key={y}><circle cx="2.5" cy={y} r="1.3" /><circle cx="7.5" cy={y} r="1.3" /></g>)}
          </svg>
        </button>
      ) : <span className="w-[14px] shrink-0" aria-hidden="true" />}
      {managed ? <GroupAvatar provider={p} size={28} /> : <ProviderIcon icon={p.icon} name={p.name} color={p.iconColor} size={28} />}
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate text-strong text-fg-1" data-testid="provider-name">{p.name}</span>
          {current ? (
            <span className="inline-flex items-center gap-1 rounded-full bg-action-soft px-2 text-badge text-action-text" data-testid="in-use">
              <span data-heartbeat-dot className="h-1.5 w-1.5 rounded-full bg-[var(--success)]" />{t("providerCard.status.inUse")}
            </span>
          ) : null}
        </div>
        {sub ? (
          sub.link ? (
            <a href={sub.link} target="_blank" rel="noreferrer noopener" className="block truncate text-caption text-fg-3 hover:underline">{sub.text}</a>
          ) : (
            <div className="truncate text-caption text-fg-3">{sub.text || t("provider.notConfigured")}</div>
          )
        ) : null}
        {managed ? <GroupCardExtras app={app} provider={p} current={current} busy={busy} onApply={actions.switchTo} /> : null}
      </div>
      <CardQuota app={app} provider={p} current={current} />
      <div className="flex shrink-0 items-center gap-1.5">
        {!current ? (
          <Button size="sm" onClick={() => actions.switchTo(p)} disabled={busy || switchBlocked !== undefined}
            title={switchBlocked ?? (busy ? t("common.loading") : undefined)} data-testid="switch-provider">
            {t("providerCard.action.switch")}
          </Button>
        ) : null}
        <Button size="sm" variant="outline" onClick={() => actions.edit(p)} data-testid="edit-provider">{t("common.edit")}</Button>
        {/* The less frequent actions are icons with their names as labels and tooltips, so the name keeps its room. */}
        {testable ? (
          <Button size="icon-compact" variant="ghost" onClick={() => actions.test(p)} disabled={testing} data-testid="test-provider"
            aria-label={testing ? t("streamCheck.testing") : t("streamCheck.test")} title={testing ? t("streamCheck.testing") : t("streamCheck.test")}
            className={testing ? "animate-pulse" : undefined}>
            <IconPulse size={15} />
          </Button>
        ) : null}
        <Button size="icon-compact" variant="ghost" onClick={() => actions.configureUsage(p)} data-testid="configure-usage"
          aria-label={t("provider.configureUsage")} title={t("provider.configureUsage")}>
          <IconGauge size={15} />
        </Button>
        {terminal ? (
          <span title={terminal.disabledReason ? t(terminal.disabledReason) : t("provider.openTerminal")}>
            <Button size="icon-compact" variant="ghost" onClick={() => actions.openTerminal(p)} disabled={terminal.disabledReason !== undefined}
              data-testid="open-terminal" aria-label={t("provider.openTerminal")}>
              <IconTerminal size={15} />
            </Button>
          </span>
        ) : null}
        {managed ? null : (
          <>
            <Button size="icon-compact" variant="ghost" onClick={() => actions.duplicate(p)} data-testid="duplicate-provider"
              aria-label={t("provider.duplicate")} title={t("provider.duplicate")}>
              <IconCopy size={15} />
            </Button>
            {/* The provider in use cannot be deleted: the button says why instead of failing after the confirmation. */}
            <span title={current ? t("provider.deleteInUseHint") : t("common.delete")}>
              <Button size="icon-compact" variant="ghost" onClick={() => actions.remove(p)} data-testid="delete-provider-button"
                disabled={current} aria-label={t("common.delete")} aria-description={current ? t("provider.deleteInUseHint") : undefined}
                className="text-danger-text">
                <IconTrash size={15} />
              </Button>
            </span>
          </>
        )}
      </div>
    </li>
  );
});
