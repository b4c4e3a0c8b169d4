// Replays a terminal output stream into xterm.js (headless) and prints its cells where the
// script asks. Usage: node cells.js STREAM SCRIPT
//   SCRIPT lines: "size COLS ROWS" (the start), "feed END" (the stream up to byte END),
//   "resize COLS ROWS", "dump".
// A dump is a line "screen COLS ROWS", then one line per row of "CODE,FG,BG,FLAGS" cells
// separated by blanks: CODE the code point shown (32 for an empty cell), FG and BG the
// palette index or -1 for the terminal's default, FLAGS 1 bold + 2 blink.
'use strict';
const fs = require('fs');
const { Terminal } = require('@xterm/headless');

const stream = fs.readFileSync(process.argv[2]);
const script = fs.readFileSync(process.argv[3], 'utf8').split('\n').filter((line) => line);

function colour(palette, isDefault, value) {
  return isDefault ? -1 : palette ? value : -2;  // -2: an RGB colour, which is never sent
}

function dump(term) {
  const buffer = term.buffer.active;
  const out = [`screen ${term.cols} ${term.rows}`];
  const cell = buffer.getNullCell();
  for (let y = 0; y < term.rows; ++y) {
    const line = buffer.getLine(buffer.baseY + y);
    const cells = [];
    for (let x = 0; x < term.cols; ++x) {
      line.getCell(x, cell);
      const chars = cell.getChars();
      const code = chars.length > 0 ? chars.codePointAt(0) : 32;
      const fg = colour(cell.isFgPalette(), cell.isFgDefault(), cell.getFgColor());
      const bg = colour(cell.isBgPalette(), cell.isBgDefault(), cell.getBgColor());
      const flags = (cell.isBold() ? 1 : 0) | (cell.isBlink() ? 2 : 0);
      cells.push(`${code},${fg},${bg},${flags}`);
    }
    out.push(cells.join(' '));
  }
  return out.join('\n') + '\n';
}

async function main() {
  const [, cols, rows] = script[0].split(' ');
  const term = new Terminal({ cols: Number(cols), rows: Number(rows), allowProposedApi: true });
  let fed = 0;
  for (const line of script.slice(1)) {
    const [command, a, b] = line.split(' ');
    if (command === 'feed') {
      const end = Number(a);
      await new Promise((done) => term.write(stream.subarray(fed, end), done));
      fed = end;
    } else if (command === 'resize') {
      term.resize(Number(a), Number(b));
    } else if (command === 'dump') {
      process.stdout.write(dump(term));
    }
  }
}

// xterm.js fails inside its own timers on a sequence it cannot take; say so in one line.
function fail(failure) {
  process.stderr.write(`xterm.js threw: ${failure && failure.message ? failure.message : failure}\n`);
  process.exit(1);
}
process.on('uncaughtException', fail);
main().catch(fail);
