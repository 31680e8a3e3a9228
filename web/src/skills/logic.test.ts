import { describe, expect, it } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import {
  bulkSwitchTargets, failedRepoList, directoryQuery, directorySkill, withDirectoryPage, discoverEmpty, discoverRowState, discoverStage, migrationErrorLine, filterInstalled, importSelections, installTargets, LatestRequest, mergeRepoResult, normalizeDiscover, parseDiscoverCache, repoFailureOf,
  parseRepoUrl, repoSkillCount, shownBackupsFolder, shownInDiscover, storedTargetsAfter, toggleShownSelection, skillErrorLong, skillErrorShort, sourceCounts, tildePath, toggleTarget, uninstallDetail, uninstallEach,
  updateCheckOutcome, zipInstallNotice, type DiscoverableSkill, type DiscoverResult, type InstalledSkill, type UnmanagedSkill,
} from "./logic";

const t = (key: string, p?: Record<string, unknown>) => (p && Object.keys(p).length ? `${key}${JSON.stringify(p)}` : key);

const installed = (id: string, o: Partial<InstalledSkill> = {}): InstalledSkill =>
  ({ id, name: id, directory: id, apps: {}, ...o });
const offered = (name: string, o: Partial<DiscoverableSkill> = {}): DiscoverableSkill => ({
  key: `o/r:${name}`, name, description: "", directory: name, repoOwner: "o", repoName: "r", repoBranch: "main", ...o,
});

describe("skill error texts", () => {
  const timeout = JSON.stringify({ code: "DOWNLOAD_TIMEOUT", context: { owner: "a", name: "b", timeout: "60" }, suggestion: "checkNetwork" });
  const forbidden = JSON.stringify({ code: "DOWNLOAD_FAILED", context: { status: 403 }, suggestion: "http403" });
  it.each([
    ["structured, long", skillErrorLong(timeout, t),
      'skills.error.downloadTimeout{"owner":"a","name":"b","timeout":"60"}\n\nskills.error.suggestion.checkNetwork'],
    ["structured, short", skillErrorShort(timeout, t), 'skills.error.downloadTimeout{"owner":"a","name":"b","timeout":"60"}'],
    ["HTTP suggestion, short", skillErrorShort(forbidden, t), "skills.error.http403"],
    ["unknown code", skillErrorShort('{"code":"NOPE","context":{}}', t), "skills.error.unknown"],
    ["a code the panel has no text for", skillErrorShort('{"code":"NOT_A_ZIP","context":{"name":"a.txt"},"suggestion":null}', t), "skills.error.unknown"],
    ["an unlisted code keeps its suggestion", skillErrorLong('{"code":"INVALID_SKILL_DIRECTORY","context":{"directory":".."},"suggestion":"checkZipContent"}', t),
      "skills.error.unknown\n\nskills.error.suggestion.checkZipContent"],
    ["plain text, long", skillErrorLong("disk full\nmore", t), "disk full\nmore"],
    ["plain text, short", skillErrorShort("disk full\nmore", t), "disk full"],
    ["blank text, short", skillErrorShort("  ", t), "common.error"],
    ["broken JSON stays plain", skillErrorShort("{not json", t), "{not json"],
  ])("%s", (_name, got, want) => expect(got).toBe(want));
});

describe("backups folder as the panel names it", () => {
  it.each([
    ["default data folder under any home", "/tmp/t1/.quvix/skill-backups", null, "~/.quvix/skill-backups"],
    ["default data folder on Windows", "C:\\Users\\a\\.quvix\\skill-backups", null, "~\\.quvix\\skill-backups"],
    ["a moved data folder is named whole", "/srv/data/.quvix/skill-backups", "/srv/data/.quvix", "/srv/data/.quvix/skill-backups"],
    ["a moved data folder under home", "/home/a/sync/skill-backups", "/home/a/sync", "~/sync/skill-backups"],
    ["portable data folder", "/opt/q/data/skill-backups", null, "/opt/q/data/skill-backups"],
  ])("%s", (_n, folder, moved, want) => expect(shownBackupsFolder(folder, moved)).toBe(want));
});

