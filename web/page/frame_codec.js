// The page's side of the protocol, pure: no DOM, no socket. It reads the server's frames
// into a page of cells and packs keys into the messages the server takes. The bytes are
// those of web/frame_codec.h, which says what each means; the numbers come from
// protocol.js, made from that header. Node's tests hold this module to the golden frames
// that the server's encoder is held to (tests/web/golden_frames.txt).

import { COLUMNS, FRAME, LARGEST_KEYS_MESSAGE, ROWS, WINDOW_ROWS } from "./protocol.js";

const CELLS = ROWS * COLUMNS;
const BLANK = 32;

// What the page shows: a code and an attribute per cell, the cursor (row 0 while it is
// hidden), and by row whether it changed since it was last drawn.
export function createPage() {
  return {
    codes: new Uint8Array(CELLS).fill(BLANK),
    attributes: new Uint8Array(CELLS).fill(7),
    cursor: { row: 0, column: 1 },
    dirty: new Array(ROWS).fill(true),
  };
}

// One message read as a frame: { clear, scroll, bell, runs, cursor }, where clear is the
// attribute the grid was cleared in (or null), scroll { count, fill } (or null), and each
// run { at, attribute, codes }. Null for a message that is not a well-formed frame.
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

// Applies a decoded frame: the clear, then the scroll, then the runs.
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
