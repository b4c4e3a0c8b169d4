// The handbook's page: draws the PC screen that the session sends, and sends it the PC's
// keys. The screen is real text in the DOM (25 row elements of 80 glyphs each), built with
// textContent only, so no byte of the handbook can ever become markup. The reading view,
// the page's title and heading and what it announces are made from that grid and the
// student's place (reading.js), never from a model of their own. The frames are read and
// the keys packed by frame_codec.js; the numbers both share with the server are in
// protocol.js, made from the server's C++.

import { glyphs } from "./cp437.js";
import {
  ALT_DIGIT_KEYS, ALT_EQUAL, ALT_LETTER_KEYS, ALT_MINUS, COLUMNS, CTRL_LETTER_KEYS, KEY,
  PAGE_BUILD, ROWS,
} from "./protocol.js";
import { applyFrame, createInflater, createPage, decodeFrame, encodeKeys } from "./frame_codec.js";
import { readScreen } from "./reading.js";

// The VGA's blink: the cursor every 8 of its 70 frames a second, the text every 16.
const BLINK_TICK_MS = 8000 / 70;
const SITE = "Student handbook";
// Below 80 cells of 9 CSS px the exact screen is too small to read: the reading view is
// the one shown, unless the student chose otherwise.
const NARROW = matchMedia("(max-width: 719.98px)");
const REDUCED_MOTION = matchMedia("(prefers-reduced-motion: reduce)");
const CHOSEN_VIEW = "handbook-view";

const body = document.body;
const bar = document.getElementById("bar");
const heading = document.getElementById("place");
const viewToggle = document.getElementById("view-toggle");
const display = document.getElementById("display");
const screenElement = document.getElementById("screen");
const cursorElement = document.getElementById("cursor");
const reading = document.getElementById("reading");
const readingText = document.getElementById("reading-text");
const entryList = document.getElementById("entries");
const promptLine = document.getElementById("prompt-line");
const promptText = document.getElementById("prompt-text");
const returnAlone = document.getElementById("return-alone");
const continueButton = document.getElementById("continue");
const keyInput = document.getElementById("keys");
const ended = document.getElementById("ended");
const notice = document.getElementById("notice");
const restartButton = document.getElementById("restart");
const announcer = document.getElementById("announce");

// --- The grid ------------------------------------------------------------------------

let page = createPage();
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
  const { codes, attributes } = page;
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
  cursorElement.className = "shown " + colourClasses(page.attributes[cell]).fore;
  cursorElement.dataset.row = cursor.row;
  cursorElement.dataset.column = cursor.column;
  cursorElement.style.top = `calc(${cursor.row - 1}em + 0.8125em)`;
  cursorElement.style.left = `${cursor.column - 1}ch`;
}

function render() {
  for (let r = 0; r < ROWS; ++r) {
    if (page.dirty[r]) renderRow(r);
    page.dirty[r] = false;
  }
  placeCursor();
}

// --- Where the student is: the title, the heading, the announcement ------------------

let words = null; // the screen in words, as reading.js reads it

function namePlace() {
  const name = words ? words.name : null;
  document.title = name ? `${name} — ${SITE}` : SITE;
  heading.textContent = name ?? SITE;
}

// A polite live region says each new screen once; emptied first, so that the same words
// twice (two empty pages) are said twice.
let announcement = null;
function announce(text) {
  announcer.textContent = "";
  clearTimeout(announcement);
  announcement = setTimeout(() => {
    announcer.textContent = text;
  }, 50);
}

// --- The reading view ----------------------------------------------------------------

// What a choice at a menu is, as typed: Esc clears what was typed before, then the number
// (its digits' codes are their characters') and Enter.
function choiceKeys(number) {
  return [KEY.Esc, ...[...String(number)].map((digit) => digit.charCodeAt(0)), KEY.Enter];
}

