import { describe, expect, it } from "vitest";

import { MAKER_CLIENT_MIRROR_PAGE, MAKER_CONSOLE_URL, MAKER_DOWNLOAD_PAGE, MAKER_RELEASE_REPOSITORY, MAKER_SITE, MAKER_USAGE_LOGS_URL } from "./makerSite";
import { releaseDownloadUrl, DESKTOP_GUIDE_URL } from "./update";
import { QUVIX_WEB_CONSOLE_URL } from "../quvix/links";
import { QUVIX_WEBSITE } from "./providers/universal";
import endpointTable from "../../../src/network/endpoints.h?raw";
import sourceRules from "../../../src/services/desktop_app_manager/source_rules.h?raw";

// Every file of the page that ships (tests aside), as text; keys are relative to this folder.
const shipped = Object.entries(
  import.meta.glob<string>("../**/*.{ts,tsx,json,css,html}", { query: "?raw", import: "default", eager: true }),
).filter(([path]) => !/\.test\.tsx?$/.test(path));

// A host under the reserved `example` top-level domain ("quvix.example", "download.quvix.example"),
// which no user can open; "api.example.com" in an input's placeholder is a real domain's name.
const EXAMPLE_HOST = /[\w-]\.example(?![\w-]|\.[\w-])/;

function programEndpoint(name: string): string {
  const found = endpointTable.match(new RegExp(`\\b${name}\\{"([^"]+)"\\}`));
  if (!found) throw new Error(`the program's endpoint table has no ${name}`);
  return found[1];
}

describe("the maker's addresses", () => {
  it("no shipped file names an example host", () => {
    expect(shipped.length).toBeGreaterThan(50);
    expect(EXAMPLE_HOST.test('"https://quvix.example/usage-logs"')).toBe(true);
    expect(EXAMPLE_HOST.test("https://download.quvix.example/v1")).toBe(true);
    const offenders = shipped.filter(([, text]) => EXAMPLE_HOST.test(text))
      .map(([path, text]) => `${path}: ${text.split("\n").find((line) => EXAMPLE_HOST.test(line))?.trim()}`);
    expect(offenders).toEqual([]);
  });

  it("are the program's own, and every page link is built from the one site", () => {
    expect(MAKER_SITE).toBe(programEndpoint("quvix_website"));
    expect(MAKER_DOWNLOAD_PAGE).toBe(programEndpoint("quvix_download_page"));
    expect(MAKER_RELEASE_REPOSITORY).toBe(programEndpoint("quvix_release_repository"));
    expect(sourceRules).toContain(`kDefaultMirrorBase = "${MAKER_CLIENT_MIRROR_PAGE.replace(/\/$/, "")}"`);
    expect([MAKER_USAGE_LOGS_URL, MAKER_CONSOLE_URL, QUVIX_WEB_CONSOLE_URL, DESKTOP_GUIDE_URL, QUVIX_WEBSITE])
      .toEqual([`${MAKER_SITE}/usage-logs`, `${MAKER_SITE}/console`, `${MAKER_SITE}/console`, `${MAKER_SITE}/download`, MAKER_SITE]);
    expect(releaseDownloadUrl("v1.2.3", false))
      .toBe(`${MAKER_RELEASE_REPOSITORY}/releases/download/v1.2.3/Quvix-v1.2.3-Windows.msi`);
    // No other file spells the site out: a second copy would drift from this one.
    const copies = shipped.filter(([path, text]) => !path.endsWith("/makerSite.ts") && text.includes("quvixhub.com"))
      .map(([path]) => path);
    expect(copies).toEqual([]);
  });
});
