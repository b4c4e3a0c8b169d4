// The page's frame codec (web/page/frame_codec.js) under node: it inflates the golden
// compressed frames and reads the golden frames that the server's encoder makes
// (tests/web/frame_codec_test.cpp holds the encoder to the same file) into exactly the pages
// and places listed there, refuses what is no frame, and packs keys as the server reads them. The module is imported from the build, beside the protocol.js
// made there: PAGE_MODULES names that directory, as ctest sets it.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { pathToFileURL } from "node:url";

const modules = process.env.PAGE_MODULES;
if (!modules) throw new Error("PAGE_MODULES must name the build's page modules");
const { applyFrame, createInflater, createPage, decodeFrame, encodeKeys } =
  await import(pathToFileURL(path.join(modules, "frame_codec.js")).href);
const { COLUMNS, FRAME, LARGEST_KEYS_MESSAGE, ROWS } =
  await import(pathToFileURL(path.join(modules, "protocol.js")).href);

const bytesOf = (hex) => Uint8Array.from(hex.match(/../g) ?? [], (pair) => parseInt(pair, 16));

// The golden file as steps (each a frame and the page it leaves), rejects and keys.
function readGolden() {
  const text = readFileSync(new URL("../golden_frames.txt", import.meta.url), "utf8");
  const golden = { steps: [], rejects: [], keys: [] };
  for (const line of text.split("\n")) {
    if (line === "" || line.startsWith("#")) continue;
    const [word, ...rest] = line.split(" ");
    const step = golden.steps.at(-1);
    switch (word) {
      case "step":
        golden.steps.push({ name: rest.join(" "), rows: new Map() });
        break;
      case "frame":
        step.frame = rest[0] === "none" ? null : bytesOf(rest[0]);
        break;
      case "deflated":
        step.deflated = bytesOf(rest[0]);
        break;
      case "cursor":
        step.cursor = { row: Number(rest[0]), column: Number(rest[1]) };
        break;
      case "bells":
        step.bells = Number(rest[0]);
        break;
      case "row":
        step.rows.set(Number(rest[0]), bytesOf(rest[1]));
        break;
      case "place": {
        const [kind, menu, number, page, errorCode, title] = rest;
        step.place = { kind, menu, number: Number(number), page: Number(page),
                       errorCode: Number(errorCode), title: title === "-" ? [] : [...bytesOf(title)],
                       entries: [] };
        break;
      }
      case "entry":
        step.place.entries.push({ number: Number(rest[0]),
                                  title: rest[1] === "-" ? [] : [...bytesOf(rest[1])] });
        break;
      case "reject":
        golden.rejects.push({ bytes: rest[0] === "none" ? new Uint8Array() : bytesOf(rest[0]),
                              why: rest.slice(1).join(" ") });
        break;
      case "keys":
        golden.keys.push({ words: rest.map((word) => parseInt(word, 16)) });
        break;
      case "message":
        golden.keys.at(-1).message = bytesOf(rest[0]);
        break;
      default:
        throw new Error(`unknown line in the golden frames: ${line}`);
    }
  }
  return golden;
}

// A row of the page as the golden file writes it: each cell's code, then its attribute.
function rowOf(page, row) {
  const cells = new Uint8Array(COLUMNS * 2);
  for (let column = 0; column < COLUMNS; ++column) {
    cells[2 * column] = page.codes[(row - 1) * COLUMNS + column];
    cells[2 * column + 1] = page.attributes[(row - 1) * COLUMNS + column];
  }
  return cells;
}

describe("the page's frame codec", () => {
  const golden = readGolden();

  it("inflates the golden compressed frames, in order, to their frames", async () => {
    const unpack = createInflater();
    const compressed = golden.steps.filter((step) => step.deflated);
    assert.ok(compressed.length > 1);
    for (const step of compressed) {
      assert.deepEqual(await unpack(step.deflated), step.frame, `${step.name}: inflated`);
    }
    const echo = Uint8Array.of(0x02); // a one-byte message is an echo, whatever its code
    assert.equal(await unpack(echo), echo);
  });

  it("reads no more of a stream after a compressed frame that does not inflate", async () => {
    const [first, second] = golden.steps.filter((step) => step.deflated);
    const lengthOf = (n) => (n < 128 ? [n] : [(n & 0x7f) | 0x80, n >> 7]);
    const data = first.deflated.subarray(1 + lengthOf(first.frame.length).length);
    const broken = [
      // A block of the kind that deflate reserves.
      Uint8Array.from([FRAME.deflatedKind, ...lengthOf(first.frame.length), 0xff, ...data]),
      // One that inflates to more than it says.
      Uint8Array.from([FRAME.deflatedKind, ...lengthOf(first.frame.length - 1), ...data]),
    ];
    for (const message of broken) {
      const unpack = createInflater();
      assert.equal(await unpack(message), null);
      assert.equal(await unpack(second.deflated), null);
    }
  });

  it("reads the golden frames into the pages they must leave", () => {
    assert.ok(golden.steps.length > 0);
    const page = createPage();
    const expected = new Map();
    let bells = 0;
    for (const step of golden.steps) {
      page.dirty.fill(false);
      if (step.frame) {
        const frame = decodeFrame(step.frame);
        assert.ok(frame, `${step.name}: the frame was refused`);
        assert.ok(applyFrame(page, frame), `${step.name}: the frame was not applied`);
        if (frame.bell) ++bells;
      }
      for (const [row, cells] of step.rows) {
        expected.set(row, cells);
        // A row that changed is drawn again.
        assert.ok(page.dirty[row - 1], `${step.name}: row ${row} is not marked to be drawn`);
      }
      assert.equal(expected.size, ROWS, `${step.name}: the golden file gives every row first`);
      for (const [row, cells] of expected) {
        assert.deepEqual(rowOf(page, row), cells, `${step.name}: row ${row}`);
      }
      assert.deepEqual(page.cursor, step.cursor, `${step.name}: the cursor`);
      assert.equal(bells, step.bells, `${step.name}: the bells`);
      const { kind, menu, number, page: pageNumber, errorCode, title, entries } = page.place;
      assert.deepEqual({
        kind, menu, number, page: pageNumber, errorCode, title: [...title],
        entries: entries.map((entry) => ({ number: entry.number, title: [...entry.title] })),
      }, step.place, `${step.name}: the place`);
    }
    assert.ok(page.placesTold > 1);
  });

  it("refuses the messages that are no frame, and an echo with no cursor to stand at", () => {
    assert.ok(golden.rejects.length > 0);
    for (const { bytes, why } of golden.rejects) assert.equal(decodeFrame(bytes), null, why);
    const page = createPage();
    for (const [row, column] of [[0, 1], [1, 1], [ROWS, COLUMNS]]) {
      page.cursor = { row, column };
      const codes = Uint8Array.from(page.codes);
      assert.equal(applyFrame(page, decodeFrame(Uint8Array.of(0x37))), false, `at ${row}, ${column}`);
      assert.deepEqual(page.codes, codes);
    }
  });

  it("packs keys as the server reads them, as many to a message as it takes", () => {
    assert.ok(golden.keys.length > 0);
    for (const { words, message } of golden.keys) assert.deepEqual(encodeKeys(words), [message]);
    const most = LARGEST_KEYS_MESSAGE / 2;
    const messages = encodeKeys(new Array(most + 1).fill(13));
    assert.deepEqual(messages.map((m) => m.length), [LARGEST_KEYS_MESSAGE, 2]);
    assert.deepEqual(encodeKeys([]), []);
  });
});