function textBlock(block) {
  if (block.type === "heading") {
    const element = document.createElement("h2");
    element.textContent = block.text;
    return element;
  }
  if (block.type === "table") {
    const box = document.createElement("div");
    box.className = "table";
    box.tabIndex = 0; // so that a keyboard can scroll it
    box.setAttribute("role", "group");
    box.setAttribute("aria-label", "Table");
    const pre = document.createElement("pre");
    pre.textContent = block.lines.join("\n");
    box.appendChild(pre);
    return box;
  }
  const group = document.createElement("div");
  for (const paragraph of block.paragraphs) {
    const element = document.createElement("p");
    element.textContent = paragraph;
    group.appendChild(element);
  }
  return group;
}

function entryButton(entry) {
  const item = document.createElement("li");
  const button = document.createElement("button");
  button.type = "button";
  button.dataset.entry = entry.number;
  const number = document.createElement("span");
  number.className = "number";
  number.textContent = entry.number;
  const title = document.createElement("span");
  title.textContent = entry.title;
  button.append(number, title);
  item.appendChild(button);
  return item;
}

// Builds the reading view from the screen in words; on a menu whose place has not moved
// only the prompt changes (a number typed), and the buttons keep the focus.
let readingShown = -1; // the place the reading view was built for
function renderReading() {
  if (body.dataset.view !== "reading" || !words) return;
  const running = body.dataset.state === "running";
  const isMenu = page.place.kind === "menu";
  promptText.textContent = words.prompt ?? "";
  promptLine.hidden = !isMenu || !words.prompt;
  if (isMenu && readingShown === page.placesTold && running) return;
  readingShown = page.placesTold;
  const hadFocus = reading.contains(document.activeElement);
  readingText.replaceChildren(...words.blocks.map(textBlock));
  entryList.replaceChildren(...(isMenu ? words.entries.map(entryButton) : []));
  entryList.hidden = !isMenu;
  for (const button of entryList.querySelectorAll("button")) button.disabled = !running;
  returnAlone.hidden = !isMenu;
  returnAlone.disabled = !running;
  returnAlone.textContent = page.place.menu === "degreePrograms"
    ? "Return alone: back to the topic" : "Return alone: quit";
  continueButton.hidden = !words.anyKey || !running;
  const active = document.activeElement;
  if (hadFocus && (!reading.contains(active) || active.closest("[hidden]") || active.disabled)) {
    const next = !continueButton.hidden ? continueButton : entryList.querySelector("button");
    (next ?? heading).focus({ preventScroll: true });
  }
}

// A tap sends its keys once: the next frame makes the buttons anew.
let tapped = false;
function tap(keys) {
  if (tapped || body.dataset.state !== "running") return;
  tapped = true;
  sendKeys(keys);
}

entryList.addEventListener("click", (event) => {
  const button = event.target.closest("button[data-entry]");
  if (button) tap(choiceKeys(button.dataset.entry));
});
returnAlone.addEventListener("click", () => tap([KEY.Esc, KEY.Enter]));
continueButton.addEventListener("click", () => tap([KEY.Enter]));

// --- The two views -------------------------------------------------------------------

// The view the student chose, where it differs from the default for the width it was
// chosen at, so that zoom and a narrow window still bring the reading view to those who
// chose none; kept across reloads where the browser lets the page keep it.
let chosenView = null;
try {
  chosenView = localStorage.getItem(CHOSEN_VIEW);
} catch {
  // storage refused: the default each time
}

const defaultView = () => (NARROW.matches ? "reading" : "exact");

function showView() {
  const view = chosenView === "reading" || chosenView === "exact" ? chosenView : defaultView();
  body.dataset.view = view;
  reading.hidden = view !== "reading";
  viewToggle.textContent = view === "reading" ? "Exact screen" : "Reading view";
  readingShown = -1;
  if (view === "reading" && wordsDue) takeWords();
  else renderReading();
  fit();
}

