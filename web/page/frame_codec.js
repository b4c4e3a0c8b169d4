// The page's side of the protocol, pure: no DOM, no socket. It reads the server's frames
// into a page of cells and packs keys into the messages the server takes. The bytes are
// those of web/frame_codec.h, which says what each means; the numbers come from
// protocol.js, made from that header. Node's tests hold this module to the golden frames
// that the server's encoder is held to (tests/web/golden_frames.txt).

import {
  COLUMNS, FRAME, LARGEST_KEYS_MESSAGE, MENUS, PLACE, PLACE_KINDS, ROWS, WINDOW_ROWS,
} from "./protocol.js";

const CELLS = ROWS * COLUMNS;
const BLANK = 32;

// A place before the first is told: the title page, as a session starts.
const noPlace = () => ({
  kind: "titlePage", menu: "none", number: 0, page: 0, errorCode: 0, title: new Uint8Array(),
  entries: [],
});

// What the page shows: a code and an attribute per cell, the cursor (row 0 while it is
// hidden), by row whether it changed since it was last drawn, and where the student is:
// the place, with its titles as code page 437 codes, and how many places were told.
export function createPage() {
  return {
    codes: new Uint8Array(CELLS).fill(BLANK),
    attributes: new Uint8Array(CELLS).fill(7),
    cursor: { row: 0, column: 1 },
    dirty: new Array(ROWS).fill(true),
    place: noPlace(),
    placesTold: 0,
  };
}

// One message read as a frame: { clear, scroll, bell, place, runs, cursor }, where clear is
// the attribute the grid was cleared in (or null), scroll { count, fill } (or null), place
// as readPlace gives it (or null), and each run { at, attribute, codes }. Null for a
// message that is not a well-formed frame.
export function decodeFrame(bytes) {
  let at = 0;
  let good = true;
  const byte = () => {
    if (at >= bytes.length) {
      good = false;
      return 0;
    }
    return bytes[at++];
  };
  const varint = () => {
    let value = 0;
    for (let shift = 0; shift <= 14; shift += 7) {
      const next = byte();
      value |= (next & 0x7f) << shift;
      if ((next & 0x80) === 0) return value;
    }
    good = false; // longer than any cell count needs
    return 0;
  };

  if (byte() !== FRAME.kind) return null;
  const flags = byte();
  const follows = (flags & FRAME.cursorFollows) !== 0;
  let row = follows ? 0 : byte();
  let column = follows ? 1 : byte();
  const frame = { clear: null, scroll: null, bell: (flags & FRAME.bell) !== 0, runs: [] };
  if (flags & FRAME.cleared) frame.clear = byte();
  if (flags & FRAME.scrolled) {
    const count = byte();
    const fill = byte();
    if (count < 1 || count >= WINDOW_ROWS) return null;
    frame.scroll = { count, fill };
  }
  if (flags & FRAME.placed) {
    frame.place = readPlace(byte, varint);
    if (!frame.place) return null;
  } else {
    frame.place = null;
  }
  let cell = 0;
  while (good && at < bytes.length) {
    cell += varint();
    const length = varint();
    const attribute = byte();
    if (!good || length < 1 || cell + length > CELLS || at + length > bytes.length) return null;
    frame.runs.push({ at: cell, attribute, codes: bytes.subarray(at, at + length) });
    at += length;
    cell += length;
  }
  if (!good) return null;
  if (follows) {
    // The cursor stands on the cell after the last run.
    if (frame.runs.length === 0 || cell >= CELLS) return null;
    row = Math.floor(cell / COLUMNS) + 1;
    column = (cell % COLUMNS) + 1;
  }
  if (row > ROWS || column < 1 || column > COLUMNS) return null;
  frame.cursor = { row, column };
  return frame;
}

