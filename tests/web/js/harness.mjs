// Shared helpers of the web tests: the server as a real process on loopback, a headless
// Chromium, and the screen read back out of the page's DOM.

import { spawn, execFileSync } from "node:child_process";
import { accessSync, constants, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import WebSocket from "ws";

// The build's files, as ctest passes them; the benchmarks pass their own.
export const handbookApp = process.env.HANDBOOK_APP;
export const hbfileApp = process.env.HBFILE_APP;
export const sampleHandbook = process.env.SAMPLE_HANDBOOK;
const pageCodec = process.env.PAGE_MODULES
  ? await import(pathToFileURL(path.join(process.env.PAGE_MODULES, "frame_codec.js")).href)
  : null;

// The messages a raw session's socket brings from now on, as the page reads them: frames
// (compressed ones inflated in turn, by the page's own codec) and echoes, as Buffers.
export function framesOf(socket) {
  const frames = [];
  const unpack = pageCodec.createInflater();
  let taken = Promise.resolve();
  socket.on("message", (data) => {
    const message = new Uint8Array(data);
    taken = taken.then(async () => {
      const frame = await unpack(message);
      if (frame) frames.push(Buffer.from(frame));
    });
  });
  return frames;
}

// A private directory, removed by the returned function.
export function makeTempDir() {
  const dir = mkdtempSync(path.join(tmpdir(), "hb-web-"));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// The shipped nginx site, as it is but for its upstream's machines (`server ...;` lines),
// its two listeners and a certificate for `host` made here, under a configuration of its
// own in `dir`: the arguments that run nginx on it, in the foreground.
const documentedSite = path.resolve(path.dirname(fileURLToPath(import.meta.url)),
  "../../../docs/nginx-handbook.conf");
export function documentedNginx(dir, { host, machines, http, https, workerConnections }) {
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
    "-subj", `/CN=${host}`, "-addext", `subjectAltName=IP:${host}`,
    "-keyout", path.join(dir, "key.pem"), "-out", path.join(dir, "cert.pem")],
  { stdio: "ignore" });
  const site = readFileSync(documentedSite, "utf8")
    .replace(/^ *server [\d.]+:8080 .*;\n/gm, "")
    .replace("least_conn;", `least_conn; ${machines.join(" ")}`)
    .replace("listen 80;", `listen ${http};`)
    .replace("listen 443 ssl;", `listen ${https} ssl;`)
    .replace("/etc/ssl/certs/handbook.example.org.pem", path.join(dir, "cert.pem"))
    .replace("/etc/ssl/private/handbook.example.org.key", path.join(dir, "key.pem"));
  writeFileSync(path.join(dir, "handbook.conf"), site);
  const temps = ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"]
    .map((kind) => `${kind}_temp_path ${path.join(dir, kind)};`).join(" ");
  writeFileSync(path.join(dir, "nginx.conf"), `
    daemon off; master_process off; worker_processes 1;
    pid ${path.join(dir, "nginx.pid")};
    error_log ${path.join(dir, "error.log")};
    events { worker_connections ${workerConnections}; }
    http { access_log off; ${temps} include ${path.join(dir, "handbook.conf")}; }`);
  return ["-p", dir, "-e", path.join(dir, "error.log"), "-c", path.join(dir, "nginx.conf")];
}

// A handbook prepared by hbfile from source lines written here. These are small fixtures
// that show one thing, not whole handbooks, so check's findings don't stop the build.
export function buildHandbook(dir, sourceLines) {
  if (!hbfileApp) throw new Error("HBFILE_APP must name the build's hbfile");
  const source = path.join(dir, "handbook.txt");
  const target = path.join(dir, "HBFILE.RND");
  writeFileSync(source, sourceLines.join("\n") + "\n");
  execFileSync(hbfileApp, ["build", "--no-check", source, "-o", target]);
  return target;
}

// Every live process's parent, from /proc.
function parents() {
  const found = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // gone meanwhile
    }
    const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (fields[0] !== "Z") found.set(Number(entry), Number(fields[1]));
  }
  return found;
}

// The pids of a process's children, from /proc; with `name`, only those of that name (the
// process's comm).
export function childPids(pid, name) {
  const named = (child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, "utf8").trim() === name;
    } catch {
      return false; // gone meanwhile
    }
  };
  return [...parents()].filter(([child, parent]) => parent === pid && (!name || named(child)))
    .map(([child]) => child);
}

// The pids of every process below a process, from one look at /proc.
export function descendantPids(pid) {
  const children = new Map();
  for (const [child, parent] of parents()) {
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(child);
  }
  const below = (p) => (children.get(p) || []).flatMap((child) => [child, ...below(child)]);
  return below(pid);
}

