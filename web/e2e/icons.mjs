// Browser checks of the icon picker: the real executable on a throwaway home, driven through
// Debian's Chromium. A provider takes a built-in icon and shows it on its card; an uploaded PNG
// is named and kept in My Icons, found again instead of stored twice, renamed and deleted.
//
// usage: node e2e/icons.mjs <path to quvixhub>
import { mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { assert, call, closeToasts, freshHome, homes, launchBrowser, showMain, startApp, stopApp, toastShown, watchConsole } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

// A small PNG (RGBA, filter byte 0 per row), made here so no image file is needed: one opaque
// colour, or `pixel(x, y)` giving each pixel's [r, g, b, a].
function iconsTestPng(size, colour, height = size) {
  const pixel = typeof colour === "function" ? colour : () => [...colour, 255];
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const row = (y) => Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, (_, x) => pixel(x, y)).flat())]);
  const raw = Buffer.concat(Array.from({ length: height }, (_, y) => row(y)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

const home = freshHome();
let app;
let browser;
let ok = false;
const started = Date.now();
try {
  app = await startApp(home);
  browser = await launchBrowser();
  const page = await browser.newPage();
  // File choosers are caught from the start: set up only beside the key press that opens one, the
  // interception may not yet be on when a busy machine handles the press.
  page.on("filechooser", () => {});
  const errors = watchConsole(page);
  await page.goto(app.url);
  await page.locator("[data-testid=first-run-notice][open]").getByRole("button", { name: "Got it" }).click();
  const seeded = await call(page, "add_provider", {
    app: "claude", addToLive: false,
    provider: { id: "icon-seed", name: "Icon Seed", createdAt: 1,
      settingsConfig: { env: { ANTHROPIC_BASE_URL: "http://127.0.0.1:9/v1", ANTHROPIC_AUTH_TOKEN: "sk-x" } } },
  });
  assert(seeded.status === 200, `seed: ${JSON.stringify(seeded.body)}`);
  await page.reload();
  await showMain(page);
  await page.locator("[data-testid=nav-app-claude]").click();
  const card = page.locator("[data-testid=provider-card]").filter({ has: page.getByText("Icon Seed", { exact: true }) });
  const picker = page.locator("[data-testid=icon-picker]");
  // From the card, or from the form when its sheet is still open.
  const openPicker = async (fromCard = true) => {
    if (fromCard) await card.locator("[data-testid=edit-provider]").click();
    await page.locator("[data-testid=icon-button]").click();
    await picker.waitFor();
  };

  // Built-in icons: all of them, searched by keyword, chosen with the catalogue's colour.
  await openPicker();
  await picker.getByText("No icons of your own yet", { exact: false }).waitFor();
  const builtIn = picker.locator("[data-testid=builtin-icons] > div");
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=builtin-icons] > div").length === 154);
  // The grids take six, eight or ten columns by the window's width.
  const columns = () => page.evaluate(() => getComputedStyle(document.querySelector("[data-testid=builtin-icons]")).gridTemplateColumns.split(" ").length);
  const shownSize = page.viewportSize();
  // More columns come with a wider sheet: a tile never gets narrower than in the six-column grid,
  // so a name of one word is not broken inside it.
  const tileWidth = () => builtIn.first().evaluate((e) => e.getBoundingClientRect().width);
  let narrowest = 0;
  for (const [width, expected] of [[700, 6], [1100, 8], [1300, 10]]) {
    await page.setViewportSize({ width, height: shownSize.height });
    assert(await columns() === expected, `at ${width} px the icon grid should have ${expected} columns, not ${await columns()}`);
    if (expected === 6) narrowest = await tileWidth();
    else assert(await tileWidth() >= narrowest - 1, `at ${width} px the icon tiles are ${await tileWidth()} px, narrower than the ${narrowest} px of six columns`);
    // The upload tile's caption wraps as the icon names do: a narrow tile must not cut it to "Uplo…".
    const cut = await picker.locator("[data-testid=icon-upload] > span").last()
      .evaluate((e) => e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight);
    assert(!cut, `at ${width} px the upload tile's caption is cut`);
  }
  await page.setViewportSize(shownSize);
  const search = picker.locator("[data-testid=icon-search]");
  await search.fill("glm");
  await picker.locator("[data-testid=icon-zhipu]").waitFor();
  assert(await picker.locator("[data-testid=icon-siliconflow]").count() === 0, "glm found an icon without metadata");
  await search.fill("no such vendor");
  await picker.getByText("No icon matches").waitFor();
  // Only an empty field lists every icon: spaces are searched for as typed.
  await search.fill("   ");
  await picker.getByText("No icon matches").waitFor();
  await search.fill("MOONSHOT");
  assert(await builtIn.count() === 1, "moonshot should find kimi alone");
  assert(await picker.locator("[data-testid=icon-kimi]").getAttribute("title") === "Kimi", "the tile's tooltip is not the display name");
  await picker.locator("[data-testid=icon-kimi]").click();
  await picker.waitFor({ state: "detached" });
  await page.locator("[data-testid=icon-button] [role=img] svg").waitFor();
  await page.locator("[data-testid=provider-submit]").click();
  await card.locator("[role=img][title='Icon Seed'] svg").waitFor();
  const stored = (await call(page, "get_providers", { app: "claude" })).body["icon-seed"];
  assert(stored.icon === "kimi" && stored.iconColor === "#1783FF", `stored icon: ${stored.icon} ${stored.iconColor}`);
  const cardColor = await card.locator("[role=img][title='Icon Seed']").evaluate((e) => getComputedStyle(e).color);
  assert(cardColor === "rgb(23, 131, 255)", `the card's icon is drawn in ${cardColor}`);

  // "No icon" empties the icon and leaves the picker open for another choice.
  await openPicker();
  await picker.getByRole("button", { name: "No icon" }).click();
  await picker.getByRole("button", { name: "No icon" }).waitFor({ state: "detached" });
  assert(await picker.isVisible(), "emptying the icon closed the picker");
  assert(await page.locator("[data-testid=icon-button] [role=img] svg").count() === 0, "the form still shows the chosen icon");
  // Only the icon is emptied: the provider keeps its colour, in which its initials now stand.
  const initialsColor = await page.locator("[data-testid=icon-button] [role=img]").evaluate((e) => getComputedStyle(e).color);
  assert(initialsColor === "rgb(23, 131, 255)", `emptying the icon left the initials in ${initialsColor}`);

  // My Icons: an upload is named after its file, used, and kept once however often it comes.
  const png = { name: "team relay.final.png", mimeType: "image/png", buffer: iconsTestPng(48, [200, 40, 90]) };
  // The upload tile is reached by the keyboard as well: Tab lands on it, it shows the ring, and
  // Enter opens the file chooser.
  const uploadInput = picker.locator("[data-testid=icon-upload] input[type=file]");
  await uploadInput.focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  assert(await uploadInput.evaluate((e) => document.activeElement === e), "Tab does not reach the upload tile");
  const uploadRing = await picker.locator("[data-testid=icon-upload]").evaluate((e) => getComputedStyle(e).outlineStyle);
  assert(uploadRing === "solid", `the focused upload tile shows no ring (${uploadRing})`);
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press("Enter")]);
  await chooser.setFiles(png);
  const naming = page.locator("[data-testid=icon-name][open]");
  assert(await naming.locator("input").inputValue() === "team relay.final", "the name is not the file name without its extension");
  // The name holds 64 characters as the library counts them: emoji too, not 32 of them.
  await naming.locator("input").fill("😀".repeat(70));
  const typed = await naming.locator("input").inputValue();
  assert([...typed].length === 64, `an emoji name keeps ${[...typed].length} characters`);
  await naming.locator("input").fill("Team icon");
  await naming.getByRole("button", { name: "Save and use" }).click();
  await picker.waitFor({ state: "detached" });
  await page.locator("[data-testid=icon-button] img").waitFor();
  await openPicker(false);
  await picker.locator("[data-testid=my-icons] button[title='Team icon']").waitFor();
  await picker.locator("input[type=file]").setInputFiles({ ...png, name: "again.png" });
  await naming.getByRole("button", { name: "Save and use" }).click();
  await toastShown(page, "info", 'already in My Icons as "Team icon"');
  // Every notice still showing (this one, and the first save's if it has not gone yet on a busy
  // machine) is closed as a user would, so that none covers a tile of the picker below it.
  await closeToasts(page);
  const library = (await call(page, "get_custom_icons")).body;
  assert(library.length === 1, `the library holds ${library.length} icons`);

  // Rename and delete from the tile's hover actions.
  await openPicker(false);
  const tile = picker.locator("[data-testid=my-icons] > div").filter({ has: page.locator("button[title='Team icon']") });
  await tile.hover();
  await tile.getByRole("button", { name: "Rename" }).click();
  await naming.getByText("Rename icon", { exact: true }).waitFor();
  await naming.getByText("Give the icon a name to find it again", { exact: false }).waitFor();
  await naming.locator("input").fill("Renamed icon");
  await naming.getByRole("button", { name: "Save" }).click();
  await picker.locator("[data-testid=my-icons] button[title='Renamed icon']").waitFor();
  await page.screenshot({ path: join(OUT, "icon-picker.png") });
  const renamed = picker.locator("[data-testid=my-icons] > div").filter({ has: page.locator("button[title='Renamed icon']") });
  await renamed.hover();
  await renamed.getByRole("button", { name: "Delete" }).click();
  const confirm = page.locator("[data-testid=icon-delete][open]");
  await confirm.getByText('"Renamed icon"', { exact: false }).waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await picker.locator("[data-testid=my-icons] button[title='Renamed icon']").waitFor({ state: "detached" });
  // The provider keeps the image, which is now offered for saving again.
  await picker.getByRole("button", { name: "Save to My Icons" }).waitFor();
  // However many lines it takes in a narrow tile, the link stays above the next heading.
  const saveBox = await picker.getByRole("button", { name: "Save to My Icons" }).boundingBox();
  const textBox = await picker.getByRole("button", { name: "Save to My Icons" }).evaluate((b) => {
    const r = document.createRange();
    r.selectNodeContents(b);
    const box = r.getBoundingClientRect();
    return { bottom: box.bottom };
  });
  const nextHeading = await picker.locator("h3", { hasText: "Built-in" }).first().boundingBox();
  assert(textBox.bottom <= saveBox.y + saveBox.height + 0.5 && textBox.bottom <= nextHeading.y,
    `the link's text runs out of it (${textBox.bottom} > ${saveBox.y + saveBox.height}) or into the heading at ${nextHeading.y}`);
  assert((await call(page, "get_custom_icons")).body.length === 0, "the icon was not deleted");
  // Saving the current icon: the same naming dialog under its own title and button, offering the
  // provider's name; the image joins My Icons and stays the provider's icon.
  await picker.getByRole("button", { name: "Save to My Icons" }).click();
  await naming.getByText("Save the current icon", { exact: true }).waitFor();
  await naming.getByText("Give the icon a name to find it again", { exact: false }).waitFor();
  assert(await naming.locator("input").inputValue() === "Icon Seed", "the current icon is not offered under the provider's name");
  await naming.getByRole("button", { name: "Save to My Icons" }).click();
  await naming.waitFor({ state: "detached" });
  await picker.locator("[data-testid=my-icons] button[title='Icon Seed']").waitFor();
  assert(await picker.getByRole("button", { name: "Save to My Icons" }).count() === 0, "the saved icon is still offered for saving");
  const kept = (await call(page, "get_custom_icons")).body;
  assert(kept.length === 1 && kept[0].name === "Icon Seed", `the library after saving: ${JSON.stringify(kept.map((i) => i.name))}`);
  assert(await picker.isVisible(), "saving the current icon closed the picker");
  assert(await page.locator("[data-testid=icon-button] img").getAttribute("src") === kept[0].data, "the provider's icon changed on saving it");

  // What an upload becomes, read back from the naming dialog's preview: always 96 × 96; a square
  // with transparent corners is scaled to 66 px and centred; a nearly square opaque photograph
  // fills the icon with its centred square (the blue strip at its left edge is cut off); an SVG
  // whose file names its type only by its extension is read as one.
  const red = [220, 30, 30, 255];
  const uploads = [
    ["round.png", "image/png", iconsTestPng(300, (x, y) => (Math.hypot(x - 149.5, y - 149.5) > 150 ? [0, 0, 0, 0] : red)),
      [[48, 48, "red"], [10, 48, "clear"], [18, 48, "red"], [85, 48, "clear"], [48, 10, "clear"], [2, 2, "clear"]]],
    ["photo.png", "image/png", iconsTestPng(200, (x) => (x < 5 ? [20, 20, 230, 255] : red), 190),
      [[2, 48, "red"], [1, 1, "red"], [94, 94, "red"], [95, 0, "red"]]],
    ["mark.svg", "", Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40" fill="#dc1e1e"/></svg>'),
      [[48, 48, "red"], [1, 1, "red"]]],
  ];
  for (const [name, mimeType, buffer, probes] of uploads) {
    if (mimeType) await picker.locator("input[type=file]").setInputFiles({ name, mimeType, buffer });
    else {
      // Playwright fills in a type from the name: a file the system gave no type is made here.
      await picker.locator("input[type=file]").evaluate((input, [fileName, text]) => {
        const files = new DataTransfer();
        files.items.add(new File([text], fileName, { type: "" }));
        input.files = files.files;
        input.dispatchEvent(new Event("change", { bubbles: true }));
      }, [name, buffer.toString("utf8")]);
    }
    const preview = naming.locator("img");
    await preview.waitFor();
    const drawn = await preview.evaluate(async (img, points) => {
      const image = new Image();
      image.src = img.src;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const ctx = canvas.getContext("2d");
      ctx.drawImage(image, 0, 0);
      const seen = points.map(([x, y]) => {
        const [r, g, b, a] = ctx.getImageData(x, y, 1, 1).data;
        return a < 10 ? "clear" : a > 245 && r > 200 && g < 60 && b < 60 ? "red" : `rgba(${r},${g},${b},${a})`;
      });
      return { src: img.src.slice(0, 22), size: [image.naturalWidth, image.naturalHeight], seen };
    }, probes);
    assert(drawn.src === "data:image/png;base64," && drawn.size.join("x") === "96x96", `${name} became ${JSON.stringify(drawn)}`);
    probes.forEach(([x, y, want], i) => assert(drawn.seen[i] === want, `${name}: (${x}, ${y}) is ${drawn.seen[i]}, not ${want}`));
    await naming.getByRole("button", { name: "Cancel" }).click();
    await naming.waitFor({ state: "detached" });
  }
  assert(errors.length === 0, `console errors: ${errors.join("\n")}`);
  ok = true;
} catch (e) {
  console.log(`FAIL ${String(e.stack ?? e)}`);
  await browser?.pages()[0]?.screenshot({ path: join(OUT, "icons-failed.png") }).catch(() => {});
} finally {
  await browser?.close().catch(() => {});
  if (app) await stopApp(app);
  for (const h of homes) rmSync(h, { recursive: true, force: true });
}
console.log(`icons: ${ok ? "passed" : "failed"} in ${Date.now() - started} ms`);
process.exit(ok ? 0 : 1);
