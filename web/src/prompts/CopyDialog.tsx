// Copying a prompt into other apps: each gets its own disabled copy. Apps that already have a
// prompt of that name start unticked, and so does Hermes (its file is a persona).
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { APP_NAMES, APPS, type AppId } from "../lib/apps";
import { Dialog } from "../components/Dialog";
import { AppIcon } from "../components/icons";
import { Button } from "../components/ui";
import { promptCommands } from "./api";
import { copyDefaults, type Prompt, type PromptMap, withUserTicks } from "./logic";

export function CopyDialog({ prompt, targets, onClose, onCopy }: {
  prompt: Prompt | null;
  targets: AppId[];
  onClose: () => void;
  /** Gives the apps that failed, or undefined when another action was running. */
  onCopy: (p: Prompt, apps: AppId[]) => Promise<AppId[] | undefined>;
}) {
  const { t } = useTranslation();
  const [ticked, setTicked] = useState<Set<AppId>>(new Set());
  const [sameName, setSameName] = useState<Set<AppId>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);

  // The apps the user ticked or unticked: the defaults, read after the dialog opened, leave them as they are.
  const touched = useRef<Set<AppId>>(new Set());
  useEffect(() => {
    if (!prompt) return;
    setError(null);
    setTicked(new Set());
    setSameName(new Set());
    touched.current = new Set();
  }, [prompt]);

  useEffect(() => {
    if (!prompt) return;
    let live = true;
    void Promise.all(targets.map(async (app) => [app, await promptCommands.list(app).catch(() => ({}) as PromptMap)] as const))
      .then((entries) => {
        if (!live) return;
        const defaults = copyDefaults(targets, Object.fromEntries(entries), prompt.name);
        setTicked((now) => withUserTicks(defaults.ticked, now, touched.current));
        setSameName(defaults.sameName);
      });
    return () => {
      live = false;
    };
  }, [prompt, targets]);

  const toggle = (app: AppId) => {
    touched.current.add(app);
    setTicked((s) => {
      const next = new Set(s);
      if (next.has(app)) next.delete(app);
      else next.add(app);
      return next;
    });
  };

  const submit = async () => {
    if (!prompt) return;
    if (ticked.size === 0) return setError(t("prompts.copyDialog.pickOne"));
    setRunning(true);
    try {
      const failed = await onCopy(prompt, targets.filter((a) => ticked.has(a)));
      if (failed && failed.length) setError(t("prompts.copyDialog.failed", { apps: failed.map((a) => APP_NAMES[a]).join(t("common.listSeparator")) }));
      else if (failed) onClose();
    } finally {
      setRunning(false);
    }
  };

  return (
    <Dialog open={prompt !== null} testId="prompt-copy-dialog" title={t("prompts.copyDialog.title", { name: prompt?.name ?? "" })}
      onClose={() => !running && onClose()}
      footer={
        <>
          <Button variant="outline" disabled={running} onClick={onClose}>{t("common.cancel")}</Button>
          <Button disabled={running} onClick={() => void submit()} data-testid="prompt-copy-go">
            {t("prompts.copyDialog.go", { count: ticked.size })}
          </Button>
        </>
      }>
      <p className="mb-3 text-body text-fg-2">{t("prompts.copyDialog.lead")}</p>
      <ul className="flex flex-col gap-1">
        {targets.map((app) => (
          <li key={app}>
            <label className="flex items-start gap-2 rounded-control px-2 py-1.5 hover:bg-subtle">
              <input type="checkbox" className="mt-1" checked={ticked.has(app)} onChange={() => toggle(app)} data-testid={`copy-target-${app}`} />
              <AppIcon app={app} size={18} />
              <span className="min-w-0">
                <span className="block text-body text-fg-1">{APP_NAMES[app]}</span>
                {sameName.has(app) ? <span className="block text-caption text-fg-3">{t("prompts.copyDialog.sameName")}</span> : null}
                {APPS[app].prompts?.persona ? <span className="block text-caption text-fg-3">{t("prompts.copyDialog.hermesNote")}</span> : null}
              </span>
            </label>
          </li>
        ))}
      </ul>
      {error ? <p role="alert" className="mt-3 text-caption text-danger">{error}</p> : null}
    </Dialog>
  );
}