viewToggle.addEventListener("click", () => {
  const next = body.dataset.view === "reading" ? "exact" : "reading";
  chosenView = next === defaultView() ? null : next;
  try {
    if (chosenView) localStorage.setItem(CHOSEN_VIEW, chosenView);
    else localStorage.removeItem(CHOSEN_VIEW);
  } catch {
    // kept for this page only
  }
  showView();
});
NARROW.addEventListener("change", showView);

// --- Frames --------------------------------------------------------------------------

// Draws a frame or an echo; false for a message that is neither (the page is then left as
// it was).
function showFrame(bytes) {
  const frame = decodeFrame(bytes);
  if (!frame) return false;
  const placesBefore = page.placesTold;
  if (!applyFrame(page, frame)) return false;
  if (frame.bell) bell();
  render();
  tapped = false;
  placeMoved ||= page.placesTold !== placesBefore;
  if (body.dataset.view === "reading") {
    takeWords();
  } else if (!wordsDue) {
    // After the paint; a hidden page paints nothing, and its title still changes.
    wordsDue = true;
    if (document.hidden) setTimeout(takeWords);
    else requestAnimationFrame(() => setTimeout(takeWords));
  }
  return true;
}

// Reads the screen in words; a new place is named and announced, and shown from its top.
// Under the exact screen the words wait until it is painted.
let wordsDue = false;
let placeMoved = false;
function takeWords() {
  if (!wordsDue && body.dataset.view !== "reading") return; // taken already
  wordsDue = false;
  words = readScreen(page, glyphs);
  const moved = placeMoved;
  placeMoved = false;
  if (moved) {
    namePlace();
    announce(words.announcement);
  }
  renderReading();
  if (moved && body.dataset.view === "reading") window.scrollTo(0, 0);
}

// --- Blinking, all in step; nothing blinks for those who asked for less motion ---------

let blinkTicks = 0;
let blinking = null;
function blink() {
  clearInterval(blinking);
  blinking = null;
  display.classList.remove("cursor-off", "blink-off");
  if (REDUCED_MOTION.matches) return;
  blinking = setInterval(() => {
    ++blinkTicks;
    display.classList.toggle("cursor-off", (blinkTicks & 1) === 1);
    display.classList.toggle("blink-off", (blinkTicks & 2) === 2);
  }, BLINK_TICK_MS);
}
REDUCED_MOTION.addEventListener("change", blink);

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
  Enter: KEY.Enter, Backspace: KEY.Backspace, Escape: KEY.Esc,
  ArrowLeft: KEY.Left, ArrowRight: KEY.Right, ArrowUp: KEY.Up, ArrowDown: KEY.Down,
  Home: KEY.Home, End: KEY.End, PageUp: KEY.PgUp, PageDown: KEY.PgDn, Insert: KEY.Ins,
  Delete: KEY.Del,
  F1: KEY.F1, F2: KEY.F2, F3: KEY.F3, F4: KEY.F4, F7: KEY.F7, F8: KEY.F8, F9: KEY.F9,
  F10: KEY.F10,
};

// The browser's own keys, which the page leaves to it (docs/web.md lists them): with
// Ctrl, the letters of find, the address bar, reload, print, save, select all, paste,
// tabs and windows, history, downloads, bookmarks and the source; with Alt, the address
// bar and the menus; F5, F6, F11, F12, and any F key with a modifier; Tab.
const BROWSER_CTRL_LETTERS = new Set("adefghjklnopqrstuvw");
const BROWSER_ALT_LETTERS = new Set("def");
const BROWSER_F_KEYS = new Set(["F5", "F6", "F11", "F12"]);
const PAGE_KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End",
  "PageUp", "PageDown"]);

const letterIndex = (letter) => letter.charCodeAt(0) - "a".charCodeAt(0);

// The letter of a key press, by its character, or by its place for layouts without one.
function letterOf(event) {
  if (/^[a-z]$/i.test(event.key)) return event.key.toLowerCase();
  const place = /^Key([A-Z])$/.exec(event.code);
  return place ? place[1].toLowerCase() : null;
}

