// Copying from the screen in a real Chromium: text selected with the mouse and copied with
// Ctrl+C reaches the clipboard as a terminal would copy it, each line without the blanks
// that fill its row to column 80, and otherwise exactly as shown.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  buildHandbook, launchChromium, makeTempDir, openHandbook, rows, startServer, waitForText,
} from "./harness.mjs";

const PROMPT = "PRESS <RETURN> ALONE TO QUIT. SELECT?";

describe("copying from the screen", () => {
  let temp;
  let server;
  let chromium;
  before(async () => {
    temp = makeTempDir();
    const handbook = buildHandbook(temp.dir, [
      "@topic 1",
      "First line, and blanks after it",
      "",
      "  indented,   with   gaps   inside",
      "Last line",
      "SSS",
    ]);
    server = await startServer({ handbook });
    chromium = await launchChromium();
  });
  after(async () => {
    await chromium?.close();
    assert.equal((await server.stop()).code, 0);
    temp?.remove();
  });

  it("trims each copied line's trailing blanks and keeps the rest", async () => {
    const context = await chromium.newContext();
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
    const page = await openHandbook(context, server.url);
    await page.keyboard.press("Space");
    await waitForText(page, PROMPT);
    await page.keyboard.type("1");
    await page.keyboard.press("Enter");
    await waitForText(page, "First line, and blanks after it");
    const first = (await rows(page)).findIndex((row) => row.includes("First line")) + 1;
    const box = await page.locator("#screen").boundingBox();
    const cell = { width: box.width / 80, height: box.height / 25 };
    // A drag from the left part of one cell to the right part of another selects both; a
    // drag that began in the last selection would move that instead.
    const select = async (from, to) => {
      await page.evaluate(() => document.getSelection().removeAllRanges());
      const y = (row) => box.y + (row - 0.5) * cell.height;
      await page.mouse.move(box.x + (from.column - 0.8) * cell.width, y(from.row));
      await page.mouse.down();
      await page.mouse.move(box.x + (to.column - 0.2) * cell.width, y(to.row), { steps: 8 });
      await page.mouse.up();
    };
    const cases = [
      {
        what: "whole rows, an empty one among them",
        from: { row: first, column: 1 }, to: { row: first + 3, column: 80 },
        copied: "   First line, and blanks after it\n\n     indented,   with   gaps   inside\n" +
          "   Last line",
      },
      {
        what: "from the middle of one row into a gap of another",
        from: { row: first, column: 10 }, to: { row: first + 2, column: 16 },
        copied: "line, and blanks after it\n\n     indented,",
      },
      {
        what: "one row, into the blanks that fill it",
        from: { row: first, column: 4 }, to: { row: first, column: 80 },
        copied: "First line, and blanks after it",
      },
    ];
    for (const c of cases) {
      await page.evaluate(() => navigator.clipboard.writeText("(nothing copied)"));
      await select(c.from, c.to);
      await page.keyboard.press("Control+C");
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), c.copied, c.what);
    }
    // The copy was the browser's, not a key: the page still waits on its first page.
    assert.ok((await rows(page)).some((row) => row.includes("First line")));
    await context.close();
  });
});
