// The Data section rendered as the page renders it, in English and Chinese: backup names read
// as dates, locations by their names, the automatic-sync failure box with the recorded error,
// the http warning of a password form, and the privacy filter and diagnostic log panels.
import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { backupDisplayName, DataSection, detectWebDavPreset, formatBytes, readLogConfig, readPrivacyFilterConfig } from "./DataSection";
import { backupRenameTarget } from "./data/format";
import { refreshAfterSqlImport } from "./data/SqlPanel";
import { confirmationLines, downloadRefusal, formFrom, refillForm, switchOff, switchesOff, typedAfterSave } from "./data/syncSettings";
import { SyncForm } from "./data/SyncForm";
import { useSettingsForm } from "../lib/useSettings";

const BACKUPS = [{ filename: "db_backup_20250101_120000_2.db", sizeBytes: 2048, createdAt: "2025-01-01T12:00:00+08:00" },
  { filename: "weekly.db", sizeBytes: 10, createdAt: "2025-01-02T12:00:00+08:00" }];

// The section with the page's settings form, as the page hands it over.
function PageData({ settings }: { settings: Record<string, unknown> }) {
  const form = useSettingsForm();
  return <DataSection editable={settings} autoSave={async () => true} form={form} />;
}

// `backups` null renders the list as still being read.
async function render(lng: "en" | "zh", settings: Record<string, unknown>, backups: unknown[] | null = BACKUPS) {
  const i18n = i18next.createInstance();
  await i18n.use(initReactI18next).init({ lng, resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false } });
  const client = new QueryClient();
  if (backups) client.setQueryData(["db-backups"], backups);
  client.setQueryData(["app-config-dir-override"], null);
  client.setQueryData(["app-config-path"], "/h/.quvix/config.json");
  client.setQueryData(["backup-locations"], [
    { id: "database", path: "/h/.quvix/backups", sizeBytes: 2058, itemCount: 2, lastModified: null, deletable: false },
    { id: "legacyDbUpgrade", path: "/h/.quvix", sizeBytes: 5, itemCount: 1, lastModified: null, deletable: true },
  ]);
  return renderToStaticMarkup(
    <I18nextProvider i18n={i18n}>
      <QueryClientProvider client={client}>
        <PageData settings={settings} />
      </QueryClientProvider>
    </I18nextProvider>,
  );
}

const failedAuto = {
  webdavSync: {
    enabled: true, autoSync: true, baseUrl: "http://nas.local:5005/", username: "me", remoteRoot: "quvix-sync", profile: "default",
    status: { lastError: "uploaded by Device A at 2026-12-28T01:00:00+00:00", lastErrorSource: "auto" },
  },
};

describe("after an SQL import", () => {
  it.each([
    ["rebuilds the tray's menu", () => Promise.resolve(true)],
    ["stands when the tray's menu cannot be rebuilt", () => Promise.reject(new Error("tray gone"))],
  ])("reads every view again and %s", async (_name, tray) => {
    const client = new QueryClient();
    client.setQueryData(["providers", "claude"], { providers: {} });
    const updateTrayMenu = vi.fn(tray);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(refreshAfterSqlImport(client, updateTrayMenu)).resolves.toBeUndefined();
    warn.mockRestore();
    expect(updateTrayMenu).toHaveBeenCalledTimes(1);
    expect(client.getQueryState(["providers", "claude"])?.isInvalidated).toBe(true);
  });
});

