// One student's walk through the sample handbook in a real Chromium, with the colours and
// the editing keys of the menus on the way.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  cellColours, ENDED, launchChromium, notice, openHandbook, rows, startServer, startsAfresh,
  waitForState, waitForText,
} from "./harness.mjs";

const BLACK = "#000000";
const CYAN = "#00AAAA";
const PROMPT = "PRESS <RETURN> ALONE TO QUIT. SELECT?";

describe("a session in the browser", () => {
  let server;
  let chromium;
  before(async () => {
    server = await startServer();
    chromium = await launchChromium();
  });
  after(async () => {
    await chromium?.close();
    const { code } = await server.stop();
    assert.equal(code, 0);
  });

  it("walks from the title page through a topic and the degree programs to the end", async () => {
    const page = await openHandbook(chromium, server.url);
    const screen = await rows(page);
    assert.equal(screen.length, 25);
    for (const row of screen) assert.equal(row.length, 80);
    assert.ok(screen.some((row) => row.includes("CORVANE LEARNING NETWORK")));

    await page.keyboard.press("Space");
    await waitForText(page, PROMPT);
    await page.keyboard.type("4");
    await page.keyboard.press("Enter");
    await waitForText(page, "CLN/TCAS DEGREE PROGRAMS");
    await waitForText(page, "PRESS ANY KEY TO CONTINUE.");
    await page.keyboard.press("x");
    await waitForText(page, "FOR MORE DETAILS ON A PROGRAM, PLEASE SELECT.");
    await page.keyboard.type("0");
    await page.keyboard.press("Enter");
    await waitForText(page, "To learn how the credit you already hold fits");
    await page.keyboard.press("Enter");
    await waitForText(page, "17  TUITION AND FEES FOR 1990-91");
    await page.keyboard.press("Enter");
    await waitForText(page, "█               CORVANE LEARNING NETWORK              █");
    assert.equal(await page.locator("body").getAttribute("data-state"), "running");
    await page.keyboard.press("q");
    await waitForState(page, "ended");
    assert.equal(await notice(page), ENDED);
    // The last screen stays, and the notice's button starts a new session on this page.
    assert.ok((await rows(page)).some((row) => row.includes("CORVANE LEARNING NETWORK")));
    await startsAfresh(page);
    await page.close();
  });

  it("keeps a run-time error's report on the page when the session ends by it", async () => {
    const page = await openHandbook(chromium, server.url);
    await page.keyboard.press("Enter");
    await page.keyboard.type("40000");
    await page.keyboard.press("Enter");
    await waitForState(page, "ended");
    assert.ok((await rows(page)).some((row) => /^Error 6  at pgm-ctr: \d+ /.test(row)));
    assert.equal(await notice(page), ENDED);
    assert.equal(await page.title(), "Run-time error 6 — Student handbook");
    await startsAfresh(page);
    await page.close();
  });

  it("shows the menu black on cyan and its prompt cyan on black", async () => {
    const page = await openHandbook(chromium, server.url);
    await page.keyboard.press("Enter");
    await waitForText(page, PROMPT);
    const screen = await rows(page);
    // Where a text stands on the screen, as (row, column) counted from 1.
    const find = (text) => {
      const row = screen.findIndex((line) => line.includes(text));
      return { row: row + 1, column: screen[row].indexOf(text) + 1 };
    };
    const cases = [
      { what: "the prompt", ...find(PROMPT), foreground: CYAN, background: BLACK },
      { what: "a menu entry", ...find("INTRODUCTION"), foreground: BLACK, background: CYAN },
      { what: "the frame", ...find("╚"), foreground: BLACK, background: CYAN },
      { what: "the blank left of the frame", row: find("╚").row, column: 1, foreground: BLACK,
        background: CYAN },
    ];
    for (const c of cases) {
      assert.deepEqual(await cellColours(page, c.row, c.column),
        { foreground: c.foreground, background: c.background }, c.what);
    }
    // The underline cursor stands after the prompt while the number is typed, drawn in
    // its cell's foreground (the frame's black) without changing that cell's colours.
    const cursor = await page.evaluate(() => {
      const element = document.getElementById("cursor");
      return {
        shown: element.classList.contains("shown"),
        row: Number(element.dataset.row),
        column: Number(element.dataset.column),
        colour: getComputedStyle(element).color,
      };
    });
    const prompt = find(PROMPT);
    assert.deepEqual(cursor, {
      shown: true, row: prompt.row, column: prompt.column + PROMPT.length + 1, colour: "rgb(0, 0, 0)",
    });
    assert.deepEqual(await cellColours(page, cursor.row, cursor.column),
      { foreground: BLACK, background: CYAN });
    // A typed digit's frame leaves out the cursor's place: it stands just after the digit.
    await page.keyboard.type("1");
    await page.waitForFunction(({ row, column }) => {
      const element = document.getElementById("cursor");
      return element.dataset.row === String(row) && element.dataset.column === String(column);
    }, { row: cursor.row, column: cursor.column + 1 }, { timeout: 5000 });
    await page.close();
  });

  it("edits the number at a menu with Backspace, Left and Esc, and ignores other keys", async () => {
    const page = await openHandbook(chromium, server.url);
    await page.keyboard.press("Enter");
    await waitForText(page, PROMPT);
    // What follows the prompt: the typed line over the frame's top, and a blank where a
    // character was erased.
    const steps = [
      { keys: ["1", "2"], shows: "12══" },
      { keys: ["Backspace"], shows: "1 ══" },
      { keys: ["9", "ArrowLeft"], shows: "1 ══" },
      { keys: ["Home", "F1", "Delete", "ArrowUp", "Tab"], shows: "1 ══" },
      { keys: ["3", "4", "Escape"], shows: "   ═" },
      { keys: ["Control+b", "1", "3"], shows: "13 ═" },
    ];
    for (const step of steps) {
      for (const key of step.keys) await page.keyboard.press(key);
      await waitForText(page, "SELECT? " + step.shows);
    }
    await page.keyboard.press("Enter");
    await waitForText(page, "MATRICULATION");
    await page.close();
  });

  it("types pasted text, and text from a phone's keyboard after a tap", async () => {
    // On its side a phone shows the exact screen: a tap on it brings up the keyboard.
    const landscape = await chromium.newContext({ hasTouch: true, isMobile: true,
      viewport: { width: 844, height: 390 } });
    let page = await openHandbook(landscape, server.url);
    await page.tap("#screen");
    assert.equal(await page.evaluate(() => document.activeElement.id), "keys");
    await page.keyboard.insertText("x"); // past the title page, as input rather than a key
    await waitForText(page, PROMPT);
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/plain", "1\r\n");
      document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data }));
    });
    await waitForText(page, "INTRODUCTION");
    await waitForText(page, "PRESS ANY KEY TO CONTINUE.");
    await landscape.close();
    // Upright it shows the reading view, where a tap on the menu's prompt does.
    const upright = await chromium.newContext({ hasTouch: true, isMobile: true,
      viewport: { width: 412, height: 800 } });
    page = await openHandbook(upright, server.url);
    await page.tap("#continue");
    await page.tap("#prompt-text");
    assert.equal(await page.evaluate(() => document.activeElement.id), "keys");
    await page.keyboard.insertText("17");
    await page.waitForFunction(() =>
      document.getElementById("prompt-text").textContent.endsWith("SELECT? 17"));
    await page.keyboard.insertText("\n");
    await waitForText(page, "TUITION AND FEES FOR 1990-91");
    await upright.close();
  });

  it("leaves the browser its own keys and gives the handbook the rest", async () => {
    const page = await openHandbook(chromium, server.url);
    // Each key as the browser hands it to the page, and whether the page took it. A key
    // the page leaves alone keeps its default action: reload, find, Tab's move, ...
    const taken = (key) => page.evaluate((init) => {
      const event = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    }, key);
    const browsers = [
      { key: "F5" }, { key: "r", ctrlKey: true }, { key: "R", ctrlKey: true, shiftKey: true },
      { key: "f", ctrlKey: true }, { key: "g", ctrlKey: true }, { key: "l", ctrlKey: true },
      { key: "d", code: "KeyD", altKey: true }, { key: "F6" }, { key: "F11" }, { key: "F12" },
      { key: "I", ctrlKey: true, shiftKey: true }, { key: "p", ctrlKey: true },
      { key: "s", ctrlKey: true }, { key: "a", ctrlKey: true }, { key: "t", ctrlKey: true },
      { key: "w", ctrlKey: true }, { key: "n", ctrlKey: true }, { key: "Tab" },
      { key: "Tab", shiftKey: true }, { key: "PageDown", ctrlKey: true }, { key: "+", ctrlKey: true },
      { key: "0", ctrlKey: true }, { key: "ArrowLeft", altKey: true }, { key: "F4", altKey: true },
      { key: "v", ctrlKey: true }, { key: "Insert", shiftKey: true },
    ];
    const handbooks = [
      { key: "a" }, { key: "7" }, { key: " " }, { key: "Enter" }, { key: "Backspace" },
      { key: "Escape" }, { key: "ArrowUp" }, { key: "Home" }, { key: "Delete" }, { key: "F1" },
      { key: "F4" }, { key: "F7" }, { key: "F10" }, { key: "b", ctrlKey: true },
      { key: "c", ctrlKey: true }, { key: "x", code: "KeyX", altKey: true },
    ];
    for (const key of browsers) assert.equal(await taken(key), false, JSON.stringify(key));
    for (const key of handbooks) assert.equal(await taken(key), true, JSON.stringify(key));
    // Ctrl+C copies while text is selected.
    await page.evaluate(() => document.getSelection().selectAllChildren(document.getElementById("screen")));
    assert.equal(await taken({ key: "c", ctrlKey: true }), false);
    await page.close();
  });

  it("scales the screen with the window and keeps its shape", async () => {
    const page = await openHandbook(chromium, server.url);
    const shapes = [];
    for (const viewport of [{ width: 1600, height: 1000 }, { width: 760, height: 900 },
      { width: 1200, height: 300 }]) {
      await page.setViewportSize(viewport);
      // The page refits on its resize event, which may come a little after the new size.
      const fits = await page.waitForFunction(({ width, height }) => {
        const box = document.getElementById("screen").getBoundingClientRect();
        return box.width <= width && box.height <= height &&
          (box.width >= width * 0.8 || box.height >= height * 0.75);
      }, viewport, { timeout: 5000 }).then(() => true, () => false);
      const box = await page.locator("#screen").boundingBox();
      assert.ok(fits, `the screen fits ${JSON.stringify(viewport)} and fills it in one direction: ` +
        JSON.stringify(box));
      shapes.push(box.width / box.height);
    }
    for (const shape of shapes) assert.ok(Math.abs(shape - shapes[0]) / shapes[0] < 0.03, String(shapes));
    await page.close();
  });
});