// A place as web/frame_codec.h lays it out: { kind, menu, continues, number, title, page,
// errorCode, entries }, each title { at, length } (where it stands on the grid) or
// { codes }. Null when it is not well formed.
function readPlace(byte, varint) {
  const first = byte();
  const kind = PLACE_KINDS[first & PLACE.kindBits];
  const menu = MENUS[(first & PLACE.menuBits) >> PLACE.menuShift];
  const continues = (first & PLACE.continues) !== 0;
  if ((first & 0x80) || !kind || !menu || (continues && kind !== "reading")) return null;
  // Titles that stand on the grid are told by how far each stands past the last one's end.
  let from = 0;
  let good = true;
  const title = () => {
    const length = varint();
    const where = varint();
    if (where > 0) {
      const at = from + where - 1;
      if (at + length > CELLS) good = false;
      from = at + length;
      return { at, length };
    }
    if (length > CELLS) good = false;
    const codes = new Uint8Array(good ? length : 0);
    for (let i = 0; i < codes.length; ++i) codes[i] = byte();
    return { codes };
  };
  const place = { kind, menu, continues, number: 0, title: null, page: 0, errorCode: 0,
                  entries: [] };
  if (kind === "menu") {
    const count = varint();
    if (count > CELLS) good = false;
    for (let i = 0; i < count && good; ++i) {
      const number = varint();
      place.entries.push({ number, title: title() });
    }
  } else if (kind === "reading") {
    if (!continues) {
      place.number = varint();
      place.title = title();
    }
    place.page = varint();
  } else if (kind === "runTimeError") {
    place.errorCode = varint();
  }
  return good ? place : null;
}

// The place's titles as codes, those that stand on the grid read off it. A reading that
// continues keeps the number and title of the place before.
function resolvePlace(told, codes, before) {
  const titleOf = (title) => title.codes ?? codes.slice(title.at, title.at + title.length);
  const place = { ...noPlace(), kind: told.kind, menu: told.menu, page: told.page,
                  errorCode: told.errorCode };
  // An entry keeps the cell where its title stands, which tells the list from the rest.
  for (const { number, title } of told.entries) {
    place.entries.push(title.codes ? { number, title: title.codes }
      : { number, title: titleOf(title), at: title.at });
  }
  if (told.kind === "reading") {
    place.number = told.continues ? before.number : told.number;
    place.title = told.continues ? before.title : titleOf(told.title);
  }
  return place;
}

// Applies a decoded frame: the clear, then the scroll, then the runs, then the place.
export function applyFrame(page, frame) {
  const { codes, attributes, dirty } = page;
  if (frame.clear !== null) {
    codes.fill(BLANK);
    attributes.fill(frame.clear);
    dirty.fill(true);
  }
  if (frame.scroll) {
    const { count, fill } = frame.scroll;
    const windowEnd = WINDOW_ROWS * COLUMNS;
    codes.copyWithin(0, count * COLUMNS, windowEnd);
    attributes.copyWithin(0, count * COLUMNS, windowEnd);
    codes.fill(BLANK, windowEnd - count * COLUMNS, windowEnd);
    attributes.fill(fill, windowEnd - count * COLUMNS, windowEnd);
    dirty.fill(true, 0, WINDOW_ROWS);
  }
  for (const run of frame.runs) {
    codes.set(run.codes, run.at);
    attributes.fill(run.attribute, run.at, run.at + run.codes.length);
    const lastRow = Math.floor((run.at + run.codes.length - 1) / COLUMNS);
    dirty.fill(true, Math.floor(run.at / COLUMNS), lastRow + 1);
  }
  page.cursor = { ...frame.cursor };
  if (frame.place) {
    page.place = resolvePlace(frame.place, codes, page.place);
    ++page.placesTold;
  }
}

// Key words as the messages that carry them: two bytes each, low byte first, as many to a
// message as the server takes.
export function encodeKeys(keys) {
  const perMessage = LARGEST_KEYS_MESSAGE / 2;
  const messages = [];
  for (let start = 0; start < keys.length; start += perMessage) {
    const part = keys.slice(start, start + perMessage);
    const message = new Uint8Array(part.length * 2);
    part.forEach((key, i) => {
      message[2 * i] = key & 0xff;
      message[2 * i + 1] = key >> 8;
    });
    messages.push(message);
  }
  return messages;
}
