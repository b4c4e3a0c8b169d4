// The page at the sizes students use, in Chromium: a phone, a small phone, a phone on its
// side, a desktop and a desktop at 200% zoom. At each, a student goes from the title page
// to topic 17, into the degree-programs menu and a program, and out to the closing screen
// and a new session: by keys in the view the size shows first, and by taps alone in the
// reading view. On the way: the view and its geometry, no sideways scrolling, the tap
// targets, the live region, the title and heading, Tab, reduced motion, forced colours,
// and axe-core (every rule but the experimental ones) in both views.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { after, before, describe, it } from "node:test";
import {
  cellColours, ENDED, launchChromium, openHandbook, rows, startServer, waitForState,
} from "./harness.mjs";

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

const SITE = "Student handbook";

// The sizes, and the view each shows first: the exact screen from 720 CSS px up.
const SIZES = [
  { name: "390x844, a phone", viewport: { width: 390, height: 844 }, isMobile: true,
    hasTouch: true, first: "reading" },
  { name: "320x640", viewport: { width: 320, height: 640 }, first: "reading" },
  { name: "844x390, a phone on its side", viewport: { width: 844, height: 390 }, isMobile: true,
    hasTouch: true, first: "exact" },
  { name: "1280x800", viewport: { width: 1280, height: 800 }, first: "exact" },
  { name: "1280x800 at 200% zoom", viewport: { width: 640, height: 400 }, deviceScaleFactor: 2,
    first: "reading" },
];

function contextFor(chromium, size, options = {}) {
  const { name, first, ...settings } = size;
  return chromium.newContext({ ...settings, ...options });
}

// Waits for the place's name in the page's title, and finds it in the heading too.
async function expectPlace(page, name) {
  await page.waitForFunction((title) => document.title === title, `${name} — ${SITE}`);
  assert.equal(await page.locator("h1").textContent(), name);
}

// Waits for the live region to say something with all of `words` in it, and none of `not`.
async function expectAnnounced(page, words, not = []) {
  const said = await page.waitForFunction(([all, none]) => {
    const text = document.getElementById("announce").textContent;
    return all.every((w) => text.includes(w)) && !none.some((w) => text.includes(w)) && text;
  }, [words, not]).then((handle) => handle.jsonValue());
  assert.equal(await page.locator("[aria-live]").count(), 1);
  assert.doesNotMatch(said, /[═║╔╗╚╝█▀]/, "no frame characters are said");
}

