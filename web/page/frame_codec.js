// The page's side of the protocol, pure: no DOM, no socket. It inflates the server's
// compressed frames, reads frames and echoes into a page of cells and packs keys into the
// messages the server takes. The bytes are those of web/frame_codec.h, which says what each
// means; the numbers come from protocol.js, made from that header. Node's tests hold this
// module to the golden frames that the server's encoder is held to
// (tests/web/golden_frames.txt).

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

// The session's compressed frames are one deflate stream, which this reads in order: each
// call gives the frame a compressed one inflates to, or any other message as it is; null
// for one that does not inflate to the length it says, after which none can be read.
// Every message goes through it in the order it came, for the stream's sake.
export function createInflater() {
  let writer = null;
  let reader = null;
  let broken = false;
  return async function unpack(message) {
    if (message.length < 2 || message[0] !== FRAME.deflatedKind) return message;
    if (broken) return null;
    broken = true; // until this one is read whole
    let length = 0;
    let at = 1;
    for (let shift = 0; ; shift += 7) {
      if (at >= message.length || shift > 21) return null;
      const next = message[at++];
      length += (next & 0x7f) * 2 ** shift;
      if ((next & 0x80) === 0) break;
    }
    if (!writer) {
      const stream = new DecompressionStream("deflate-raw");
      writer = stream.writable.getWriter();
      reader = stream.readable.getReader();
    }
    // The sync flush's last four bytes, which the server leaves out.
    const data = new Uint8Array(message.length - at + 4);
    data.set(message.subarray(at));
    data.set([0x00, 0x00, 0xff, 0xff], data.length - 4);
    const written = writer.write(data);
    written.catch(() => {}); // a stream that fails is told by the read
    const frame = new Uint8Array(length);
    let got = 0;
    try {
      while (got < length) {
        const { value, done } = await reader.read();
        if (done || got + value.length > length) return null;
        frame.set(value, got);
        got += value.length;
      }
      await written;
    } catch {
      return null;
    }
    broken = false;
    return frame;
  };
}

// One message read as a frame: { clear, scroll, bell, place, runs, cursor }, where clear is
// the attribute the grid was cleared in (or null), scroll { count, fill } (or null), place
// as readPlace gives it (or null), and each run { at, attribute, codes }; or a key's echo,
// { echo: code }. Null for a message that is neither.
export function decodeFrame(bytes) {
  if (bytes.length === 1) return { echo: bytes[0] };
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

// Applies a decoded frame: the clear, then the scroll, then the runs, then the place. An
// echo puts its code at the cursor, in the attribute of the cell before, and moves the
// cursor on; false where there is no such cursor (the page is then left as it was).
export function applyFrame(page, frame) {
  const { codes, attributes, dirty } = page;
  if (frame.echo !== undefined) {
    const { row, column } = page.cursor;
    const at = (row - 1) * COLUMNS + column - 1;
    if (row === 0 || at < 1 || at + 1 >= CELLS) return false;
    codes[at] = frame.echo;
    attributes[at] = attributes[at - 1];
    dirty[row - 1] = true;
    page.cursor = { row: Math.floor((at + 1) / COLUMNS) + 1, column: ((at + 1) % COLUMNS) + 1 };
    return true;
  }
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
  return true;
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
