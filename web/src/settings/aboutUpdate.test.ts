import { describe, expect, it } from "vitest";
import { aboutUpdateButton, type AboutUpdateState } from "./aboutUpdate";

const base: AboutUpdateState = { installing: false, portable: false, lastCheck: null };

describe("the About update button", () => {
  it.each<[string, Partial<AboutUpdateState>, string, string]>([
    ["no update yet", {}, "settings.checkForUpdates", "check"],
    ["checking", { checking: true }, "settings.checking", "check"],
    ["checked, none found", { lastCheck: "none" }, "settings.upToDate", "check"],
    ["update found", { version: "2.1.0", status: "idle" }, "settings.updateTo", "download"],
    ["downloading", { version: "2.1.0", status: "downloading", percent: 40 }, "settings.downloadingInBackground", "none"],
    ["downloaded", { version: "2.1.0", status: "ready" }, "settings.installAndRestart", "install"],
    ["installing", { version: "2.1.0", status: "ready", installing: true }, "settings.installingUpdate", "install"],
    // A portable copy goes to the download page at once, before any download was tried.
    ["portable copy, update found", { version: "2.1.0", status: "idle", portable: true }, "settings.updateTo", "openDownload"],
    ["download refused as portable", { version: "2.1.0", status: "portable" }, "settings.updateTo", "openDownload"],
    // A portable copy never installs an update itself, even one a download had readied.
    ["portable copy, download ready", { version: "2.1.0", status: "ready", portable: true }, "settings.updateTo", "openDownload"],
    ["portable copy, downloading", { version: "2.1.0", status: "downloading", portable: true }, "settings.updateTo", "openDownload"],
  ])("%s", (_name, state, key, action) => {
    const b = aboutUpdateButton({ ...base, ...state });
    expect([b.key, b.action]).toEqual([key, action]);
  });

  it("names the version and the percentage", () => {
    expect(aboutUpdateButton({ ...base, version: "2.1.0", portable: true }).params).toEqual({ version: "2.1.0" });
    expect(aboutUpdateButton({ ...base, version: "2.1.0", status: "downloading", percent: 40 }).params).toEqual({ percent: 40 });
  });
});