describe("header checkbox", () => {
  it.each([
    ["selects every shown row, keeping hidden ones", ["h"], ["a", "b"], ["h", "a", "b"]],
    ["completes a partial selection", ["a"], ["a", "b"], ["a", "b"]],
    ["clears only the shown rows", ["h", "a", "b"], ["a", "b"], ["h"]],
    ["nothing shown changes nothing", ["h"], [], ["h"]],
  ])("%s", (_n, selected, shown, want) => {
    expect([...toggleShownSelection(new Set(selected), shown)].sort()).toEqual([...want].sort());
  });
});

describe("installed list", () => {
  const list = [
    installed("local:a", { name: "Alpha", apps: { claude: true } }),
    installed("z/r:b", { name: "Beta", repoOwner: "z", repoName: "r", description: "PDF tools" }),
    installed("a/q:c", { name: "Gamma", repoOwner: "a", repoName: "q", apps: { codex: true } }),
  ];
  it("counts sources with repositories by name and local last", () => {
    expect(sourceCounts(list)).toEqual([["repo:a/q", 1], ["repo:z/r", 1], ["local", 1]]);
  });
  it.each([
    [{ kind: "all" }, "all", "", ["local:a", "z/r:b", "a/q:c"]],
    [{ kind: "none" }, "all", "", ["z/r:b"]],
    [{ kind: "app", app: "codex" }, "all", "", ["a/q:c"]],
    [{ kind: "updates" }, "all", "", ["a/q:c"]],
    [{ kind: "all" }, "local", "", ["local:a"]],
    [{ kind: "all" }, "all", "z/R", ["z/r:b"]],
    [{ kind: "all" }, "all", "pdf", ["z/r:b"]],
  ] as const)("filters %j / %s / %s", (status, source, query, ids) => {
    expect(filterInstalled(list, { status, source, query }, new Set(["a/q:c"])).map((s) => s.id)).toEqual(ids);
  });
  it("reports an update check: failures only never open the confirmation; stale ids do not count", () => {
    const failure = { owner: "b", name: "x", error: "e" };
    expect(updateCheckOutcome({ updates: [{ id: "gone", name: "x" }], failures: [failure] }, list)).toEqual({ kind: "failuresOnly", count: 1 });
    expect(updateCheckOutcome({ updates: [], failures: [] }, list)).toEqual({ kind: "upToDate" });
    expect(updateCheckOutcome({ updates: [{ id: "a/q:c", name: "Gamma" }], failures: [failure] }, list).kind).toBe("confirm");
  });
  it("lists the repositories an update check could not read with their short errors, joined by a comma", () => {
    const failures = [{ owner: "a", name: "x", error: "timed out\nat line 2" }, { owner: "b", name: "y", error: "gone" }];
    expect(failedRepoList(failures, (e) => e.split("\n")[0], t)).toBe(
      'skills.updates.repoReason{"repo":"a/x","reason":"timed out"}, skills.updates.repoReason{"repo":"b/y","reason":"gone"}');
  });
  it("uninstalls the others when one of several fails, and names the one that failed", async () => {
    const tried: string[] = [];
    const r = await uninstallEach([installed("a"), installed("b"), installed("c")], async (id) => {
      tried.push(id);
      if (id === "b") throw new Error("locked");
      return { backupPath: `/bk/${id}` };
    });
    expect(tried).toEqual(["a", "b", "c"]);
    expect([...r.gone]).toEqual(["a", "c"]);
    expect(r.results).toEqual([{ backupPath: "/bk/a" }, { backupPath: "/bk/c" }]);
    expect(r.failed.map((f) => [f.skill.id, (f.error as Error).message])).toEqual([["b", "locked"]]);
  });

  // A failed switch-off is put back on (the file still holds it) and marked failed; a failed
  // switch-on is put back off, marked failed.
  const stuckOn = installed("stuck-on", { apps: { codex: true } });
  const stuckOff = installed("stuck-off", { apps: {} });
  const rows = [installed("on", { apps: { codex: true } }), installed("off"), stuckOn, stuckOff];
  const failedCell = (s: InstalledSkill) => s.id.startsWith("stuck");
  it.each([
    ["a column's turn all off takes a failed switch-off that is still on", false, failedCell, ["on", "stuck-on", "stuck-off"]],
    ["a column's enable the rest takes the failed cells too", true, failedCell, ["off", "stuck-on", "stuck-off"]],
    ["the selection's turn off takes the flags that differ", false, null, ["on", "stuck-on"]],
    ["the selection's enable takes the flags that differ", true, null, ["off", "stuck-off"]],
  ] as const)("%s", (_n, enable, failed, want) => {
    expect(bulkSwitchTargets(rows, "codex", enable, failed).map((s) => s.id)).toEqual(want);
  });

  it("prefers the Pi warnings in the uninstall detail", () => {
    expect(uninstallDetail([{ backupPath: "/b/1" }, { preservedPiPath: "/pi/x" }], t, "~/b"))
      .toEqual({ warning: true, text: 'skills.uninstall.piPreserved{"path":"/pi/x"}' });
    expect(uninstallDetail([{ backupPath: "/b/1" }], t, "~/b").text).toBe('skills.uninstall.backupLocation{"path":"/b/1"}');
    expect(uninstallDetail([{ backupPath: "/b/1" }, {}], t, "~/b").text).toBe('skills.uninstall.backedUpTo{"path":"~/b"}');
  });
});

