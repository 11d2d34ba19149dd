// Opens the test page in headless Chromium and prints what the page received as JSON.
// Usage: node run_browser.js PAGE_URL ws|wss
const fs = require("fs");
const os = require("os");
const path = require("path");
const { chromium } = require("playwright-core");

(async () => {
  const [pageUrl, scheme] = process.argv.slice(2);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "bridge-browser-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    // The TLS server's development certificate is not trusted by the browser.
    ignoreHTTPSErrors: scheme === "wss",
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--no-first-run"],
  });
  try {
    const page = await context.newPage();
    await page.goto(pageUrl + "&use=" + scheme);
    await page.waitForFunction(() => document.getElementById("status").textContent === "done", null,
                               { timeout: 30000 });
    console.log(JSON.stringify(await page.evaluate(() => window.bridgeResults[new URLSearchParams(location.search).get("use")])));
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
