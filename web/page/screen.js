// The handbook's page: draws the PC screen that the session sends, and sends it the PC's
// keys. The screen is real text in the DOM (25 row elements of 80 glyphs each), built with
// textContent only, so no byte of the handbook can ever become markup.
//
// The protocol (the server's web/frame_codec.h says the same):
//   server to page, one binary message per frame: kind 1, flags (1 cleared + attribute,
//   2 scrolled + rows + fill attribute, 4 bell, 8 the cursor after the last run), cursor
//   row (0: hidden) and column unless flag 8, then runs of cells to the end: skip and
//   length as LEB128, an attribute, the codes;
//   page to server, one binary message of PC key words, two bytes each, low byte first.

import { glyphs } from "./cp437.js";

const ROWS = 25;
const COLUMNS = 80;
const WINDOW_ROWS = 24;
const MOST_KEYS_PER_MESSAGE = 2048; // the server takes messages of up to 4096 bytes
// The VGA's blink: the cursor every 8 of its 70 frames a second, the text every 16.
const BLINK_TICK_MS = 8000 / 70;

const display = document.getElementById("display");
const screenElement = document.getElementById("screen");
const cursorElement = document.getElementById("cursor");
const keyInput = document.getElementById("keys");
const notice = document.getElementById("notice");

// --- The grid ------------------------------------------------------------------------

const codes = new Uint8Array(ROWS * COLUMNS).fill(32);
const attributes = new Uint8Array(ROWS * COLUMNS).fill(7);
const dirty = new Array(ROWS).fill(true);
const cursor = { row: 0, column: 1 };
const rows = [];
for (let r = 0; r < ROWS; ++r) {
  const row = document.createElement("div");
  screenElement.appendChild(row);
  rows.push(row);
}

function colourClasses(attribute) {
  return { fore: "f" + (attribute & 0x0f), back: "b" + ((attribute >> 4) & 0x07) };
}

// One span per run of cells in one attribute. A blinking run holds its glyphs in an inner
// span, so that hiding them leaves the outer span's background in place.
function renderRow(r) {
  const parts = document.createDocumentFragment();
  let c = 0;
  while (c < COLUMNS) {
    const attribute = attributes[r * COLUMNS + c];
    let text = "";
    for (; c < COLUMNS && attributes[r * COLUMNS + c] === attribute; ++c) {
      text += glyphs[codes[r * COLUMNS + c]];
    }
    const { fore, back } = colourClasses(attribute);
    const span = document.createElement("span");
    if (attribute & 0x80) {
      const glyphSpan = document.createElement("span");
      span.className = back;
      glyphSpan.className = fore + " blink";
      glyphSpan.textContent = text;
      span.appendChild(glyphSpan);
    } else {
      span.className = fore + " " + back;
      span.textContent = text;
    }
    parts.appendChild(span);
  }
  rows[r].replaceChildren(parts);
}

function placeCursor() {
  const shown = cursor.row >= 1 && cursor.row <= ROWS;
  cursorElement.classList.toggle("shown", shown);
  if (!shown) return;
  const cell = (cursor.row - 1) * COLUMNS + (cursor.column - 1);
  cursorElement.className = "shown " + colourClasses(attributes[cell]).fore;
  cursorElement.dataset.row = cursor.row;
  cursorElement.dataset.column = cursor.column;
  cursorElement.style.top = `calc(${cursor.row - 1}em + 0.8125em)`;
  cursorElement.style.left = `${cursor.column - 1}ch`;
}

function render() {
  for (let r = 0; r < ROWS; ++r) {
    if (dirty[r]) renderRow(r);
    dirty[r] = false;
  }
  placeCursor();
}

// --- Frames --------------------------------------------------------------------------

