// What the screen says in words, pure: no DOM. From the grid and the student's place (the
// page of frame_codec.js) it makes the place's name, the reading view's text and the
// menu's entries, and the line a screen reader announces. It reads only what the grid
// shows and what the place names: nothing here knows a handbook's texts.

import { COLUMNS, PROMPT_ATTRIBUTE, ROWS } from "./protocol.js";

// Code page 437's shades, box drawing and blocks: the frames' characters, left out.
const FRAME_FIRST = 176;
const FRAME_LAST = 223;
// A line this long was wrapped: the next one goes on with its sentence.
const WRAPPED_LINE = 48;
// A run of blanks this long between words sets text in columns.
const COLUMN_GAP = /\S {3,}\S/;
// A line of one character repeated underlines the line above it.
const UNDERLINE = /^\s*([=\-_~*])\1{2,}\s*$/;

const MENU_NAMES = { generalTopics: "General topics", degreePrograms: "Degree programs" };

// The screens that wait for any key: their prompt is what the Continue button does.
const ANY_KEY_KINDS = new Set(["titlePage", "choiceError", "reading", "closing"]);

// Codes as text in their glyphs; a code that shows blank is a plain blank.
export function textOf(codes, glyphs) {
  let text = "";
  for (const code of codes) text += code === 0 || code === 255 ? " " : glyphs[code];
  return text;
}

// The place in a few words, for the page's title and its heading: "General topics",
// "TUITION AND FEES FOR 1990-91, page 1", "Run-time error 63".
export function placeName(place, glyphs) {
  const menu = MENU_NAMES[place.menu] ?? "The handbook";
  switch (place.kind) {
    case "titlePage":
      return "Title page";
    case "menu":
      return menu;
    case "choiceError":
      return `${menu}: choice out of range`;
    case "reading": {
      const title = textOf(place.title, glyphs).trim() ||
        `${place.menu === "degreePrograms" ? "Program" : "Topic"} ${place.number}`;
      return `${title}, page ${place.page}`;
    }
    case "closing":
      return "Closing screen";
    case "runTimeError":
      return `Run-time error ${place.errorCode}`;
    default:
      return "The handbook";
  }
}

// The grid's rows as text, frames left out and each trimmed at its end; `keep(cell)` says
// which cells count.
function rowsOf(page, glyphs, keep) {
  const rows = [];
  for (let r = 0; r < ROWS; ++r) {
    let text = "";
    for (let c = 0; c < COLUMNS; ++c) {
      const cell = r * COLUMNS + c;
      const code = page.codes[cell];
      const blank = code === 0 || code === 255 || (code >= FRAME_FIRST && code <= FRAME_LAST);
      text += blank || !keep(cell) ? " " : glyphs[code];
    }
    rows.push(text.trimEnd());
  }
  return rows;
}

const indentOf = (line) => line.length - line.trimStart().length;

// Lines between blank ones make a block: text set in columns is a table, kept as it
// stands; otherwise a line underlined is a heading, and wrapped lines join into one
// paragraph, which the reading view lets reflow.
function blocksOf(lines) {
  const blocks = [];
  let group = [];
  const flush = () => {
    if (group.length > 0) blocks.push(...blocksOfGroup(group));
    group = [];
  };
  for (const line of lines) {
    if (line.trim() === "") flush();
    else group.push(line);
  }
  flush();
  return blocks;
}

function blocksOfGroup(lines) {
  if (lines.some((line) => COLUMN_GAP.test(line.trim()))) {
    const indent = Math.min(...lines.map(indentOf));
    return [{ type: "table", lines: lines.map((line) => line.slice(indent)) }];
  }
  const blocks = [];
  let paragraphs = [];
  let last = null; // the last line of the paragraph being made
  const flush = () => {
    if (paragraphs.length > 0) blocks.push({ type: "text", paragraphs });
    paragraphs = [];
    last = null;
  };
  for (let i = 0; i < lines.length; ++i) {
    const line = lines[i];
    if (UNDERLINE.test(line)) continue;
    if (i + 1 < lines.length && UNDERLINE.test(lines[i + 1])) {
      flush();
      blocks.push({ type: "heading", text: line.trim() });
      continue;
    }
    const goesOn = last !== null && last.trim().length >= WRAPPED_LINE &&
      Math.abs(indentOf(line) - indentOf(last)) < 2;
    if (goesOn) paragraphs[paragraphs.length - 1] += " " + line.trim();
    else paragraphs.push(line.trim());
    last = line;
  }
  flush();
  return blocks;
}

function linesOfBlocks(blocks) {
  return blocks.flatMap((block) => {
    if (block.type === "heading") return [block.text];
    // A table's rules are no words.
    if (block.type === "table") {
      return block.lines.filter((line) => !/^[\s=\-_~*]*$/.test(line)).map((line) => line.trim());
    }
    return block.paragraphs;
  });
}

// The screen in words: { name, anyKey, blocks, entries, prompt, announcement }.
//   blocks   the text: { type: "heading", text }, { type: "text", paragraphs } or
//            { type: "table", lines }, frames and prompts left out
//   entries  a menu's, { number, title }, as the place lists them
//   prompt   a menu's prompt with the number typed so far, as the grid shows it
//   anyKey   whether the screen waits for any key
// The announcement is what a screen reader says of a new screen: a page's text, a menu's
// name and entries, the error's message.
export function readScreen(page, glyphs) {
  const { place } = page;
  const name = placeName(place, glyphs);
  const anyKey = ANY_KEY_KINDS.has(place.kind);
  const isPrompt = (cell) => page.attributes[cell] === PROMPT_ATTRIBUTE;
  const screen = { name, anyKey, blocks: [], entries: [], prompt: null, announcement: name };

  if (place.kind === "menu") {
    screen.entries = place.entries.map((entry) => (
      { number: entry.number, title: textOf(entry.title, glyphs).trim() }));
    // The rows of the entries are the list; what else the menu shows is its heading.
    const entryRows = new Set(place.entries.filter((entry) => entry.at !== undefined)
      .map((entry) => Math.floor(entry.at / COLUMNS)));
    const lines = rowsOf(page, glyphs, (cell) => !isPrompt(cell))
      .map((line, row) => (entryRows.has(row) ? "" : line));
    screen.blocks = blocksOf(lines);
    screen.prompt = rowsOf(page, glyphs, isPrompt).map((line) => line.trim())
      .filter((line) => line !== "").join(" ") || null;
    screen.announcement = [name, ...linesOfBlocks(screen.blocks),
      ...screen.entries.map((entry) => `${entry.number} ${entry.title}`)].join("\n");
    return screen;
  }

  const rows = rowsOf(page, glyphs, anyKey ? (cell) => !isPrompt(cell) : () => true);
  screen.blocks = blocksOf(rows);
  if (place.kind === "runTimeError") {
    // The report is the row that begins with the error's word and number.
    const report = rows.map((row) => row.trim())
      .find((row) => row.startsWith(`Error ${place.errorCode} `) || row === `Error ${place.errorCode}`);
    screen.announcement = report ?? name;
  } else {
    screen.announcement = linesOfBlocks(screen.blocks).join("\n") || name;
  }
  return screen;
}
