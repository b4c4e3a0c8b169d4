// The handbook's page: draws the PC screen that the session sends, and sends it the PC's
// keys. The screen is real text in the DOM (25 row elements of 80 glyphs each), built with
// textContent only, so no byte of the handbook can ever become markup. The frames are read
// and the keys packed by frame_codec.js; the numbers both share with the server are in
// protocol.js, made from the server's C++.

import { glyphs } from "./cp437.js";
import {
  ALT_DIGIT_KEYS, ALT_EQUAL, ALT_LETTER_KEYS, ALT_MINUS, COLUMNS, CTRL_LETTER_KEYS, KEY, ROWS,
  SHIFT_TAB,
} from "./protocol.js";
import { applyFrame, createPage, decodeFrame, encodeKeys } from "./frame_codec.js";

// The VGA's blink: the cursor every 8 of its 70 frames a second, the text every 16.
const BLINK_TICK_MS = 8000 / 70;

const display = document.getElementById("display");
const screenElement = document.getElementById("screen");
const cursorElement = document.getElementById("cursor");
const keyInput = document.getElementById("keys");
const notice = document.getElementById("notice");

// --- The grid ------------------------------------------------------------------------

const page = createPage();
const { codes, attributes, dirty } = page;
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
  const cursor = page.cursor;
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

// Draws a frame; false for a message that is not one (the page is then left as it was).
function showFrame(bytes) {
  const frame = decodeFrame(bytes);
  if (!frame) return false;
  applyFrame(page, frame);
  if (frame.bell) bell();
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

// The browser's names of the keys (KeyboardEvent.key) that have a key word of their own.
const NAMED_KEYS = {
  Enter: KEY.Enter, Backspace: KEY.Backspace, Escape: KEY.Esc, Tab: KEY.Tab,
  ArrowLeft: KEY.Left, ArrowRight: KEY.Right, ArrowUp: KEY.Up, ArrowDown: KEY.Down,
  Home: KEY.Home, End: KEY.End, PageUp: KEY.PgUp, PageDown: KEY.PgDn, Insert: KEY.Ins,
  Delete: KEY.Del,
  F1: KEY.F1, F2: KEY.F2, F3: KEY.F3, F4: KEY.F4, F5: KEY.F5, F6: KEY.F6, F7: KEY.F7,
  F8: KEY.F8, F9: KEY.F9, F10: KEY.F10, F11: KEY.F11, F12: KEY.F12,
};
const letterIndex = (letter) => letter.charCodeAt(0) - "a".charCodeAt(0);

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
    if (letter) return ALT_LETTER_KEYS[letterIndex(letter)];
    const digit = /^Digit([0-9])$/.exec(event.code);
    if (digit) return ALT_DIGIT_KEYS[Number(digit[1])];
    if (event.code === "Minus") return ALT_MINUS;
    if (event.code === "Equal") return ALT_EQUAL;
    return null;
  }
  if (event.ctrlKey && !event.altKey && letter) return CTRL_LETTER_KEYS[letterIndex(letter)];
  if (event.key === "Tab" && event.shiftKey) return SHIFT_TAB;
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
    if (character === "\n") keys.push(KEY.Enter);
    else if (character === "\t") keys.push(KEY.Tab);
    else if (codeOfCharacter.has(character)) keys.push(codeOfCharacter.get(character));
  }
  return keys;
}

// --- The session ---------------------------------------------------------------------

let socket = null;
let opened = false;

function sendKeys(keys) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  for (const message of encodeKeys(keys)) socket.send(message);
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
    if (showFrame(new Uint8Array(event.data)) && document.body.dataset.state === "connecting") {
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
  if (event.inputType === "insertLineBreak") sendKeys([KEY.Enter]);
  else if (event.inputType === "deleteContentBackward") sendKeys([KEY.Backspace]);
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