const textSelected = () => !document.getSelection().isCollapsed;

function isBrowserKey(event) {
  const { key } = event;
  if (key === "Tab" || event.metaKey) return true;
  if (/^F\d+$/.test(key)) {
    return BROWSER_F_KEYS.has(key) || event.ctrlKey || event.altKey || event.shiftKey;
  }
  const letter = letterOf(event);
  if (event.ctrlKey && !event.altKey) {
    if (letter) {
      return event.shiftKey || BROWSER_CTRL_LETTERS.has(letter) ||
        (letter === "c" && textSelected());
    }
    // Ctrl with a cursor or editing key acts as the key alone, but for the tabs' keys and
    // copy; with anything else (digits, zoom) it is the browser's.
    return key === "PageUp" || key === "PageDown" || key === "Insert" ||
      !Object.hasOwn(NAMED_KEYS, key);
  }
  if (event.altKey && !event.ctrlKey && letter) return BROWSER_ALT_LETTERS.has(letter);
  return event.shiftKey && key === "Insert"; // paste
}

// The PC key word of a key press, or null for keys the PC has no word for.
function keyWord(event) {
  if (event.isComposing) return null;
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
  // With Ctrl or Shift, the cursor and editing keys act as they do alone.
  if (Object.hasOwn(NAMED_KEYS, event.key)) return NAMED_KEYS[event.key];
  if (event.ctrlKey && !event.altKey) return null;
  // One character (AltGr ones included): its code page 437 code, if it has one.
  const code = codeOfCharacter.get(event.key);
  return code === undefined ? null : code;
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

function sendKeys(keys) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  for (const message of encodeKeys(keys)) socket.send(message);
}

const ENDED = "The session has ended. Keys no longer reach it.";

// The page's state, and what the notice below the screen says of it. After the end, and
// when no session could be had, the notice's button starts a new one on this page.
function say(state, text) {
  const wasOver = !restartButton.hidden;
  body.dataset.state = state;
  notice.textContent = text;
  const over = state === "ended" || state === "busy";
  restartButton.textContent = state === "busy" ? "Try again" : "Start a new session";
  restartButton.hidden = !over;
  readingShown = -1;
  renderReading();
  // The notice takes room from the screen, and gives it back.
  if (over || wasOver) fit();
  if (over && !wasOver && document.activeElement !== viewToggle) {
    restartButton.focus({ preventScroll: true });
  }
}

// The WebSocket is addressed from the page's own address, so that the page works under
// any path a proxy puts it at.
function sessionAddress() {
  const address = new URL("session", location.href);
  address.protocol = address.protocol === "https:" ? "wss:" : "ws:";
  address.search = "";
  address.hash = "";
  return address.href;
}

function connect() {
  const session = new WebSocket(sessionAddress());
  const unpack = createInflater();
  let opened = false;
  socket = session;
  session.binaryType = "arraybuffer";
  // What the session sends is taken in the order it came, each once the one before it is
  // drawn: a compressed frame waits for its inflating, and the end for the last frame.
  let taken = Promise.resolve();
  const inTurn = (step) => {
    taken = taken.then(step).catch((failure) => reportError(failure));
  };
  session.addEventListener("open", () => {
    opened = true;
  });
  session.addEventListener("message", (event) => {
    if (socket !== session || !(event.data instanceof ArrayBuffer)) return;
    const message = new Uint8Array(event.data);
    inTurn(async () => {
      const bytes = await unpack(message);
      if (socket !== session) return;
      // A stream that cannot be read is a session that cannot be followed.
      if (!bytes) session.close();
      else if (showFrame(bytes) && body.dataset.state === "connecting") say("running", "");
    });
  });
  session.addEventListener("close", (event) => {
    inTurn(() => {
      if (socket !== session) return;
      socket = null;
      if (!opened) {
        say("busy", "The handbook is busy or out of reach. Please try again shortly.");
      } else {
        say("ended", (event.reason ? event.reason + " " : "") + ENDED);
      }
    });
  });
}