describe("install targets", () => {
  const visible = ["claude", "codex", "gemini"] as const;
  it.each([
    [null, ["claude", "codex"]],
    ['["gemini","claude","pi"]', ["claude", "gemini"]],
    ['["pi"]', ["claude"]],
    ["not json", ["claude", "codex"]],
  ])("reads %s", (stored, want) => expect(installTargets(stored, visible)).toEqual(want));
  it("refuses to untick the last target and keeps skill-app order", () => {
    expect(toggleTarget(["codex"], "codex")).toBeNull();
    expect(toggleTarget(["codex"], "claude")).toEqual(["claude", "codex"]);
  });
  // What the picker writes: its own apps as ticked, a stored app it does not show kept, hidden apps dropped.
  it.each([
    ['["claude","opencode"]', ["claude", "gemini"], ["claude", "gemini", "opencode"]],
    [null, ["gemini"], ["codex", "gemini"]],
    ['["opencode","codex","agy"]', ["claude"], ["claude", "codex", "opencode"]],
    ['["claude","gemini"]', ["claude"], ["claude"]],
  ])("stores %s ticked as %j", (stored, next, want) =>
    expect(storedTargetsAfter(stored, ["claude", "gemini"], next as ("claude" | "gemini")[], new Set(["agy"]))).toEqual(want));
});

