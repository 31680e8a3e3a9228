// The account's console keys: masked in the list, revealed one at a time on request, made
// with their limits, changed, and deleted after a confirmation.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { quvixApi } from "../lib/api/quvix";
import { authApi } from "../lib/api/accounts";
import { rawErrorText } from "../lib/errorText";
import { Button, Select, Switch } from "../components/ui";
import { Dialog } from "../components/Dialog";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { FailureNote, ShownError } from "./FailureNote";
import { toast } from "../components/toast";
import { useGroupMetadata } from "../providers/groups/GroupExtras";
import { createRequest, formFor, isActive, readKeys, updateRequest, type ConsoleKey, type FormProblem, type KeyFormValues } from "./keyForm";
import { DASHBOARD_KEY, generation, KEYS_KEY, useQuvixError } from "./useQuvix";
import { IconEye, IconKey, Spinner } from "./icons";

export function useKeys() {
  return useQuery({
    queryKey: KEYS_KEY,
    queryFn: () => generation.guard(async () => readKeys(await quvixApi.listAccountKeys())),
    staleTime: 30_000,
    retry: false,
  });
}

export function KeysSection() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const quvixError = useQuvixError();
  const keys = useKeys();
  const [revealed, setRevealed] = useState<Record<string, string>>({});
  const [editing, setEditing] = useState<ConsoleKey | "new" | null>(null);
  const [deleting, setDeleting] = useState<ConsoleKey | null>(null);
  const [places, setPlaces] = useState<Record<string, string>>({});

  const changed = () => {
    void client.invalidateQueries({ queryKey: KEYS_KEY });
    void client.invalidateQueries({ queryKey: DASHBOARD_KEY });
  };

  const reveal = async (k: ConsoleKey) => {
    if (revealed[k.id]) {
      setRevealed(({ [k.id]: _, ...rest }) => rest);
      return;
    }
    try {
      const value = await generation.guard(() => quvixApi.revealConsoleKey(k.id));
      if (typeof value === "string") setRevealed((r) => ({ ...r, [k.id]: value }));
    } catch (e) {
      toast.error(t("quvixPage.keys.revealFailed"), { description: quvixError(e) || undefined });
    }
  };

  const locate = async (ip: string) => {
    try {
      const place = placeOf(await quvixApi.lookupIpLocation(ip));
      setPlaces((p) => ({ ...p, [ip]: place || ip }));
    } catch (e) {
      toast.error(t("quvixPage.keys.locateFailed"), { description: quvixError(e) || undefined });
    }
  };

  const copy = async (value: string) => {
    try {
      await authApi.copyText(value);
      toast.success(t("quvixPage.keys.copied"));
    } catch {
      toast.error(t("quvixWebConsole.copyFailed"));
    }
  };

  const remove = async (k: ConsoleKey) => {
    try {
      await quvixApi.deleteConsoleKey(k.id);
      toast.success(t("quvixPage.keys.deleted", { name: k.name }));
      setDeleting(null);
      changed();
    } catch (e) {
      toast.error(t("quvixPage.keys.deleteFailed"), { description: quvixError(e) || undefined });
      setDeleting(null);
    }
  };

  return (
    <section className="flex flex-col gap-3" data-testid="quvix-keys">
      <header className="flex items-center gap-2">
        <IconKey />
        <h2 className="flex-1 text-page font-semibold text-fg-1">{t("quvixPage.keys.title")}</h2>
        <Button onClick={() => setEditing("new")} data-testid="quvix-key-create">{t("quvixPage.keys.create")}</Button>
      </header>
      {keys.isPending ? <div className="flex items-center gap-2 text-caption text-fg-3"><Spinner />{t("common.loading")}</div> : null}
      {keys.isError ? (
        <ShownError error={keys.error} fallbackKey="quvixPage.keys.loadFailed" testId="quvix-keys-error" />
      ) : null}
      {keys.data && keys.data.length === 0 ? <p className="text-caption text-fg-3">{t("quvixPage.keys.empty")}</p> : null}
      {keys.data && keys.data.length > 0 ? (
        <ul className="divide-y divide-line rounded-panel border border-line bg-surface">
          {keys.data.map((k) => (
            <li key={k.id} className="flex flex-wrap items-center gap-3 px-4 py-2.5" data-testid="quvix-key-row" data-key-name={k.name}>
              <div className="min-w-0 flex-1">
                <div className="truncate text-body font-medium text-fg-1" data-testid="quvix-key-name">{k.name}</div>
                <div className="truncate font-mono text-caption text-fg-3" data-testid="quvix-key-value">{revealed[k.id] ?? k.maskedKey}</div>
                {k.lastUsedIp ? (
                  <div className="flex items-center gap-1.5 text-caption text-fg-3">
                    <span>{t("quvixPage.keys.lastUsed", { ip: k.lastUsedIp })}</span>
                    {places[k.lastUsedIp] ? <span data-testid="quvix-key-place">· {places[k.lastUsedIp]}</span> : (
                      <Button variant="link" size="compact" onClick={() => void locate(k.lastUsedIp!)}>{t("quvixPage.keys.locate")}</Button>
                    )}
                  </div>
                ) : null}
              </div>
              <span className="text-caption text-fg-2">{k.group?.name ?? "—"}</span>
              <span className={isActive(k) ? "text-caption text-[var(--success)]" : "text-caption text-fg-3"}>
                {isActive(k) ? t("quvixPage.keys.active") : t("quvixPage.keys.inactive")}
              </span>
              <Button variant="ghost" size="sm" onClick={() => void reveal(k)} data-testid="quvix-key-reveal">
                <IconEye />{revealed[k.id] ? t("quvixPage.keys.hide") : t("quvixPage.keys.reveal")}
              </Button>
              {revealed[k.id] ? <Button variant="ghost" size="sm" onClick={() => void copy(revealed[k.id])}>{t("quvixPage.keys.copy")}</Button> : null}
              <Button variant="ghost" size="sm" onClick={() => setEditing(k)} data-testid="quvix-key-edit">{t("common.edit")}</Button>
              <Button variant="ghost" size="sm" onClick={() => setDeleting(k)} data-testid="quvix-key-delete">{t("common.delete")}</Button>
            </li>
          ))}
        </ul>
      ) : null}
      {editing ? <KeyDialog target={editing} onClose={() => setEditing(null)} onSaved={changed} /> : null}
      <ConfirmDialog open={deleting !== null} title={t("quvixPage.keys.deleteTitle")}
        message={t("quvixPage.keys.deleteMessage", { name: deleting?.name ?? "" })} confirmText={t("common.delete")}
        onConfirm={() => (deleting ? remove(deleting) : undefined)} onCancel={() => setDeleting(null)} testId="quvix-key-delete-confirm" />
    </section>
  );
}

