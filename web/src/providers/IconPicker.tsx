// The icon picker: the built-in icons, searchable, and the user's own icons ("My Icons"),
// kept in the application's library; an uploaded image is normalised before it is kept.
import { useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { customIconsApi, type LibraryIcon } from "../lib/api/providers";
import { errorText } from "../lib/errorText";
import { ErrorNote } from "../components/ErrorNote";
import { CustomIconError, isCustomIcon, normaliseCustomIcon } from "../lib/providers/icons";
import { useIconCatalog } from "../lib/providers/iconCatalogLoader";
import { SideSheet } from "../components/SideSheet";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { Dialog } from "../components/Dialog";
import { ProviderIcon } from "../components/ProviderIcon";
import { Button, cx } from "../components/ui";
import { toast } from "../components/toast";
import { inputClass } from "./fields";
import { latestOnly, limitIconName, uploadedIconName } from "./iconPickerState";
import { queryKeys } from "../lib/queryKeys";

// What the naming dialog is doing: naming a new upload (then using it), saving the provider's
// current image, or renaming a library icon.
type Naming =
  | { kind: "upload"; data: string; name: string }
  | { kind: "current"; data: string; name: string }
  | { kind: "rename"; data: string; name: string; id: string };

// Six, eight or ten columns as the window widens; a name wraps onto two lines under its icon.
const GRID = "grid grid-cols-6 gap-2 md:grid-cols-8 xl:grid-cols-10";
// The grids take more columns on a wider window: the sheet widens with it, so that a tile keeps
// room for a name of one word instead of breaking it inside.
const PICKER_WIDTH = "max(640px, 80vw)";

export function IconPicker({ open, value, providerName, onChange, onClose }: {
  open: boolean; value: string; providerName: string;
  // `color` comes with a chosen icon; emptying the icon leaves the provider's colour as it is.
  onChange: (icon: string, color?: string) => void; onClose: () => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const catalog = useIconCatalog(open);
  const [query, setQuery] = useState("");
  const [naming, setNaming] = useState<Naming | null>(null);
  const [deleting, setDeleting] = useState<LibraryIcon | null>(null);
  const [processing, setProcessing] = useState(false);
  const [saving, setSaving] = useState(false);
  const uploads = useRef(latestOnly()).current;
  const library = useQuery({ queryKey: queryKeys.customIcons, queryFn: customIconsApi.list, enabled: open });
  const reload = () => client.invalidateQueries({ queryKey: queryKeys.customIcons });
  const icons = library.data ?? [];
  // Taken as typed, lower-cased: only an empty field lists every icon.
  const q = query.toLowerCase();
  const mine = icons.filter((i) => i.name.toLowerCase().includes(q));
  const builtIn = catalog ? (q ? catalog.searchIconNames(q) : catalog.allIconNames()) : null;
  const showCurrent = isCustomIcon(value) && !icons.some((i) => i.data === value);

  const close = () => {
    // A file still being read must not open its dialog over whatever comes next.
    uploads.cancel();
    setProcessing(false);
    onClose();
  };
  const choose = (icon: string) => {
    onChange(icon, isCustomIcon(icon) ? "" : (catalog?.iconDefaultColor(icon) ?? ""));
    close();
  };

  const upload = async (file: File) => {
    const current = uploads.begin();
    setProcessing(true);
    try {
      const data = await normaliseCustomIcon(file);
      if (current()) setNaming({ kind: "upload", data, name: uploadedIconName(file.name) });
    } catch (e) {
      if (current()) toast.error(t(`iconPicker.uploadError.${e instanceof CustomIconError ? e.message : "decodeFailed"}`));
    } finally {
      if (current()) setProcessing(false);
    }
  };

  const saveNamed = async () => {
    if (!naming) return;
    const name = naming.name.trim();
    setSaving(true);
    try {
      if (naming.kind === "rename") {
        await customIconsApi.rename(naming.id, name);
      } else {
        const added = await customIconsApi.add(name, naming.data);
        if (added.existed) toast.info(t("iconPicker.alreadySaved", { name: added.icon.name }));
        if (naming.kind === "upload") choose(added.icon.data);
      }
      setNaming(null);
    } catch (e) {
      toast.error(errorText(e));
    } finally {
      setSaving(false);
      void reload();
    }
  };

  const tile = (key: string, icon: string, label: string, extra?: ReactNode) => (
    <div key={key} className="group relative min-w-0">
      <button type="button" title={label} onClick={() => choose(icon)} data-testid={`icon-${key}`}
        className={cx("flex w-full flex-col items-center gap-1 rounded-control border p-1.5 hover:bg-subtle",
          value === icon ? "border-action" : "border-line")}>
        <ProviderIcon icon={icon} name={label} size={32} />
        <span className="line-clamp-2 w-full break-words text-center text-caption leading-tight text-fg-2">{label}</span>
      </button>
      {extra}
    </div>
  );

  const namingTitle = naming?.kind === "rename" ? t("iconPicker.renameTitle")
    : naming?.kind === "upload" ? t("iconPicker.uploadTitle") : t("iconPicker.saveCurrentTitle");
  const namingConfirm = naming?.kind === "rename" ? t("common.save")
    : naming?.kind === "upload" ? t("iconPicker.saveAndUse") : t("iconPicker.saveToLibrary");

  return (
    <>
      <SideSheet open={open} title={t("providerIcon.selectIcon")} onClose={close} width={PICKER_WIDTH} testId="icon-picker">
        <div className="mb-3 flex gap-1.5">
          <input className={inputClass} value={query} onChange={(e) => setQuery(e.target.value)} aria-label={t("iconPicker.search")}
            placeholder={t("iconPicker.searchPlaceholder")} data-testid="icon-search" />
          {/* Emptying the icon is no choice: the picker stays open for one. */}
          {value ? <Button variant="outline" onClick={() => onChange("")}>{t("iconPicker.clear")}</Button> : null}
        </div>
        <h3 className="mb-2 text-caption font-semibold text-fg-2">{t("iconPicker.myIcons")}</h3>
        <div className={cx("mb-2", GRID)} data-testid="my-icons">
          {/* The file input stays in the tab order (visually hidden, not removed), so the tile is
              reached by the keyboard as well; the tile carries the ring its input would. */}
          <label title={t("iconPicker.uploadHint")} data-testid="icon-upload"
            className="keyboard:has-[:focus-visible]:outline-2 keyboard:has-[:focus-visible]:outline-offset-2 flex min-w-0 cursor-pointer flex-col items-center justify-center gap-1 rounded-control border border-dashed border-line-strong p-1.5 text-caption text-fg-2 hover:bg-subtle">
            {processing
              ? <span role="status" className="h-4 w-4 animate-spin rounded-full border-2 border-current border-t-transparent" />
              : <span className="text-title">+</span>}
            <span className="line-clamp-2 w-full break-words text-center leading-tight">{t("iconPicker.upload")}</span>
            <input type="file" className="sr-only" accept="image/png,image/jpeg,image/webp,image/svg+xml,.png,.jpg,.jpeg,.webp,.svg"
              onChange={(e) => {
                const f = e.target.files?.[0];
                e.target.value = "";
                if (f) void upload(f);
              }} />
          </label>
          {showCurrent
            ? tile("current", value, t("iconPicker.currentIcon"),
              <Button size="sm" variant="link" className="h-auto min-h-control-sm w-full justify-center whitespace-normal break-words py-0.5 text-center leading-tight"
                onClick={() => setNaming({ kind: "current", data: value, name: limitIconName(providerName.trim()) })}>
                {t("iconPicker.saveToLibrary")}
              </Button>)
            : null}
          {mine.map((i) => tile(i.id, i.data, i.name,
            <span className="absolute right-0.5 top-0.5 hidden gap-0.5 group-focus-within:flex group-hover:flex">
              <button type="button" aria-label={t("iconPicker.rename")} title={t("iconPicker.rename")}
                onClick={() => setNaming({ kind: "rename", data: i.data, name: i.name, id: i.id })}
                className="rounded-sm bg-surface px-1 text-caption text-fg-2">✎</button>
              <button type="button" aria-label={t("iconPicker.delete")} title={t("iconPicker.delete")} onClick={() => setDeleting(i)}
                className="rounded-sm bg-surface px-1 text-caption text-danger-text">×</button>
            </span>))}
        </div>
        {library.isError ? <ErrorNote error={library.error} className="mb-2 text-caption text-danger-text" /> : null}
        {library.isSuccess && icons.length === 0 && !showCurrent
          ? <p className="mb-2 text-caption text-fg-3">{t("iconPicker.myIconsEmpty")}</p> : null}
        <h3 className="mb-2 mt-4 text-caption font-semibold text-fg-2">{t("iconPicker.builtinIcons")}</h3>
        {builtIn === null
          ? <span role="status" className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-current border-t-transparent text-fg-3" />
          : builtIn.length === 0
            ? <p className="text-caption text-fg-3">{t("iconPicker.noResults")}</p>
            : <div className={GRID} data-testid="builtin-icons">{builtIn.map((n) => tile(n, n, catalog?.iconLabel(n) ?? n))}</div>}
      </SideSheet>
      <Dialog open={naming !== null} testId="icon-name" title={namingTitle} onClose={() => !saving && setNaming(null)}
        footer={<>
          <Button variant="outline" disabled={saving} onClick={() => setNaming(null)}>{t("common.cancel")}</Button>
          <Button disabled={saving || !naming?.name.trim()} onClick={() => void saveNamed()} data-testid="icon-name-confirm">
            {namingConfirm}
          </Button>
        </>}>
        {/* The one naming dialog: uploading, saving the current icon and renaming differ only in title and button. */}
        <p className="mb-3">{t("iconPicker.uploadDescription")}</p>
        <div className="flex items-center gap-3">
          {naming ? <img src={naming.data} alt="" width={64} height={64} className="rounded-icon" /> : null}
          <label className="flex-1 text-caption text-fg-2">{t("iconPicker.nameLabel")}
            <input className={inputClass} value={naming?.name ?? ""} placeholder={t("iconPicker.namePlaceholder")}
              data-testid="icon-name-input" onChange={(e) => setNaming((n) => (n ? { ...n, name: limitIconName(e.target.value) } : n))} />
          </label>
        </div>
      </Dialog>
      <ConfirmDialog open={deleting !== null} title={t("iconPicker.deleteTitle")} testId="icon-delete"
        message={t("iconPicker.deleteMessage", { name: deleting?.name ?? "" })} confirmText={t("iconPicker.delete")}
        onConfirm={async () => {
          try {
            if (deleting) await customIconsApi.delete(deleting.id);
          } catch (e) {
            toast.error(errorText(e));
          } finally {
            setDeleting(null);
            void reload();
          }
        }}
        onCancel={() => setDeleting(null)} />
    </>
  );
}