describe("Data section", () => {
  it("names backups by their time and sizes in powers of 1024", () => {
    expect(backupDisplayName("db_backup_20250101_120000_2.db")).toBe("2025-01-01 12:00:00");
    expect(backupDisplayName("db_backup_20250101_120000")).toBe("2025-01-01 12:00:00"); // a safety copy's id
    expect(backupDisplayName("weekly.db")).toBe("weekly");
    expect([formatBytes(1023), formatBytes(1536), formatBytes(5 * 1024 ** 3)]).toEqual(["1023 B", "1.5 KB", "5.00 GB"]);
  });

  it.each([
    ["en", "Last auto sync failed", "Legacy database upgrade backups", "Items: 2", "Control the output level for application diagnostic logs", "The local routing proxy"],
    ["zh", "上次自动同步失败", "旧版数据库升级备份", "条目：2", "控制应用诊断日志的输出级别", "本地路由代理"],
  ] as const)("shows the stored state in %s", async (lng, autoFailed, location, items, logsHelp, privacyHelp) => {
    const html = await render(lng, failedAuto);
    expect(html).toContain("2025-01-01 12:00:00");
    expect(html).toContain(location);
    expect(html).toContain(items);
    expect(html).not.toMatch(/returned an object|dataSync\.|settings\.(?:backup|webdav|s3|sync)/);
    expect(html).toContain(autoFailed);
    expect(html).toContain("uploaded by Device A");
    expect(html).toContain('data-testid="plain-http"');
    expect(html).toContain('data-testid="privacy-filter"');
    // The privacy filter's stored setting is not read yet: its panel stays empty, help included.
    expect(html).not.toContain(privacyHelp);
    expect(html).toContain(logsHelp);
    expect(html).not.toContain("Not available in this build");
  });

  it.each([
    ["en", "Another device (Device A) uploaded a snapshot at", "Download it to take that device"],
    ["zh", "另一台设备（Device A）于", "可以下载它"],
  ] as const)("says an automatic upload refused over another device's snapshot as a conflict in %s", async (lng, conflict, hint) => {
    const status = { lastError: "远端有本机未见过的快照（Device A 于 2026-12-28T01:00:00+00:00 上传）(The remote holds a snapshot)",
      lastErrorSource: "auto", lastConflictDevice: "Device A", lastConflictCreatedAt: "2026-12-28T01:00:00+00:00" };
    for (const settings of [{ webdavSync: { ...failedAuto.webdavSync, status } },
      { s3Sync: { enabled: true, bucket: "b", accessKeyId: "k", status } }]) {
      const html = await render(lng, settings);
      const backend = "webdavSync" in settings ? "webdav" : "s3";
      expect(html).toContain(conflict);
      expect(html).toContain(hint);
      expect(html).toContain(`data-testid="${backend}-conflict-download"`);
      expect(html).toContain(`data-testid="${backend}-conflict-upload"`);
      expect(html).not.toContain("远端有本机未见过的快照");
      expect(html).not.toMatch(/check network|检查网络/);
    }
  });

  it("says an automatic sync's stored failure in the page's language", async () => {
    await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const status = { lastError: "IO 错误: No space left on device (os error 28)", lastErrorSource: "auto" };
    const html = await render("en", { webdavSync: { ...failedAuto.webdavSync, status } });
    expect(html).toContain(i18next.t("appErrors.kind.io", { cause: "No space left on device (os error 28)" }));
    expect(html.replace(/<details[\s\S]*?<\/details>/g, "")).not.toContain("IO 错误");
  });

  it("shows no failure box for a manual error and no http warning for https", async () => {
    const html = await render("en", { webdavSync: { ...failedAuto.webdavSync, baseUrl: "https://dav.example.com/",
      status: { lastError: "x", lastErrorSource: "manual" } } });
    expect(html).not.toContain("Last auto sync failed");
    expect(html).not.toContain('data-testid="plain-http"');
  });

  it("says which backend a sync text belongs to, in the wording of each", async () => {
    const html = await render("en", { s3Sync: { enabled: true, bucket: "b", accessKeyId: "k", status: { lastError: "x", lastErrorSource: "auto" } } });
    expect(html).toContain("Last S3 auto sync failed");
    expect(html).toContain("Please check network or S3 settings.");
    expect(html).toContain("Required for most S3-compatible services");
    expect(html).toContain('placeholder="e.g. my-tandro-bucket"');
    expect(html).toMatch(/<option value="aws" selected="">AWS S3<\/option>/);
    expect(html).toContain("Leave the endpoint empty");
    expect(html).toContain('placeholder="us-east-1"');
    const webdav = await render("en", failedAuto);
    expect(webdav).toContain("When enabled, each database change triggers an automatic WebDAV upload.");
    expect(webdav).toContain("Please check network or WebDAV settings.");
  });

  it.each([
    ["nothing stored (the read failed)", readPrivacyFilterConfig, undefined, { enabled: false, filterToolResults: false }],
    ["a stored switch over the defaults", readPrivacyFilterConfig, { enabled: true, extra: 1 }, { enabled: true, filterToolResults: false }],
    ["a switch of the wrong type", readPrivacyFilterConfig, { enabled: "yes", filterToolResults: true }, { enabled: false, filterToolResults: true }],
    ["no log configuration", readLogConfig, null, { enabled: true, level: "info" }],
    ["an unknown log level", readLogConfig, { enabled: false, level: "verbose" }, { enabled: false, level: "info" }],
    ["a known log level", readLogConfig, { level: "trace" }, { enabled: true, level: "trace" }],
  ] as const)("reads %s into the panel's configuration", (_name, read, stored, expected) => {
    expect(read(stored)).toEqual(expected);
  });

  it.each([
    ["https://dav.jianguoyun.com/dav/", "jianguoyun"], ["https://cloud.example/remote.php/dav/files/me/", "nextcloud"],
    ["http://nas.local:5005/", "synology"], ["https://dav.example.com/", "custom"], ["", "custom"],
  ] as const)("reads the WebDAV preset of %s as %s", (url, preset) => {
    expect(detectWebDavPreset(url)).toBe(preset);
  });

  it("shows the data directory the application resolved when there is no override", async () => {
    const html = await render("zh", failedAuto);
    expect(html).toContain("QuvixHub 配置目录");
    expect(html).toContain('value="/h/.quvix"');
    expect(html).not.toContain('data-testid="data-dir-save"');
  });

  it("starts on the stored service's preset with its hint, and on S3 when S3 syncs", async () => {
    const html = await render("en", failedAuto);
    expect(html).toContain("Install and enable the WebDAV Server package");
    expect(html).toMatch(/<option value="synology" selected="">/);
    const s3 = await render("zh", { s3Sync: { enabled: true, bucket: "b", accessKeyId: "k" } });
    expect(s3).toContain('data-testid="sync-s3"');
    expect(s3).not.toContain('data-testid="sync-webdav"');
  });
  // The section opens on S3 only once S3 sync is enabled; settings saved switched off wait
  // for the user to pick S3. Stored settings offer their transfers, the sync on or off.
  it.each([
    ["S3 saved switched off", "webdav", false, { s3Sync: { enabled: false, bucket: "b", accessKeyId: "k" } }],
    ["S3 enabled", "s3", true, { s3Sync: { enabled: true, bucket: "b", accessKeyId: "k" } }],
    ["WebDAV turned off and S3 saved off", "webdav", true, { webdavSync: { enabled: false, baseUrl: "https://dav.example.com/", username: "me" },
      s3Sync: { enabled: false, bucket: "b", accessKeyId: "k" } }],
  ] as const)("opens cloud sync with %s on %s, transfers offered: %s", async (_name, backend, offered, settings) => {
    const html = await render("en", settings);
    expect(html).toContain(`data-testid="sync-${backend}"`);
    expect(html).not.toContain(`data-testid="sync-${backend === "s3" ? "webdav" : "s3"}"`);
    for (const id of ["upload", "download"]) {
      expect(new RegExp(`<button[^>]*disabled=""[^>]*data-testid="${backend}-${id}"`).test(html)).toBe(!offered);
    }
  });
  it.each([
    ["read and empty", [], true],
    ["still being read", null, false],
    ["read with backups", BACKUPS, false],
  ] as const)("says there are no backups only for a list %s: %s", async (_name, backups, empty) => {
    const html = await render("en", failedAuto, backups as unknown[] | null);
    expect(html.includes("No backups yet")).toBe(empty);
  });

  it("refuses a backup name of spaces and renames to the trimmed text", () => {
    expect(["   ", "", " nightly "].map(backupRenameTarget)).toEqual([null, null, "nightly"]);
  });

  const saved = { baseUrl: "https://dav.example.com/", username: "me", remoteRoot: "quvix-sync", profile: "default" };
  it.each([
    ["the record just saved", "webdav", saved, "typed-secret"],
    ["another server", "webdav", { ...saved, baseUrl: "https://other.example.com/" }, ""],
    ["another profile", "webdav", { ...saved, profile: "work" }, ""],
    ["an S3 form, refilled whole", "s3", { ...saved, bucket: "b" }, ""],
  ] as const)("keeps the typed password after a save when the stored record is %s", (_name, backend, stored, shown) => {
    const form = refillForm(backend, stored, { ...saved, password: "typed-secret" });
    expect(form[backend === "webdav" ? "password" : "secretAccessKey"]).toBe(shown);
    expect(refillForm("webdav", saved, null).password).toBe("");
  });

  // What the form goes on showing after a save, by what the save sent and what the field held.
  const typed = { ...saved, password: "typed-secret" };
  it.each([
    ["a password typed for the save", null, saved, "new-secret", true, { ...saved, password: "new-secret" }],
    ["the field emptied for the save", typed, saved, "", true, null],
    ["the field left alone, another profile", typed, { ...saved, profile: "work" }, "typed-secret", false, { ...typed, profile: "work" }],
    ["the field left alone, another path on the server", typed, { ...saved, baseUrl: "https://DAV.example.com:443/dav/" }, "typed-secret", false,
      { ...typed, baseUrl: "https://DAV.example.com:443/dav/" }],
    ["the field left alone, another server", typed, { ...saved, baseUrl: "https://other.example.com/" }, "typed-secret", false, null],
    ["the field left alone, another port", typed, { ...saved, baseUrl: "https://dav.example.com:8443/" }, "typed-secret", false, null],
    ["the field left alone, plain http", typed, { ...saved, baseUrl: "http://dav.example.com/" }, "typed-secret", false, null],
    ["the field left alone, another user", typed, { ...saved, username: "you" }, "typed-secret", false, null],
    ["the field left alone, nothing typed before", null, saved, "", false, null],
  ] as const)("after a save with %s, shows the typed password %o", (_name, before, sent, shown, edited, after) => {
    expect(typedAfterSave(before, sent, shown, edited)).toEqual(after);
  });

  it.each([
    [{ compatible: false, deviceName: "A" }, "incompatible"], [{ empty: true }, "noData"], [{ compatible: true }, null],
  ] as const)("refuses downloading %o at once: %s", (info, refusal) => {
    expect(downloadRefusal(info)).toBe(refusal);
  });

  it("asks before turning the other sync off, and turns off only what syncs", () => {
    const s3 = { enabled: true, autoSync: true, bucket: "b", accessKeyId: "k", status: { lastSyncAt: 1 } };
    expect(switchOff("webdav", undefined, s3)).toEqual({ question: "switchToWebdav",
      settings: { enabled: false, autoSync: false, bucket: "b", accessKeyId: "k", secretAccessKey: "" } });
    const webdav = { enabled: true, autoSync: true, baseUrl: "https://dav.example.com/", username: "me" };
    expect(switchOff("s3", webdav, undefined)?.question).toBe("switchToS3");
    expect(switchOff("s3", webdav, undefined)?.settings).toMatchObject({ enabled: false, autoSync: false, password: "" });
    expect(switchOff("s3", { ...webdav, enabled: false }, undefined)).toBeNull();
    expect(switchOff("s3", { ...webdav, baseUrl: "" }, undefined)).toBeNull();
    expect(switchOff("webdav", webdav, { ...s3, enabled: false })).toBeNull();
  });

  it("opens S3 after a switch with its switches off until its stored settings change", async () => {
    // Saved with auto sync on but never enabled: a switch from WebDAV must not show auto sync on.
    const s3 = { enabled: false, autoSync: true, bucket: "b", accessKeyId: "k" };
    const i18n = i18next.createInstance();
    await i18n.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const form = (startOff: boolean) => renderToStaticMarkup(
      <I18nextProvider i18n={i18n}><QueryClientProvider client={new QueryClient()}>
        <SyncForm backend="s3" stored={s3} autoConfirmed confirmAuto={async () => true} startOff={startOff} />
      </QueryClientProvider></I18nextProvider>);
    const checked = (html: string, label: string) => new RegExp(`aria-checked="(\\w+)" aria-label="${label}"`).exec(html)?.[1];
    expect(checked(form(true), "Auto Sync")).toBe("false");
    expect(checked(form(true), "Enable S3 Sync")).toBe("false");
    expect(checked(form(false), "Auto Sync")).toBe("true");
    const offFor = JSON.stringify(s3);
    expect(switchesOff(formFrom("s3", s3), offFor, { ...s3 })).toMatchObject({ form: { autoSync: false, enabled: false }, offFor });
    const changed = { ...s3, enabled: true };
    expect(switchesOff(formFrom("s3", changed), offFor, changed)).toMatchObject({ form: { autoSync: true, enabled: true }, offFor: null });
    expect(switchesOff(formFrom("s3", s3), null, s3).form.autoSync).toBe(true);
  });

  it.each([["en", "2.0 KB total"], ["zh", "共 2.0 KB"]] as const)("folds the other backups under their total in %s", async (lng, total) => {
    const html = await render(lng, failedAuto);
    expect(html).toMatch(/<details open="" class="py-2" data-testid="backup-locations"><summary[^>]*>[^<]*<\/summary>/);
    expect(html).toContain(total);
  });

  // WebDAV's confirmations name the remote path and the database version; S3's say only who
  // uploaded, when, and what the snapshot holds, in both directions.
  it.each([
    ["webdav", "upload", ["uploadedBy: Desk", "uploadedAt: T", "remotePath: /quvix-sync/v2/db-v6/default", "dbCompat: db-v6", "overwriteRemote"], ["contents: db,skills"]],
    ["webdav", "download", ["remotePath: /quvix-sync/v2/db-v6/default", "dbCompat: db-v6", "contents: db,skills", "overwriteLocal"], ["overwriteRemote"]],
    ["s3", "upload", ["uploadedBy: Desk", "uploadedAt: T", "contents: db,skills", "overwriteRemote"], ["remotePath: /quvix-sync/v2/db-v6/default", "dbCompat: db-v6"]],
    ["s3", "download", ["uploadedBy: Desk", "contents: db,skills", "overwriteLocal"], ["remotePath: /quvix-sync/v2/db-v6/default", "dbCompat: db-v6"]],
  ] as const)("confirms a %s %s with its own details", (backend, kind, shown, hidden) => {
    const info = { deviceName: "Desk", createdAt: "2025-01-01T00:00:00Z", remotePath: "/quvix-sync/v2/db-v6/default", dbCompatVersion: 6,
      artifacts: ["db", "skills"], layout: "current" as const, compatible: true };
    const lines = confirmationLines(backend, kind, info, "b/quvix-sync/v2/db-v6/default", (key) => key, () => "T").split("\n");
    for (const line of shown) expect(lines).toContain(line);
    for (const line of hidden) expect(lines).not.toContain(line);
  });
});