function applyFrame(bytes) {
  if (bytes.length < 2 || bytes[0] !== 1) return false;
  const flags = bytes[1];
  // With flag 8 the cursor's place is left out: it stands on the cell after the last run.
  const follows = (flags & 8) !== 0;
  if (!follows && bytes.length < 4) return false;
  let at = follows ? 2 : 4;
  const varint = () => {
    let value = 0;
    for (let shift = 0; at < bytes.length; shift += 7) {
      const next = bytes[at++];
      value |= (next & 0x7f) << shift;
      if ((next & 0x80) === 0) break;
    }
    return value;
  };
  if (flags & 1) {
    codes.fill(32);
    attributes.fill(bytes[at++]);
    dirty.fill(true);
  }
  if (flags & 2) {
    const count = bytes[at++];
    const fill = bytes[at++];
    const windowEnd = WINDOW_ROWS * COLUMNS;
    codes.copyWithin(0, count * COLUMNS, windowEnd);
    attributes.copyWithin(0, count * COLUMNS, windowEnd);
    codes.fill(32, windowEnd - count * COLUMNS, windowEnd);
    attributes.fill(fill, windowEnd - count * COLUMNS, windowEnd);
    for (let r = 0; r < WINDOW_ROWS; ++r) dirty[r] = true;
  }
  if (flags & 4) bell();
  let cell = 0;
  while (at < bytes.length) {
    cell += varint();
    const length = varint();
    const attribute = bytes[at++];
    for (let end = Math.min(cell + length, ROWS * COLUMNS); cell < end; ++cell) {
      codes[cell] = bytes[at++];
      attributes[cell] = attribute;
      dirty[Math.floor(cell / COLUMNS)] = true;
    }
  }
  if (follows) {
    const after = Math.min(cell, ROWS * COLUMNS - 1);
    cursor.row = Math.floor(after / COLUMNS) + 1;
    cursor.column = (after % COLUMNS) + 1;
  } else {
    cursor.row = bytes[2];
    cursor.column = bytes[3];
  }
  render();
  return true;
}

// --- Blinking, all in step -----------------------------------------------------------

let blinkTicks = 0;
setInterval(() => {
  ++blinkTicks;
  display.classList.toggle("cursor-off", (blinkTicks & 1) === 1);
  display.classList.toggle("blink-off", (blinkTicks & 2) === 2);
}, BLINK_TICK_MS);

// --- The bell: about 800 Hz for a quarter of a second ----------------------------------

let audio = null;
function bell() {
  if (!audio) return; // browsers allow sound only after the first key
  const tone = audio.createOscillator();
  const volume = audio.createGain();
  tone.type = "square";
  tone.frequency.value = 1193182 / 1492;
  volume.gain.value = 0.05;
  tone.connect(volume).connect(audio.destination);
  tone.start();
  tone.stop(audio.currentTime + 0.247);
}

// --- Keys ----------------------------------------------------------------------------

const codeOfCharacter = new Map();
for (let code = 1; code < 256; ++code) {
  if (!codeOfCharacter.has(glyphs[code])) codeOfCharacter.set(glyphs[code], code);
}

const extended = (scan) => scan << 8;
const NAMED_KEYS = {
  Enter: 13, Backspace: 8, Escape: 27, Tab: 9,
  ArrowLeft: extended(75), ArrowRight: extended(77), ArrowUp: extended(72),
  ArrowDown: extended(80), Home: extended(71), End: extended(79), PageUp: extended(73),
  PageDown: extended(81), Insert: extended(82), Delete: extended(83),
  F1: extended(59), F2: extended(60), F3: extended(61), F4: extended(62), F5: extended(63),
  F6: extended(64), F7: extended(65), F8: extended(66), F9: extended(67), F10: extended(68),
  F11: extended(133), F12: extended(134),
};
// The PC's scan codes of the letters a to z, which Alt+letter sends.
const LETTER_SCANS = [30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
  49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44];

// The letter of a key press, by its character, or by its place for layouts without one.
function letterOf(event) {
  if (/^[a-z]$/i.test(event.key)) return event.key.toLowerCase();
  const place = /^Key([A-Z])$/.exec(event.code);
  return place ? place[1].toLowerCase() : null;
}

// The PC key word of a key press, or null for keys the PC has no word for.
function keyWord(event) {
  if (event.isComposing || event.metaKey) return null;
  const letter = letterOf(event);
  if (event.altKey && !event.ctrlKey) {
    if (letter) return extended(LETTER_SCANS[letter.charCodeAt(0) - 97]);
    const digit = /^Digit([0-9])$/.exec(event.code);
    if (digit) return extended(digit[1] === "0" ? 129 : 119 + Number(digit[1]));
    if (event.code === "Minus") return extended(130);
    if (event.code === "Equal") return extended(131);
    return null;
  }
  if (event.ctrlKey && !event.altKey && letter) return letter.charCodeAt(0) - 96;
  if (event.key === "Tab" && event.shiftKey) return extended(15);
  // With Ctrl or Shift, the cursor and editing keys act as they do alone.
  if (Object.hasOwn(NAMED_KEYS, event.key)) return NAMED_KEYS[event.key];
  if (event.ctrlKey && !event.altKey) return null;
  // One character (AltGr ones included): its code page 437 code, if it has one.
  const code = codeOfCharacter.get(event.key);
  return code === undefined ? null : code;
}

