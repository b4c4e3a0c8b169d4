// Makes the README's two pictures of the page, as headless Chromium shows it:
// docs/web-screenshot.png, the general-topics menu on a desktop with 17 typed, and
// docs/web-phone-screenshot.png, topic 17 in the reading view of a 390x844 phone.
// Usage, after `make test` (for the npm packages):
//   node docs/screenshot.mjs build/handbook build/HBFILE.RND

import { launchChromium, openHandbook, startServer, waitForText } from "../tests/web/js/harness.mjs";

const [app, handbook] = process.argv.slice(2);
const server = await startServer({ app, handbook });
const browser = await launchChromium();
const picture = (name) => new URL(name, import.meta.url).pathname;
try {
  const desktop = await browser.newContext({ viewport: { width: 760, height: 500 } });
  let page = await openHandbook(desktop, server.url);
  await page.keyboard.press("Enter");
  await page.keyboard.type("17");
  await waitForText(page, "SELECT? 17");
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: picture("web-screenshot.png") });

  const phone = await browser.newContext({ viewport: { width: 390, height: 844 },
    deviceScaleFactor: 1, isMobile: true, hasTouch: true, reducedMotion: "reduce" });
  page = await openHandbook(phone, server.url);
  await page.tap("#continue");
  await page.tap('[data-entry="17"]');
  await page.waitForFunction(() => document.title.startsWith("TUITION AND FEES"));
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: picture("web-phone-screenshot.png") });
} finally {
  await browser.close();
  await server.stop();
}