describe("repositories", () => {
  it.each([
    ["anthropics/skills", { owner: "anthropics", name: "skills" }],
    [" https://github.com/a/b.git/ ", { owner: "a", name: "b" }],
    ["a/b.GIT", { owner: "a", name: "b.GIT" }],
    ["https://github.com/a/b/tree/main", null],
    ["a/", null],
    ["justone", null],
  ])("parses %s", (input, want) => expect(parseRepoUrl(input)).toEqual(want));

  // One character outside the basic plane is two UTF-16 units, still one character.
  it.each([["a", null], [" a ", null], ["😀", null], ["𠀀", null], ["pd", "pd"], ["𠀀𠀁", "𠀀𠀁"], ["  pdf tools ", "pdf tools"]] as const)(
    "starts a directory search for %j: %j", (text, q) => expect(directoryQuery(text)).toBe(q));

  it("installs a directory result as a discoverable skill with an empty description and no install count", () => {
    const r = { key: "a/b:pdf", name: "PDF", directory: "skills/pdf", repoOwner: "a", repoName: "b", repoBranch: "main", installs: 9 };
    expect(directorySkill(r)).toStrictEqual({ key: "a/b:pdf", name: "PDF", description: "", directory: "skills/pdf", readmeUrl: null,
      repoOwner: "a", repoName: "b", repoBranch: "main" });
  });

  it("puts a directory page asked again in its own place, not after the list once more", () => {
    const first = ["a", "b"];
    const more = withDirectoryPage(first, 2, ["c", "d"]);
    expect(more).toEqual(["a", "b", "c", "d"]);
    // The second page refreshed once stale, with one result changed.
    expect(withDirectoryPage(more, 2, ["c", "e"])).toEqual(["a", "b", "c", "e"]);
    expect(withDirectoryPage(more, 0, ["x"])).toEqual(["x"]);
  });

  it("counts a HEAD repository's skills on main and master only", () => {
    const skills = [offered("a"), offered("b", { repoBranch: "master" }), offered("c", { repoBranch: "dev" }), offered("d", { repoOwner: "x" })];
    expect(repoSkillCount({ owner: "o", name: "r", branch: "HEAD", enabled: true }, skills)).toBe(2);
    expect(repoSkillCount({ owner: "o", name: "r", branch: "dev", enabled: true }, skills)).toBe(3);
    // "head" is a branch of its own, not the default one.
    expect(repoSkillCount({ owner: "o", name: "r", branch: "head", enabled: true }, [...skills, offered("e", { repoBranch: "head" })])).toBe(3);
  });

  it("replaces one repository's part, dedups keys ignoring case and sorts by name", () => {
    const cached = { skills: [offered("beta"), offered("old"), offered("z", { repoOwner: "x", key: "X:z" })], failures: [{ owner: "o", name: "r", error: "e" }] };
    const merged = mergeRepoResult(cached, "o", "r", { skills: [offered("alpha"), offered("Beta", { key: "x:Z" })], failures: [] });
    expect(merged.skills.map((s) => s.name)).toEqual(["alpha", "z"]);
    expect(merged.failures).toEqual([]);
    expect(normalizeDiscover([offered("beta"), offered("Alpha"), offered("alpha", { key: "p/q:alpha" })]).map((s) => s.name)).toEqual(["Alpha", "alpha", "beta"]);
    // Lower-cased names in code-point order, as the program sorts them: a full-width "Ａ"
    // (U+FF21, lower-cased U+FF41) before an emoji (U+1F600), which UTF-16 units put first.
    expect(normalizeDiscover([offered("\u{1F600} smile"), offered("\uFF21 wide")]).map((s) => s.name)).toEqual(["\uFF21 wide", "\u{1F600} smile"]);
  });

  it("finds why a repository read afresh could not be read", () => {
    const fresh = { skills: [], failures: [{ owner: "Acme", name: "Tools", error: "Could not resolve host: github.com" }] };
    expect(repoFailureOf(fresh, "acme", "tools")?.error).toBe("Could not resolve host: github.com");
    expect(repoFailureOf(fresh, "acme", "other")).toBeUndefined();
  });

  it("lets only the newest request per repository apply", () => {
    const gate = new LatestRequest();
    const first = gate.begin("o/r");
    const other = gate.begin("p/q");
    const second = gate.begin("o/r");
    expect([gate.isLatest("o/r", first), gate.isLatest("o/r", second), gate.isLatest("p/q", other)]).toEqual([false, true, true]);
  });
});

describe("discover rows", () => {
  const list = [installed("o/r:pdf", { directory: "PDF", repoOwner: "o", repoName: "r", name: "PDF" }), installed("local:docx", { directory: "docx" }),
    installed("local:nested", { directory: "group/Nested-XLSX" })];
  it.each([
    [offered("p", { directory: "skills/pdf" }), "installed"],
    [offered("p", { directory: "skills/pdf", repoOwner: "other" }), "conflict"],
    [offered("docx"), "conflict"],
    [offered("xlsx"), "available"],
    [offered("p", { directory: "skills/nested-xlsx" }), "conflict"],
  ])("%j is %s", (s, kind) => expect(discoverRowState(s, list).kind).toBe(kind));
  // "Not installed only" leaves out the installed row alone: a taken folder name is no install.
  it.each<[DiscoverableSkill, boolean, string, boolean]>([
    [offered("p", { directory: "skills/pdf" }), true, "", false],
    [offered("docx"), true, "", true],
    [offered("xlsx"), true, "", true],
    [offered("xlsx"), true, "pdf", false],
    [offered("p", { directory: "skills/pdf" }), false, "", true],
  ])("%j with not-installed-only %s and search %j is listed: %s", (s, only, query, want) =>
    expect(shownInDiscover(s, list, only, query)).toBe(want));
});