// `handbook --listen ADDRESS:PORT` (127.0.0.1:0 unless told), up once it has printed its
// start-up line, and its metrics line too when `args` ask for --metrics. `prefix` is a
// command that execs the server in the end (prlimit, setpriv, ip netns exec), so its pid is
// the server's.
export async function startServer({
  app = handbookApp, handbook = sampleHandbook, args = [], address = "127.0.0.1", port = 0,
  prefix = [],
} = {}) {
  if (!app || !handbook) throw new Error("HANDBOOK_APP and SAMPLE_HANDBOOK must name the build's files");
  const command = [...prefix, app, "--listen", `${address}:${port}`, "--file", handbook, ...args];
  const child = spawn(command[0], command.slice(1), { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => resolve({ code, signal })));
  const lineCount = args.some((arg) => arg.startsWith("--metrics")) ? 2 : 1;
  const lines = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const complete = out.split("\n").slice(0, -1);
      if (complete.length >= lineCount) resolve(complete);
    });
    exited.then(({ code }) => reject(new Error(`the server exited (${code}): ${stderr}`)));
  });
  const match = /^Serving the handbook at (http:\/\/([^/]+):(\d+)\/)$/.exec(lines[0]);
  if (!match) throw new Error(`unexpected start-up line: ${lines[0]}`);
  const metrics = lineCount > 1 ? /^Metrics at (http:\/\/\S+\/metrics)$/.exec(lines[1]) : null;
  if (lineCount > 1 && !metrics) throw new Error(`unexpected metrics line: ${lines[1]}`);
  return {
    url: match[1],
    host: match[2],
    port: Number(match[3]),
    metricsUrl: metrics?.[1],
    pid: child.pid,
    exited,
    stderr: () => stderr,
    // The log's lines, each as its fields: event=start session=... -> { event: "start", ... }.
    events: () => stderr.split("\n").filter((line) => line.startsWith("event=")).map(logfmt),
    // The server's children are its sessions, and the session spawner with the process it
    // keeps waiting for the next one (named handbook-spawn).
    sessions: () => childPids(child.pid, "handbook"),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return exited;
    },
  };
}

// A logfmt line's fields, quoted values unescaped.
export function logfmt(line) {
  const fields = {};
  const pattern = /(\w+)=("(?:[^"\\]|\\.)*"|\S*)/g;
  for (const [, key, value] of line.matchAll(pattern)) {
    fields[key] = value.startsWith('"') ? JSON.parse(value) : value;
  }
  return fields;
}

// A session as the page opens it, from a raw WebSocket client: resolves once the title page
// has come. `key(word)` sends a PC key word and resolves with the frame that answers it.
// `insecure` takes a certificate made for the test.
export function openSession(url, { headers = {}, origin, insecure = false } = {}) {
  const socket = new WebSocket(url.replace(/^http/, "ws") + "session",
    { headers, origin, rejectUnauthorized: !insecure });
  socket.binaryType = "nodebuffer";
  const closed = new Promise((resolve) =>
    socket.on("close", (code, reason) => resolve({ code, reason: reason.toString() })));
  return new Promise((resolve, reject) => {
    socket.once("message", () => resolve({
      socket,
      closed,
      key(word) {
        const frame = new Promise((answered) => socket.once("message", answered));
        socket.send(Buffer.from([word & 0xff, word >> 8]));
        return frame;
      },
    }));
    socket.on("unexpected-response", (request, response) =>
      reject(new Error(`the upgrade was answered ${response.statusCode}`)));
    socket.on("error", reject);
  });
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      try {
        const candidate = path.join(dir, name);
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error("no chromium on PATH; set CHROMIUM");
}

// A headless Chromium that stays off the network: no background fetches, no updates.
export function launchChromium() {
  return chromium.launch({
    executablePath: findChromium(),
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// A page of the handbook, waited on until it shows its first frame.
export async function openHandbook(context, url) {
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  page.on("dialog", (dialog) => {
    page.dialogSeen = dialog.message();
    dialog.dismiss();
  });
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.state === "running");
  return page;
}

export function rows(page) {
  return page.evaluate(() =>
    [...document.getElementById("screen").children].map((row) => row.textContent));
}

// Waits until some row of the screen holds the text.
export async function waitForText(page, text) {
  await page.waitForFunction(
    (wanted) => [...document.getElementById("screen").children].some(
      (row) => row.textContent.includes(wanted)),
    text);
}

export async function waitForRow(page, row, text) {
  await page.waitForFunction(
    ([r, wanted]) => document.getElementById("screen").children[r - 1].textContent.includes(wanted),
    [row, text]);
}

export async function waitForState(page, state) {
  await page.waitForFunction((wanted) => document.body.dataset.state === wanted, state);
}

export function notice(page) {
  return page.locator("#notice").textContent();
}

// What the notice says once a session has ended.
export const ENDED = "The session has ended. Keys no longer reach it.";

// The ended notice's button starts a new session on the same page, without a reload: the
// title page again, with the page's own state (a mark left on its window) still there.
export async function startsAfresh(page) {
  await page.evaluate(() => (window.sameDocument = true));
  await page.click("#restart");
  await waitForState(page, "running");
  await page.waitForFunction(() => document.title === "Title page — Student handbook");
  if (!(await page.evaluate(() => window.sameDocument))) throw new Error("the page was loaded again");
}

// The colours of the cell at (row, column) as the contract reads them: the computed colour
// of the element that holds its glyph, and the background of that element or of its
// nearest ancestor that paints one; both as #RRGGBB.
export function cellColours(page, row, column) {
  return page.evaluate(([r, c]) => {
    const hex = (css) => "#" + css.match(/\d+/g).slice(0, 3)
      .map((n) => Number(n).toString(16).padStart(2, "0").toUpperCase()).join("");
    const rowElement = document.getElementById("screen").children[r - 1];
    const walker = document.createTreeWalker(rowElement, NodeFilter.SHOW_TEXT);
    let left = c - 1;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (left < node.data.length) {
        let holder = node.parentElement;
        const foreground = hex(getComputedStyle(holder).color);
        while (holder && getComputedStyle(holder).backgroundColor === "rgba(0, 0, 0, 0)") {
          holder = holder.parentElement;
        }
        return { foreground, background: hex(getComputedStyle(holder).backgroundColor) };
      }
      left -= node.data.length;
    }
    return null;
  }, [row, column]);
}

// Waits until `check` holds, looking again every 50 ms; fails after a generous while, so a
// slow machine only ever makes it slower.
export async function eventually(check, what) {
  for (let tries = 0; tries < 600; ++tries) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`never happened: ${what}`);
}

export function processExists(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