// A session from its title page, on a page that shows nothing yet.
function startSession() {
  page = createPage();
  words = null;
  render();
  namePlace();
  announcer.textContent = "";
  readingText.replaceChildren();
  entryList.replaceChildren();
  say("connecting", "");
  connect();
}

// Whether the server still serves this page; after an upgrade it serves another, which a
// reload brings. A server out of reach is found out by the session's own attempt.
async function servesThisPage() {
  try {
    const served = await fetch("protocol.js", { cache: "no-store" });
    return !served.ok || (await served.text()).includes(`PAGE_BUILD = "${PAGE_BUILD}"`);
  } catch {
    return true;
  }
}

restartButton.addEventListener("click", async () => {
  const state = body.dataset.state;
  if (state !== "ended" && state !== "busy") return;
  body.dataset.state = "connecting";
  if (await servesThisPage()) startSession();
  else location.reload();
});

document.addEventListener("keydown", (event) => {
  if (event.defaultPrevented || body.dataset.state !== "running" || isBrowserKey(event)) return;
  // On a button Enter and Space are the button's, and on a table the keys that scroll it.
  const control = event.target instanceof Element && event.target !== keyInput
    ? event.target.closest('button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])')
    : null;
  if (control && (event.key === "Enter" || event.key === " ")) return;
  if (control && control.classList.contains("table") && PAGE_KEYS.has(event.key)) return;
  const key = keyWord(event);
  if (key === null) return;
  event.preventDefault();
  if (!audio && window.AudioContext) audio = new AudioContext();
  sendKeys([key]);
  // Typing from a button goes on where typing goes, so that its Enter is the session's.
  if (control && event.key.length === 1) keyInput.focus({ preventScroll: true });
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
  if (body.dataset.state !== "running") return;
  event.preventDefault();
  sendKeys(textKeys(event.clipboardData.getData("text/plain")));
});

// The keys' field is out of sight: its focus shows around the view it types into.
keyInput.addEventListener("focus", () => body.classList.add("typing"));
keyInput.addEventListener("blur", () => body.classList.remove("typing"));

// Phone keyboards send text as input rather than as key presses.
keyInput.addEventListener("input", (event) => {
  if (event.inputType === "insertLineBreak") sendKeys([KEY.Enter]);
  else if (event.inputType === "deleteContentBackward") sendKeys([KEY.Backspace]);
  else sendKeys(textKeys(keyInput.value));
  keyInput.value = "";
});

// A tap or a click on the screen gives the keys their place, which on a phone brings up
// the keyboard; a click that selects text is left to select.
display.addEventListener("click", () => {
  if (document.getSelection().isCollapsed) keyInput.focus({ preventScroll: true });
});

// Leaving the page ends its session, the back/forward cache included.
window.addEventListener("pagehide", () => {
  if (socket) socket.close(1000);
});
window.addEventListener("pageshow", (event) => {
  if (event.persisted && body.dataset.state === "running") say("ended", ENDED);
});

// --- Size: the 80x25 picture as large as the window allows, in its own shape -----------

function fit() {
  if (body.dataset.view !== "exact") return;
  const fontSize = parseFloat(getComputedStyle(display).fontSize);
  const { width, height } = screenElement.getBoundingClientRect();
  if (!fontSize || !width || !height) return;
  const room = document.documentElement;
  const roomWidth = room.clientWidth - 8;
  const roomHeight = room.clientHeight - bar.offsetHeight - ended.offsetHeight - 16;
  const size = Math.floor(Math.min(roomWidth / (width / fontSize), roomHeight / (height / fontSize)));
  display.style.fontSize = Math.max(4, size) + "px";
}

// The session's connection first: the rest is done while it opens.
startSession();
showView();
blink();
window.addEventListener("resize", fit);
document.fonts.ready.then(fit);
