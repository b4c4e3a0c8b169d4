// Makes docs/web-screenshot.png: the general-topics menu, with 17 typed, as headless
// Chromium shows the page. Usage, after `make test` (for the npm packages):
//   node docs/screenshot.mjs build/handbook build/HBFILE.RND

import { execFileSync, spawn } from "node:child_process";
import { createRequire } from "node:module";

const require = createRequire(new URL("../tests/web/js/package.json", import.meta.url));
const { chromium } = require("playwright-core");
const [app, handbook] = process.argv.slice(2);

const server = spawn(app, ["--listen", "127.0.0.1:0", "--file", handbook],
  { stdio: ["ignore", "pipe", "inherit"] });
const url = await new Promise((resolve) => server.stdout.on("data", (text) => {
  const match = /at (\S+)/.exec(String(text));
  if (match) resolve(match[1]);
}));
const browser = await chromium.launch({
  executablePath: execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim(),
  args: ["--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"],
});
try {
  const page = await browser.newPage({ viewport: { width: 760, height: 460 } });
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.state === "running");
  await page.keyboard.press("Enter");
  await page.keyboard.type("17");
  await page.waitForFunction(() => document.getElementById("screen").textContent.includes("SELECT? 17"));
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: new URL("web-screenshot.png", import.meta.url).pathname });
} finally {
  await browser.close();
  server.kill("SIGTERM");
}
