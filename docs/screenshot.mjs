// Makes docs/web-screenshot.png: the general-topics menu, with 17 typed, as headless
// Chromium shows the page. Usage, after `make test` (for the npm packages):
//   node docs/screenshot.mjs build/handbook build/HBFILE.RND

import { launchChromium, openHandbook, startServer, waitForText } from "../tests/web/js/harness.mjs";

const [app, handbook] = process.argv.slice(2);
const server = await startServer({ app, handbook });
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 760, height: 460 } });
  const page = await openHandbook(context, server.url);
  await page.keyboard.press("Enter");
  await page.keyboard.type("17");
  await waitForText(page, "SELECT? 17");
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: new URL("web-screenshot.png", import.meta.url).pathname });
} finally {
  await browser.close();
  await server.stop();
}
