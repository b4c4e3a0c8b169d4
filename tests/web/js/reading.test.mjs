// What the page makes of a screen in words (web/page/reading.js) under node, from small
// grids written here: a page's prose reflowed, its tables kept, headings, frames and the
// any-key prompt left out; a menu's entries, heading and prompt; the names of places and
// what is announced. The module is imported from the build, as frame_codec.test.mjs does.

import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";
import { pathToFileURL } from "node:url";

const modules = process.env.PAGE_MODULES;
if (!modules) throw new Error("PAGE_MODULES must name the build's page modules");
const { placeName, readScreen } = await import(pathToFileURL(path.join(modules, "reading.js")).href);
const { createPage } = await import(pathToFileURL(path.join(modules, "frame_codec.js")).href);
const { COLUMNS, PROMPT_ATTRIBUTE } = await import(pathToFileURL(path.join(modules, "protocol.js")).href);

// The glyphs of the printable ASCII codes, and of a few frame characters; the rest "?".
const FRAMES = { "╔": 201, "╗": 187, "║": 186, "═": 205 };
const glyphs = Array.from({ length: 256 }, (_, code) =>
  (code >= 32 && code < 127 ? String.fromCharCode(code) : "?"));
glyphs[0] = " ";
for (const [glyph, code] of Object.entries(FRAMES)) glyphs[code] = glyph;
const NORMAL = 0x30;
const codesOf = (text) => Uint8Array.from(text, (c) => FRAMES[c] ?? c.charCodeAt(0));

// A page with `lines` written from row 1, column 1 in the normal colours, and texts
// written at (row, column) in other attributes.
function pageOf(lines, place, writes = []) {
  const page = createPage();
  page.attributes.fill(NORMAL);
  const write = (row, column, text, attribute) => {
    const at = (row - 1) * COLUMNS + column - 1;
    page.codes.set(codesOf(text), at);
    page.attributes.fill(attribute, at, at + text.length);
  };
  lines.forEach((line, i) => write(i + 1, 1, line, NORMAL));
  for (const [row, column, text, attribute] of writes) write(row, column, text, attribute);
  page.place = { kind: "titlePage", menu: "none", number: 0, page: 0, errorCode: 0,
                 title: new Uint8Array(), entries: [], ...place };
  return page;
}

const reading = (title, number, pageNumber, menu = "generalTopics") =>
  ({ kind: "reading", menu, number, page: pageNumber, title: codesOf(title) });

describe("the screen in words", () => {
  it("names every kind of place", () => {
    const cases = [
      [{ kind: "titlePage" }, "Title page"],
      [{ kind: "menu", menu: "generalTopics" }, "General topics"],
      [{ kind: "menu", menu: "degreePrograms" }, "Degree programs"],
      [{ kind: "choiceError", menu: "degreePrograms" }, "Degree programs: choice out of range"],
      [reading("  TUITION AND FEES  ", 17, 1), "TUITION AND FEES, page 1"],
      [reading("", 3, 2, "degreePrograms"), "Program 3, page 2"],
      [{ kind: "closing" }, "Closing screen"],
      [{ kind: "runTimeError", errorCode: 63 }, "Run-time error 63"],
    ];
    for (const [place, name] of cases) {
      assert.equal(placeName({ title: new Uint8Array(), entries: [], ...place }, glyphs), name);
    }
  });

  it("reflows a page's prose, keeps its tables, and leaves out frames and the prompt", () => {
    const long = "x".repeat(20);
    const page = pageOf([
      "",
      "   ║              A HEADING         ║",
      "                  =========",
      "",
      `   The first line of a paragraph, long enough to be wrapped ${long}`,
      "   goes on here, and ends.",
      "   A short line.",
      "   And another.",
      "",
      "     ITEM                 AMOUNT",
      "     Tuition, per hour    115.00",
      "     ═══════════════════════════",
    ], reading("A HEADING", 1, 1), [[24, 26, "PRESS ANY KEY TO CONTINUE.", PROMPT_ATTRIBUTE]]);
    const screen = readScreen(page, glyphs);
    assert.equal(screen.anyKey, true);
    assert.deepEqual(screen.blocks, [
      { type: "heading", text: "A HEADING" },
      { type: "text", paragraphs: [
        `The first line of a paragraph, long enough to be wrapped ${long} goes on here, and ends.`,
        "A short line.",
        "And another.",
      ] },
      { type: "table", lines: ["ITEM                 AMOUNT", "Tuition, per hour    115.00"] },
    ]);
    assert.equal(screen.announcement, [
      "A HEADING",
      `The first line of a paragraph, long enough to be wrapped ${long} goes on here, and ends.`,
      "A short line.", "And another.", "ITEM                 AMOUNT", "Tuition, per hour    115.00",
    ].join("\n"));
  });

  it("reads a menu: its heading, its entries as the place lists them, and its prompt", () => {
    const entryAt = (row) => (row - 1) * COLUMNS + 15;
    const page = pageOf([
      "         ╔══════════════════════════╗",
      "         ║                          ║",
      "         ║  PLEASE SELECT.          ║",
      "         ║                          ║",
      "         ║  1  INTRODUCTION         ║",
      "         ║  2  EXAMINATIONS         ║",
    ], { kind: "menu", menu: "degreePrograms", entries: [
      { number: 1, title: codesOf("INTRODUCTION"), at: entryAt(5) },
      { number: 2, title: codesOf("EXAMINATIONS"), at: entryAt(6) },
      { number: 3, title: codesOf("NOT ON THE GRID") },
    ] }, [[1, 20, "PRESS <RETURN> ALONE TO QUIT. SELECT? 1", PROMPT_ATTRIBUTE]]);
    const screen = readScreen(page, glyphs);
    assert.equal(screen.anyKey, false);
    assert.deepEqual(screen.entries, [{ number: 1, title: "INTRODUCTION" },
      { number: 2, title: "EXAMINATIONS" }, { number: 3, title: "NOT ON THE GRID" }]);
    assert.deepEqual(screen.blocks, [{ type: "text", paragraphs: ["PLEASE SELECT."] }]);
    assert.equal(screen.prompt, "PRESS <RETURN> ALONE TO QUIT. SELECT? 1");
    assert.equal(screen.announcement,
      "Degree programs\nPLEASE SELECT.\n1 INTRODUCTION\n2 EXAMINATIONS\n3 NOT ON THE GRID");
  });

  it("announces the error screen's message, and a run-time error's report", () => {
    const choice = pageOf(["", "                    ERROR -- PLEASE TRY AGAIN."],
      { kind: "choiceError", menu: "generalTopics" },
      [[24, 26, "PRESS ANY KEY TO CONTINUE.", PROMPT_ATTRIBUTE]]);
    assert.equal(readScreen(choice, glyphs).announcement, "ERROR -- PLEASE TRY AGAIN.");
    const failed = pageOf(["   Some text", "Error 63  at pgm-ctr: 50"],
      { kind: "runTimeError", errorCode: 63 });
    const screen = readScreen(failed, glyphs);
    assert.equal(screen.announcement, "Error 63  at pgm-ctr: 50");
    assert.equal(screen.name, "Run-time error 63");
    assert.equal(screen.anyKey, false);
  });
});