// axe-core's script goes in through the browser's devtools protocol, which the page's
// Content-Security-Policy does not govern; the page's own policy stays as served.
async function expectNoAxeViolations(page, what) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    const results = await window.axe.run(document);
    return results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(", ")}`);
  });
  assert.deepEqual(violations, [], `axe-core on ${what}`);
}

// The view shown, its geometry, and no sideways scrolling of the page itself.
async function expectLayout(page, view) {
  const layout = await page.evaluate(() => {
    const root = document.documentElement;
    const box = (element) => element.getBoundingClientRect().toJSON();
    const shown = (element) => element.getClientRects().length > 0;
    const reading = document.getElementById("reading");
    return {
      view: document.body.dataset.view,
      width: root.clientWidth,
      height: root.clientHeight,
      scrollWidth: root.scrollWidth,
      screen: box(document.getElementById("screen")),
      readingShown: shown(reading),
      screenShown: shown(document.getElementById("screen")),
      buttons: [...document.querySelectorAll("button")].filter(shown)
        .map((b) => ({ id: b.id || b.dataset.entry, ...box(b) })),
      // Text outside the tables' own boxes, and those boxes.
      texts: [...reading.querySelectorAll("p, h2, li, pre, label")].filter(shown)
        .map((e) => ({ font: parseFloat(getComputedStyle(e).fontSize),
          right: e.closest(".table") ? 0 : box(e).right })),
      tables: [...reading.querySelectorAll(".table")].map(box),
    };
  });
  assert.equal(layout.view, view);
  assert.ok(layout.scrollWidth <= layout.width, `the page scrolls sideways: ${layout.scrollWidth} > ${layout.width}`);
  assert.equal(layout.screenShown, view === "exact");
  assert.equal(layout.readingShown, view === "reading");
  if (view === "exact") {
    const { left, right, top, bottom, width } = layout.screen;
    assert.ok(left >= 0 && right <= layout.width && top >= 0 && bottom <= layout.height,
      `the screen stands in the window: ${JSON.stringify(layout.screen)}`);
    // As large as the window allows: it takes the width or the height.
    assert.ok(width >= 0.8 * layout.width || layout.screen.height >= 0.5 * layout.height,
      `the screen fills the window: ${JSON.stringify(layout.screen)}`);
  } else {
    for (const text of layout.texts) {
      assert.ok(text.font >= 16, `text of ${text.font} CSS px`);
      assert.ok(text.right <= layout.width + 0.5, "text stays within the window");
    }
    for (const table of layout.tables) assert.ok(table.right <= layout.width + 0.5);
  }
  for (const button of layout.buttons) {
    assert.ok(button.width >= 44 && button.height >= 44,
      `${button.id}: ${button.width}x${button.height}`);
    assert.ok(button.right <= layout.width + 0.5, `${button.id} stands in the window`);
  }
}

// #screen holds the exact grid whichever view shows.
async function expectGrid(page) {
  const grid = await rows(page);
  assert.equal(grid.length, 25);
  for (const row of grid) assert.equal([...row].length, 80);
}

// Tab and Shift+Tab move the focus, which shows, and send nothing to the session; Tab
// goes on out of the page.
async function expectTabMovesFocus(page) {
  await page.evaluate(() => document.getElementById("place").focus());
  const grid = await rows(page);
  const focused = () => page.evaluate(() => {
    const element = document.activeElement;
    if (element === document.body || element === null) return { id: "outside", ring: false };
    // The keys' field shows its focus around what it types into.
    const ringed = element.id === "keys"
      ? (document.body.dataset.view === "reading" ? document.getElementById("reading")
        : document.getElementById("display"))
      : element;
    const style = getComputedStyle(ringed);
    return { id: element.id || element.dataset.entry || element.tagName,
             ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0 };
  });
  await page.keyboard.press("Tab");
  const first = await focused();
  await page.keyboard.press("Tab");
  const second = await focused();
  assert.equal(first.id, "view-toggle");
  assert.notEqual(second.id, first.id);
  for (const stop of [first, second]) assert.ok(stop.ring, `the focus shows on ${stop.id}`);
  await page.keyboard.press("Shift+Tab");
  assert.deepEqual(await focused(), first);
  let stop = first;
  for (let presses = 0; presses < 40 && stop.id !== "outside"; ++presses) {
    await page.keyboard.press("Tab");
    stop = await focused();
    if (stop.id !== "outside") assert.ok(stop.ring, `the focus shows on ${stop.id}`);
  }
  assert.equal(stop.id, "outside", "Tab leaves the page");
  assert.deepEqual(await rows(page), grid);
}

// With less motion asked for, nothing blinks: the cursor and blinking text stay shown
// whatever the clock's phase, and the clock never runs.
async function expectStill(page) {
  const still = await page.evaluate(() => {
    const display = document.getElementById("display");
    const running = display.classList.contains("cursor-off") || display.classList.contains("blink-off");
    display.classList.add("cursor-off", "blink-off");
    const probe = document.createElement("span");
    probe.className = "blink";
    document.getElementById("screen").firstChild.appendChild(probe);
    const visible = getComputedStyle(probe).visibility === "visible" &&
      (!document.getElementById("cursor").classList.contains("shown") ||
       getComputedStyle(document.getElementById("cursor")).visibility === "visible");
    probe.remove();
    display.classList.remove("cursor-off", "blink-off");
    return { running, visible, animations: document.getAnimations().length };
  });
  assert.deepEqual(still, { running: false, visible: true, animations: 0 });
}

// In forced colours the prompt bar stands out from the rest of the screen, and the cursor
// from its cell.
async function expectForcedColoursKeepPromptAndCursor(page) {
  await page.emulateMedia({ forcedColors: "active" });
  const screen = await rows(page);
  const promptRow = screen.findIndex((row) => row.includes("SELECT?")) + 1;
  const prompt = await cellColours(page, promptRow, screen[promptRow - 1].indexOf("SELECT?") + 1);
  const normal = await cellColours(page, promptRow + 3, 1);
  assert.notEqual(prompt.background, normal.background);
  const cursor = await page.evaluate(() => {
    const element = document.getElementById("cursor");
    return { colour: getComputedStyle(element).backgroundColor, row: Number(element.dataset.row),
             column: Number(element.dataset.column) };
  });
  const under = await cellColours(page, cursor.row, cursor.column);
  assert.notEqual(cursor.colour, "rgba(0, 0, 0, 0)");
  const hex = "#" + cursor.colour.match(/\d+/g).slice(0, 3)
    .map((n) => Number(n).toString(16).padStart(2, "0").toUpperCase()).join("");
  assert.notEqual(hex, under.background);
  await page.emulateMedia({ forcedColors: "none" });
}

// The menu's entries as buttons, numbered as the menu numbers them.
async function expectEntries(page, count, some) {
  const entries = await page.locator("#entries button").evaluateAll((buttons) =>
    buttons.map((b) => ({ entry: b.dataset.entry, text: b.textContent })));
  assert.equal(entries.length, count);
  entries.forEach((e, i) => assert.equal(e.entry, String(i + 1)));
  for (const [number, title] of some) {
    assert.equal(entries[number - 1].text, `${number}${title}`);
  }
  assert.ok(await page.locator("#return-alone").isVisible());
}

describe("the page at the sizes students use", { concurrency: true }, () => {
  let server;
  let chromium;
  before(async () => {
    server = await startServer();
    chromium = await launchChromium();
  });
  after(async () => {
    await chromium?.close();
    assert.equal((await server.stop()).code, 0);
  });

  for (const size of SIZES) {
    it(`${size.name}: by keys, in the view it shows first`, async () => {
      const context = await contextFor(chromium, size, { reducedMotion: "reduce" });
      const page = await openHandbook(context, server.url);
      const view = size.first;
      const step = async (name, words, not = []) => {
        await expectPlace(page, name);
        await expectAnnounced(page, words, not);
        await expectLayout(page, view);
        await expectGrid(page);
      };

      await step("Title page", ["CORVANE LEARNING NETWORK"], ["PRESS ANY KEY"]);
      await expectNoAxeViolations(page, "the title page");
      await expectTabMovesFocus(page);
      await expectStill(page);

      await page.keyboard.press("Enter");
      await step("General topics", ["General topics", "1 INTRODUCTION",
        "17 TUITION AND FEES FOR 1990-91"], ["PRESS <RETURN>"]);
      if (view === "reading") await expectEntries(page, 17, [[17, "TUITION AND FEES FOR 1990-91"]]);
      else await expectForcedColoursKeepPromptAndCursor(page);
      await expectNoAxeViolations(page, "a menu");
      await expectTabMovesFocus(page);

      await page.keyboard.type("18");
      await page.keyboard.press("Enter");
      await step("General topics: choice out of range", ["ERROR -- PLEASE TRY AGAIN."]);
      await expectNoAxeViolations(page, "the error screen");

      await page.keyboard.press("Enter");
      await expectPlace(page, "General topics");
      await page.keyboard.type("17");
      await page.keyboard.press("Enter");
      await step("TUITION AND FEES FOR 1990-91, page 1",
        ["These charges are in effect", "Tuition, per semester hour"], ["PRESS ANY KEY", "-----"]);
      if (view === "reading") {
        // The table keeps its columns in a box of its own, which scrolls where it must.
        const table = await page.locator(".table").evaluate((box) => ({
          text: box.textContent, scrolls: box.scrollWidth > box.clientWidth }));
        assert.match(table.text, /Tuition, per semester hour +115\.00  registration/);
        assert.equal(table.scrolls, size.viewport.width < 720);
      }
      await expectNoAxeViolations(page, "a topic's page");
      await expectStill(page);

      await page.keyboard.press("Enter");
      await expectPlace(page, "General topics");
      await page.keyboard.type("4");
      await page.keyboard.press("Enter");
      await step("CLN/TCAS DEGREE PROGRAMS, page 1", ["Talmore College awards four degrees"]);
      await page.keyboard.press("Enter");
      await step("Degree programs", ["FOR MORE DETAILS ON A PROGRAM, PLEASE SELECT.",
        "3 BEHAVIORAL SCIENCE -- CRIMINAL JUSTICE"]);
      if (view === "reading") await expectEntries(page, 6, [[3, "BEHAVIORAL SCIENCE -- CRIMINAL JUSTICE"]]);
      await page.keyboard.type("3");
      await page.keyboard.press("Enter");
      await step("BEHAVIORAL SCIENCE -- CRIMINAL JUSTICE, page 1", ["police officers"]);
      await page.keyboard.press("Enter");
      await step("BEHAVIORAL SCIENCE -- CRIMINAL JUSTICE, page 2", ["CRJ 210  Criminology"]);
      await page.keyboard.press("Enter");
      await expectPlace(page, "General topics");

      await page.keyboard.press("Enter"); // Return alone
      await step("Closing screen", ["THANK YOU FOR YOUR INTEREST!", "CORVANE LEARNING NETWORK"],
        ["PRESS ANY KEY"]);
      await page.keyboard.press("Enter");
      await waitForState(page, "ended");
      assert.equal(await page.locator("#notice").textContent(), ENDED);
      assert.equal(await page.evaluate(() => document.activeElement.id), "restart");
      await expectLayout(page, view);
      await expectNoAxeViolations(page, "the ended notice");

      // A new session on the same page, no reload.
      await page.evaluate(() => (window.sameDocument = true));
      await page.keyboard.press("Enter");
      await waitForState(page, "running");
      await expectPlace(page, "Title page");
      assert.equal(await page.evaluate(() => window.sameDocument), true);
      if (view === "exact") {
        // Zoomed to 200%, the window is half as many CSS px wide: the reading view, at
        // once, and the exact screen again at 100%.
        const { width, height } = size.viewport;
        await page.setViewportSize({ width: width / 2, height: height / 2 });
        await page.waitForFunction(() => document.body.dataset.view === "reading");
        await expectLayout(page, "reading");
        await page.setViewportSize(size.viewport);
        await page.waitForFunction(() => document.body.dataset.view === "exact");
        await expectLayout(page, "exact");
      }
      await context.close();
    });

    it(`${size.name}: by taps alone, in the reading view`, async () => {
      const context = await contextFor(chromium, size, { hasTouch: true });
      let page = await openHandbook(context, server.url);
      if (size.first === "exact") {
        await page.tap("#view-toggle");
        await expectLayout(page, "reading");
        // The choice is remembered: a reload keeps it.
        await page.reload();
        await waitForState(page, "running");
      } else {
        // The exact screen may be chosen here too, and the reading view again.
        await page.tap("#view-toggle");
        await expectLayout(page, "exact");
        await page.tap("#view-toggle");
      }
      await expectLayout(page, "reading");
      const step = async (name, words) => {
        await expectPlace(page, name);
        await expectAnnounced(page, words);
        await expectLayout(page, "reading");
        await expectGrid(page);
      };

      await step("Title page", ["CORVANE LEARNING NETWORK"]);
      if (size.first === "exact") await expectNoAxeViolations(page, "the title page, reading");
      await page.tap("#continue");
      await step("General topics", ["17 TUITION AND FEES FOR 1990-91"]);
      await expectEntries(page, 17, [[4, "CLN/TCAS DEGREE PROGRAMS"]]);
      if (size.first === "exact") await expectNoAxeViolations(page, "a menu, reading");
      await page.tap('[data-entry="17"]');
      await step("TUITION AND FEES FOR 1990-91, page 1", ["These charges are in effect"]);
      assert.equal(await page.evaluate(() => window.scrollY), 0, "a new screen shows from its top");
      if (size.first === "exact") await expectNoAxeViolations(page, "a topic's page, reading");
      await page.tap("#continue");
      await step("General topics", ["1 INTRODUCTION"]);
      await page.tap('[data-entry="4"]');
      await step("CLN/TCAS DEGREE PROGRAMS, page 1", ["Talmore College awards four degrees"]);
      await page.tap("#continue");
      await step("Degree programs", ["6 BUSINESS ADMINISTRATION WITH MANAGEMENT OPTION"]);
      await expectEntries(page, 6, [[3, "BEHAVIORAL SCIENCE -- CRIMINAL JUSTICE"]]);
      await page.tap('[data-entry="3"]');
      await step("BEHAVIORAL SCIENCE -- CRIMINAL JUSTICE, page 1", ["police officers"]);
      await page.tap("#continue");
      await step("BEHAVIORAL SCIENCE -- CRIMINAL JUSTICE, page 2", ["CRJ 410"]);
      await page.tap("#continue");
      await step("General topics", ["1 INTRODUCTION"]);
      await page.tap("#return-alone");
      await step("Closing screen", ["THANK YOU FOR YOUR INTEREST!"]);
      await page.tap("#continue");
      await waitForState(page, "ended");
      await expectLayout(page, "reading");
      assert.equal(await page.locator("#continue").isVisible(), false);
      if (size.first === "exact") await expectNoAxeViolations(page, "the ended notice, reading");
      await page.evaluate(() => (window.sameDocument = true));
      await page.tap("#restart");
      await waitForState(page, "running");
      await step("Title page", ["CORVANE LEARNING NETWORK"]);
      assert.equal(await page.evaluate(() => window.sameDocument), true);
      page = null;
      await context.close();
    });
  }
});