/** "City, region, country" of a GeoJS answer; the parts it has, as text. */
function placeOf(answer: unknown): string {
  const a = (answer ?? {}) as Record<string, unknown>;
  return ["city", "region", "country"].map((k) => a[k]).filter((v): v is string => typeof v === "string" && v.trim() !== "").join(", ");
}

const inputClass = "h-control w-full rounded-control border border-line bg-surface px-2.5 text-body text-fg-1 focus:border-action";
const noAssist = { autoComplete: "off", autoCorrect: "off", autoCapitalize: "off", spellCheck: false } as const;

function KeyDialog({ target, onClose, onSaved }: { target: ConsoleKey | "new"; onClose: () => void; onSaved: () => void }) {
  const { t } = useTranslation();
  const quvixError = useQuvixError();
  const groups = useGroupMetadata() ?? [];
  const existing = target === "new" ? null : target;
  const [values, setValues] = useState<KeyFormValues>(() => formFor(existing, groups[0]?.id ?? null));
  const [active, setActive] = useState(existing ? isActive(existing) : true);
  const [problem, setProblem] = useState<FormProblem | null>(null);
  const [failure, setFailure] = useState<{ text: string; raw: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const set = (patch: Partial<KeyFormValues>) => setValues((v) => ({ ...v, ...patch }));
  // The catalogue may arrive after the dialog opened.
  if (!values.groupId && groups[0]) set({ groupId: String(groups[0].id) });

  const save = async () => {
    const checked = existing ? updateRequest(existing, values, active) : createRequest(values);
    setFailure(null);
    if (!checked.ok) {
      setProblem(checked.problem);
      return;
    }
    setProblem(null);
    setBusy(true);
    try {
      if (existing) await quvixApi.updateConsoleKey(existing.id, checked.request);
      else await quvixApi.createConsoleKey(checked.request);
      toast.success(existing ? t("quvixPage.keys.updated") : t("quvixPage.keys.created", { name: values.name.trim() }));
      onSaved();
      onClose();
    } catch (e) {
      setFailure({ text: quvixError(e, "quvixPage.keys.saveFailed") || t("quvixPage.keys.saveFailed"), raw: rawErrorText(e).trim() });
      // A write whose outcome is unknown may still have made the key: the list shows it.
      onSaved();
    } finally {
      setBusy(false);
    }
  };

  const fieldError = (field: keyof KeyFormValues) =>
    problem?.field === field ? <span className="text-caption text-danger" data-testid={`quvix-key-${field}-error`}>{t(`quvixPage.keys.errors.${problem.key}`, problem.values)}</span> : null;

  return (
    <Dialog open title={existing ? t("quvixPage.keys.editTitle") : t("quvixPage.keys.createTitle")} onClose={onClose} testId="quvix-key-dialog"
      footer={<>
        <Button variant="ghost" onClick={onClose}>{t("common.cancel")}</Button>
        <Button onClick={() => void save()} disabled={busy} data-testid="quvix-key-save">{busy ? t("common.saving") : t("common.save")}</Button>
      </>}>
      <div className="flex flex-col gap-3 whitespace-normal">
        <label className="flex flex-col gap-1 text-caption">
          {t("quvixPage.keys.name")}
          <input className={inputClass} value={values.name} onChange={(e) => set({ name: e.target.value })} {...noAssist} data-testid="quvix-key-name-input" />
          {fieldError("name")}
        </label>
        <label className="flex flex-col gap-1 text-caption">
          {t("quvixPage.keys.group")}
          <Select value={values.groupId} onChange={(e) => set({ groupId: e.target.value })} data-testid="quvix-key-group">
            {groups.length === 0 ? <option value="">{t("quvixPage.keys.noGroups")}</option> : null}
            {groups.map((g) => <option key={g.id} value={String(g.id)}>{g.name}</option>)}
          </Select>
          {fieldError("groupId")}
        </label>
        <label className="flex flex-col gap-1 text-caption">
          {t("quvixPage.keys.quota")}
          <input className={inputClass} inputMode="decimal" value={values.quota} placeholder={t("quvixPage.keys.unlimited")}
            onChange={(e) => set({ quota: e.target.value })} {...noAssist} data-testid="quvix-key-quota" />
          {fieldError("quota")}
        </label>
        {existing ? null : (
          <label className="flex flex-col gap-1 text-caption">
            {t("quvixPage.keys.expiresInDays")}
            <input className={inputClass} inputMode="numeric" value={values.expiresInDays} placeholder={t("quvixPage.keys.never")}
              onChange={(e) => set({ expiresInDays: e.target.value })} {...noAssist} data-testid="quvix-key-days" />
            {fieldError("expiresInDays")}
          </label>
        )}
        <label className="flex flex-col gap-1 text-caption">
          {t("quvixPage.keys.ipWhitelist")}
          <textarea className="min-h-[64px] w-full rounded-control border border-line bg-surface px-2.5 py-1.5 font-mono text-caption text-fg-1 focus:border-action"
            value={values.ipWhitelist} placeholder={t("quvixPage.keys.ipHint")} onChange={(e) => set({ ipWhitelist: e.target.value })} {...noAssist}
            data-testid="quvix-key-ips" />
          {fieldError("ipWhitelist")}
        </label>
        {existing ? (
          <div className="flex items-center gap-2 text-caption">
            <Switch checked={active} onChange={setActive} label={t("quvixPage.keys.enabled")} />
            {t("quvixPage.keys.enabled")}
          </div>
        ) : null}
        {failure ? <FailureNote failure={failure} testId="quvix-key-failure" /> : null}
      </div>
    </Dialog>
  );
}