// The keys that edit and paste text keep their meaning in the browser.
function isClipboardKey(event) {
  const letter = letterOf(event);
  if (event.ctrlKey && !event.altKey && letter === "v") return true;
  if (event.shiftKey && event.key === "Insert") return true;
  // Ctrl+C copies while text of the screen is selected; otherwise it is the PC's key 3.
  return event.ctrlKey && letter === "c" && !document.getSelection().isCollapsed;
}

// Typed text as key words: line ends are Enter, and characters the PC lacks are dropped.
function textKeys(text) {
  const keys = [];
  for (const character of text.replace(/\r\n?/g, "\n")) {
    if (character === "\n") keys.push(13);
    else if (character === "\t") keys.push(9);
    else if (codeOfCharacter.has(character)) keys.push(codeOfCharacter.get(character));
  }
  return keys;
}

// --- The session ---------------------------------------------------------------------

let socket = null;
let opened = false;

function sendKeys(keys) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  for (let start = 0; start < keys.length; start += MOST_KEYS_PER_MESSAGE) {
    const part = keys.slice(start, start + MOST_KEYS_PER_MESSAGE);
    const message = new Uint8Array(part.length * 2);
    part.forEach((key, i) => {
      message[2 * i] = key & 0xff;
      message[2 * i + 1] = key >> 8;
    });
    socket.send(message);
  }
}

function say(state, text) {
  document.body.dataset.state = state;
  notice.textContent = text;
}

function connect() {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  socket = new WebSocket(scheme + location.host + "/session");
  socket.binaryType = "arraybuffer";
  socket.addEventListener("open", () => {
    opened = true;
  });
  socket.addEventListener("message", (event) => {
    if (!(event.data instanceof ArrayBuffer)) return;
    if (applyFrame(new Uint8Array(event.data)) && document.body.dataset.state === "connecting") {
      document.body.dataset.state = "running";
    }
  });
  socket.addEventListener("close", (event) => {
    socket = null;
    if (!opened) {
      say("busy", "The handbook is busy or out of reach. Please try again shortly.");
    } else {
      const why = event.reason ? event.reason + " " : "";
      say("ended", why + "The session has ended. Reload the page to start a new one.");
    }
  });
}

document.addEventListener("keydown", (event) => {
  if (isClipboardKey(event)) return;
  const key = keyWord(event);
  if (key === null) return;
  event.preventDefault();
  if (!audio && window.AudioContext) audio = new AudioContext();
  sendKeys([key]);
});

// Text copied from the screen ends each line where its text ends, as a terminal's copy
// does, without the blanks that fill every row to column 80.
document.addEventListener("copy", (event) => {
  const selection = document.getSelection();
  if (selection.isCollapsed || !selection.containsNode(screenElement, true)) return;
  event.clipboardData.setData("text/plain", selection.toString().replace(/ +$/gm, ""));
  event.preventDefault();
});

document.addEventListener("paste", (event) => {
  event.preventDefault();
  sendKeys(textKeys(event.clipboardData.getData("text/plain")));
});

// Phone keyboards send text as input rather than as key presses.
keyInput.addEventListener("input", (event) => {
  if (event.inputType === "insertLineBreak") sendKeys([13]);
  else if (event.inputType === "deleteContentBackward") sendKeys([8]);
  else sendKeys(textKeys(keyInput.value));
  keyInput.value = "";
});

// A tap or a click gives the keys their place, which on a phone brings up the keyboard;
// a click that selects text is left to select.
display.addEventListener("click", () => {
  if (document.getSelection().isCollapsed) keyInput.focus({ preventScroll: true });
});

// Leaving the page ends its session, the back/forward cache included.
window.addEventListener("pagehide", () => {
  if (socket) socket.close(1000);
});
window.addEventListener("pageshow", (event) => {
  if (event.persisted && document.body.dataset.state === "running") {
    say("ended", "The session has ended. Reload the page to start a new one.");
  }
});

// --- Size: the 80x25 picture as large as the window allows, in its own shape -----------

function fit() {
  display.style.fontSize = "100px";
  const width = screenElement.offsetWidth;
  const height = screenElement.offsetHeight;
  const room = window.innerHeight - notice.offsetHeight - 24;
  const size = Math.max(6, Math.floor(Math.min(window.innerWidth / width, room / height) * 100));
  display.style.fontSize = size + "px";
}

window.addEventListener("resize", fit);
document.fonts.ready.then(fit);
render();
fit();
keyInput.focus({ preventScroll: true });
connect();
