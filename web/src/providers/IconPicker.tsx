// The icon picker: the built-in icons, searchable, and the user's own icons ("My Icons"),
// kept in the application's library; an uploaded image is normalised before it is kept.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { customIconsApi, type LibraryIcon } from "../lib/api/providers";
import { errorText } from "../lib/errorText";
import { CustomIconError, iconEntry, isCustomIcon, normaliseCustomIcon, searchIcons } from "../lib/providers/icons";
import { SideSheet } from "../components/SideSheet";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { Dialog } from "../components/Dialog";
import { ProviderIcon } from "../components/ProviderIcon";
import { Button, cx } from "../components/ui";
import { toast } from "../components/toast";
import { inputClass } from "./fields";

export function IconPicker({ open, value, providerName, onChange, onClose }: {
  open: boolean; value: string; providerName: string; onChange: (icon: string, color: string) => void; onClose: () => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [query, setQuery] = useState("");
  const [naming, setNaming] = useState<{ data: string; name: string; use: boolean; renameId?: string } | null>(null);
  const [deleting, setDeleting] = useState<LibraryIcon | null>(null);
  const [busy, setBusy] = useState(false);
  const latestFile = useRef(0);
  const library = useQuery({ queryKey: ["customIcons"], queryFn: customIconsApi.list, enabled: open });
  const reload = () => client.invalidateQueries({ queryKey: ["customIcons"] });
  const q = query.trim().toLowerCase();
  const mine = (library.data ?? []).filter((i) => i.name.toLowerCase().includes(q));
  const builtIn = searchIcons(query);
  const choose = (icon: string) => {
    const entry = iconEntry(icon);
    onChange(icon, entry && entry.defaultColor !== "currentColor" ? entry.defaultColor : "");
    onClose();
  };

  const upload = async (file: File) => {
    const mine = ++latestFile.current;
    setBusy(true);
    try {
      const data = await normaliseCustomIcon(file);
      if (mine !== latestFile.current) return;
      setNaming({ data, name: file.name.replace(/\.[^.]*$/, "").trim().slice(0, 64), use: true });
    } catch (e) {
      if (mine === latestFile.current) {
        const code = e instanceof CustomIconError ? e.message : "decodeFailed";
        toast.error(t(`iconPicker.uploadError.${code}`));
      }
    } finally {
      if (mine === latestFile.current) setBusy(false);
    }
  };

  const saveNamed = async () => {
    if (!naming) return;
    setBusy(true);
    try {
      if (naming.renameId) await customIconsApi.rename(naming.renameId, naming.name.trim());
      else await customIconsApi.add(naming.name.trim(), naming.data);
      await reload();
      if (naming.use && !naming.renameId) choose(naming.data);
      setNaming(null);
    } catch (e) {
      toast.error(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const tile = (key: string, icon: string, name: string, extra?: React.ReactNode) => (
    <div key={key} className="group relative">
      <button type="button" title={name} onClick={() => choose(icon)} data-testid={`icon-${key}`}
        className={cx("flex w-full flex-col items-center gap-1 rounded-control border p-2 hover:bg-subtle",
          value === icon ? "border-action" : "border-line")}>
        <ProviderIcon icon={icon} name={name} size={32} />
        <span className="w-full truncate text-center text-caption text-fg-2">{name}</span>
      </button>
      {extra}
    </div>
  );

  return (
    <>
      <SideSheet open={open} title={t("providerIcon.selectIcon")} onClose={() => {
        latestFile.current++;
        onClose();
      }} width={520} testId="icon-picker">
        <div className="mb-3 flex gap-1.5">
          <input className={inputClass} value={query} onChange={(e) => setQuery(e.target.value)} aria-label={t("iconPicker.search")}
            placeholder={t("iconPicker.searchPlaceholder")} />
          {value ? <Button variant="outline" onClick={() => { onChange("", ""); onClose(); }}>{t("iconPicker.clear")}</Button> : null}
        </div>
        <h3 className="mb-2 text-caption font-semibold text-fg-2">{t("iconPicker.myIcons")}</h3>
        <div className="mb-4 grid grid-cols-6 gap-2">
          <label title={t("iconPicker.uploadHint")}
            className="flex cursor-pointer flex-col items-center justify-center gap-1 rounded-control border border-dashed border-line-strong p-2 text-caption text-fg-2 hover:bg-subtle">
            {busy ? <span className="h-4 w-4 animate-spin rounded-full border-2 border-current border-t-transparent" /> : <span className="text-title">+</span>}
            {t("iconPicker.upload")}
            <input type="file" className="hidden" accept="image/png,image/jpeg,image/webp,image/svg+xml,.png,.jpg,.jpeg,.webp,.svg"
              onChange={(e) => {
                const f = e.target.files?.[0];
                e.target.value = "";
                if (f) void upload(f);
              }} />
          </label>
          {isCustomIcon(value) && !(library.data ?? []).some((i) => i.data === value)
            ? tile("current", value, t("iconPicker.currentIcon"),
              <Button size="sm" variant="link" className="w-full justify-center"
                onClick={() => setNaming({ data: value, name: providerName.trim().slice(0, 64), use: false })}>
                {t("iconPicker.saveToLibrary")}
              </Button>)
            : null}
          {mine.map((i) => tile(i.id, i.data, i.name,
            <span className="absolute right-0.5 top-0.5 hidden gap-0.5 group-focus-within:flex group-hover:flex">
              <button type="button" aria-label={t("iconPicker.rename")} title={t("iconPicker.rename")}
                onClick={() => setNaming({ data: i.data, name: i.name, use: false, renameId: i.id })}
                className="rounded bg-surface px-1 text-caption text-fg-2">✎</button>
              <button type="button" aria-label={t("iconPicker.delete")} title={t("iconPicker.delete")} onClick={() => setDeleting(i)}
                className="rounded bg-surface px-1 text-caption text-danger-text">×</button>
            </span>))}
        </div>
        <h3 className="mb-2 text-caption font-semibold text-fg-2">{t("iconPicker.builtinIcons")}</h3>
        {builtIn.length === 0 ? <p className="text-caption text-fg-3">{t("iconPicker.noResults")}</p> : null}
        <div className="grid grid-cols-6 gap-2">{builtIn.map((e) => tile(e.name, e.name, e.displayName))}</div>
      </SideSheet>
      <Dialog open={naming !== null} testId="icon-name" title={naming?.renameId ? t("iconPicker.renameTitle") : naming?.use ? t("iconPicker.uploadTitle") : t("iconPicker.saveCurrentTitle")}
        onClose={() => !busy && setNaming(null)}
        footer={<>
          <Button variant="outline" disabled={busy} onClick={() => setNaming(null)}>{t("common.cancel")}</Button>
          <Button disabled={busy || !naming?.name.trim()} onClick={() => void saveNamed()}>
            {naming?.renameId ? t("common.save") : naming?.use ? t("iconPicker.saveAndUse") : t("iconPicker.saveToLibrary")}
          </Button>
        </>}>
        <div className="flex items-center gap-3">
          {naming ? <img src={naming.data} alt="" width={64} height={64} className="rounded-[8px]" /> : null}
          <label className="flex-1 text-caption text-fg-2">{t("iconPicker.nameLabel")}
            <input className={inputClass} maxLength={64} value={naming?.name ?? ""} placeholder={t("iconPicker.namePlaceholder")}
              onChange={(e) => setNaming((n) => (n ? { ...n, name: e.target.value } : n))} />
          </label>
        </div>
      </Dialog>
      <ConfirmDialog open={deleting !== null} title={t("iconPicker.deleteTitle")} testId="icon-delete"
        message={t("iconPicker.deleteMessage", { name: deleting?.name ?? "" })} confirmText={t("iconPicker.delete")}
        onConfirm={async () => {
          try {
            if (deleting) await customIconsApi.delete(deleting.id);
            await reload();
          } catch (e) {
            toast.error(errorText(e));
          } finally {
            setDeleting(null);
          }
        }}
        onCancel={() => setDeleting(null)} />
    </>
  );
}