describe("an empty Discover list", () => {
  // The search is named as it was matched: the blanks around a typed text are not part of it.
  it.each<[boolean, string, ReturnType<typeof discoverEmpty>]>([
    [true, "", { kind: "allInstalled" }],
    [true, "   ", { kind: "allInstalled" }],
    [true, "pdf", { kind: "noMatch", query: "pdf" }],
    [false, "  pdf tools ", { kind: "noMatch", query: "pdf tools" }],
    [false, "", { kind: "noMatch", query: "" }],
  ])("not-installed-only %s with search %j says %j", (only, query, want) => expect(discoverEmpty(only, query)).toEqual(want));
});

describe("import selection", () => {
  const found: UnmanagedSkill[] = [
    { directory: "a", name: "a", foundIn: ["claude"], path: "/c/a" },
    { directory: "b", name: "b", foundIn: ["codex", "pi"], path: "/x/b" },
  ];
  it("enables a found app only where the skill was found, an app found nowhere for every skill, never Pi", () => {
    const sent = importSelections(found, ["claude", "codex", "gemini", "pi"], new Set(["claude", "codex", "pi"]));
    const on = sent.map((s) => Object.entries(s.apps).filter(([, v]) => v).map(([k]) => k));
    expect(on).toEqual([["claude", "gemini"], ["codex", "gemini"]]);
    // OpenClaw takes no skills and Pi's flag follows its folder: both are sent off.
    for (const s of sent) expect([s.apps.openclaw, s.apps.pi]).toEqual([false, false]);
  });
});

it("shortens home paths to ~", () => {
  expect(tildePath("/home/u/.tandro/skills", "/home/u/")).toBe("~/.tandro/skills");
  expect(tildePath("/home/user2/x", "/home/u")).toBe("/home/user2/x");
});

describe("a storage move's failures", () => {
  it("keep the folder and say the application's reason in the page's language", async () => {
    await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    expect(migrationErrorLine("my-skill: IO 错误: Permission denied (os error 13)")).toBe("my-skill: " + i18next.t("appErrors.kind.io", { cause: "Permission denied (os error 13)" }));
    expect(migrationErrorLine("plain reason")).toBe("plain reason");
  });
});

describe("a ZIP install's notice", () => {
  const taken = { directory: "pdf", existingName: "PDF tools" };
  it.each([
    ["some installed, some folders taken: only the warning", [installed("a"), installed("b")], [taken], "skipped"],
    ["nothing installed, every folder taken", [], [taken], "allSkipped"],
    ["an archive without skills", [], [], "noSkills"],
    ["one installed", [installed("a")], [], "installedOne"],
    ["several installed", [installed("a"), installed("b")], [], "installedMany"],
  ] as const)("%s", (_, inst, skipped, notice) => {
    expect(zipInstallNotice({ installed: [...inst], skipped: [...skipped] })).toBe(notice);
  });
});

describe("the repository source", () => {
  const kept = { skills: [], failures: [] };
  it.each<[string, DiscoverResult | null, string | null, string]>([
    ["a first read still under way", null, null, "loading"],
    ["a first read that failed", null, "offline", "failed"],
    ["a list kept from an earlier run, read again", kept, null, "list"],
    ["a list kept from an earlier run whose read failed", kept, "offline", "failed"],
  ])("%s shows %s", (_what, result, error, stage) => expect(discoverStage(result, error)).toBe(stage));
});

describe("the cached discover result", () => {
  const good = { skills: [offered("pdf")], failures: [{ owner: "a", name: "b", error: "e" }] };
  it.each<[string, string | null, DiscoverResult | null]>([
    ["nothing stored", null, null],
    ["a broken text", "{", null],
    ["an entry of another shape", "{}", null],
    ["an array", "[]", null],
    ["a stored result", JSON.stringify(good), good],
    ["a result with a damaged row", JSON.stringify({ ...good, skills: [...good.skills, null, { name: 3 }] }), good],
  ])("%s", (_what, raw, want) => expect(parseDiscoverCache(raw)).toEqual(want));
});
