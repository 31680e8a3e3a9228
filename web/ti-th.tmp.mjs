import { chromium } from "playwright-core";
const b = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  const p = await b.newPage({ viewport: { width: 1100, height: 700 }, colorScheme: "light" }); p.setDefaultTimeout(8000);
  await p.goto(process.argv[2]);
  await p.locator("[data-testid=nav-settings]").waitFor();
  const notice = p.locator("[data-testid=first-run-notice] button").last(); if (await notice.count()) await notice.click();
  await p.locator("[data-testid=nav-settings]").click();
  const group = p.locator('[role=radiogroup]').first();
  await group.waitFor();
  const radios = await group.locator("[role=radio]").allInnerTexts(); console.log(radios);
  await group.locator("[role=radio]").nth(radios.findIndex((r) => /system/i.test(r))).click();
  await p.waitForFunction(() => !document.documentElement.classList.contains("dark"));
  await p.waitForTimeout(500);
  await p.evaluate(() => {
    window.__seen = null;
    new MutationObserver(() => {
      requestAnimationFrame(() => requestAnimationFrame(() => {
        if (window.__seen === null) window.__seen = document.getAnimations().filter((a) => a.constructor.name === "CSSTransition").length;
      }));
    }).observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  });
  await p.emulateMedia({ colorScheme: "dark" });
  await p.waitForFunction(() => window.__seen !== null);
  console.log("system change:", await p.evaluate(() => window.__seen), await p.evaluate(() => document.documentElement.className));
} finally { await b.close(); }
