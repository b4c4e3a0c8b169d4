// The web front ends the benchmarks compare, each serving build/handbook on the same
// handbook from a free loopback port: the handbook's own server, ttyd, wetty and
// shellinabox. For each: how it is started and stopped, a raw client that opens a session
// the way its page does (for many sessions at once), and how its page in Chromium is
// read and typed into.
//
// A raw session is { ready, output, send(key), waitOutput(limit), close() }: `ready`
// resolves once the title page has come, `output` counts what came after it. A peer's
// `screenText` is the source of a function that gives its page's screen as text.

import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, symlinkSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import path from "node:path";
import { descendantPids } from "../../../tests/web/js/harness.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const webTests = createRequire(path.join(here, "../../../tests/web/js/package.json"));
const WebSocket = webTests("ws");

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves with `promise`, or rejects after `ms` saying what did not happen.
export function within(ms, promise, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: nothing after ${ms} ms`)), ms);
    }),
  ]);
}

// A loopback port nobody listens on now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function listening(port, child, log, ms = 15000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`it exited (${child.exitCode ?? child.signalCode}): ${log().slice(-300)}`);
    }
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => {
        socket.destroy();
        resolve(true);
      });
      socket.on("error", () => resolve(false));
    });
    if (open) return;
    await sleep(50);
  }
  throw new Error(`nothing listens on port ${port} after ${ms} ms: ${log().slice(-300)}`);
}

export const descendants = descendantPids;

export function pssKb(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
  } catch {
    return 0; // gone meanwhile
  }
}

// The Pss of a server and everything below it.
export function treePssKb(pid) {
  return [pid, ...descendants(pid)].reduce((sum, p) => sum + pssKb(p), 0);
}

// Starts `command` in `dir` and waits until it listens on `port`.
// Every peer's sessions run in this locale, so that each gets the same (UTF-8) form.
const locale = "C.UTF-8";

async function startProcess(command, args, { dir, port, env = {} }) {
  const child = spawn(command, args, {
    cwd: dir,
    env: { ...process.env, LC_ALL: locale, ...env },
    stdio: ["ignore", "pipe", "pipe"],
    detached: false,
  });
  let log = "";
  child.stdout.on("data", (chunk) => (log += chunk));
  child.stderr.on("data", (chunk) => (log += chunk));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  child.on("error", (failure) => (log += String(failure)));
  await listening(port, child, () => log);
  return {
    pid: child.pid,
    port,
    url: `http://127.0.0.1:${port}/`,
    log: () => log,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const gone = await Promise.race([exited.then(() => true), sleep(5000).then(() => false)]);
        if (!gone) {
          child.kill("SIGKILL");
          await exited;
        }
      }
    },
  };
}

const TITLE = "PRESS ANY KEY";

// A raw session whose `feed` is given every message; text for the title page check.
function rawSession(send, close) {
  let title = false;
  let text = "";
  let readyResolve;
  const waiters = [];
  const session = {
    output: 0,
    messages: [],
    ready: new Promise((resolve) => (readyResolve = resolve)),
    send,
    close,
    // Resolves on the next output, or rejects after `ms`.
    waitOutput(ms = 5000) {
      return within(ms, new Promise((resolve) => waiters.push(resolve)), "no output");
    },
    feed(bytes, asText) {
      if (!title) {
        text += asText ?? "";
        if (text.includes(TITLE)) {
          title = true;
          readyResolve();
        }
        return;
      }
      session.output += bytes;
      session.messages.push(bytes);
      while (waiters.length) waiters.shift()();
    },
  };
  return session;
}

// The text of an xterm.js terminal that the page keeps in window[global], as the source of
// a function to run in the page.
const xtermText = (global) => `() => {
  const buffer = window.${global}?.buffer?.active;
  if (!buffer) return "";
  const rows = [];
  for (let y = 0; y < buffer.length; ++y) rows.push(buffer.getLine(y)?.translateToString() ?? "");
  return rows.join("\\n");
}`;

// Keys go to xterm.js through the text area it keeps for them.
const focusXterm = (page) => page.focus(".xterm-helper-textarea");

// Key words as the terminal peers take them: bytes.
const keyBytes = { " ": " ", "\r": "\r", "\b": "\x7f" };
const asBytes = (key) => keyBytes[key] ?? key;

// ---------------------------------------------------------------------------------------
// The peers

export function makePeers({ app, handbook, peersDir }) {
  const ttyd = path.join(peersDir, "ttyd", "ttyd");
  const wetty = path.join(peersDir, "web", "node_modules", "wetty", "build", "main.js");
  const shellinabox = (() => {
    try {
      return execFileSync("sh", ["-c", "command -v shellinaboxd"]).toString().trim();
    } catch {
      return "";
    }
  })();
  const version = (command, args, pattern) => {
    try {
      const out = execFileSync(command, args, { stdio: ["ignore", "pipe", "pipe"] }).toString();
      return (pattern.exec(out) || [])[1] || "";
    } catch (failure) {
      return (pattern.exec(String(failure.stdout || "") + String(failure.stderr || "")) || [])[1] || "";
    }
  };

  // Every peer runs the same program on the same handbook, from a directory of its own with
  // names free of spaces (wetty's command line is split at spaces).
  const place = (dir) => {
    const program = path.join(dir, "handbook");
    if (!existsSync(program)) symlinkSync(app, program);
    return { program, file: handbook };
  };

  const ours = {
    name: "handbook",
    label: "handbook",
    missing: () => null,
    async start({ dir, sessions = 100 }) {
      const port = await freePort();
      return startProcess(app, ["--listen", `127.0.0.1:${port}`, "--file", handbook,
        "--max-sessions", String(sessions)], { dir, port });
    },
    // The page's own sessions: key words, two bytes each, little-endian. `from`, a loopback
    // address to connect from: many users are many addresses.
    open(port, from) {
      const socket = new WebSocket(`ws://127.0.0.1:${port}/session`,
        from ? { localAddress: from } : {});
      socket.binaryType = "nodebuffer";
      const words = { " ": 32, "\r": 13, "\b": 8 };
      const session = rawSession(
        (key) => {
          const word = words[key] ?? key.charCodeAt(0);
          socket.send(Buffer.from([word & 0xff, word >> 8]));
        },
        () => socket.terminate());
      // The first frame is the title page; its text is in the frame, not needed here.
      let first = true;
      socket.on("message", (data) => {
        if (first) {
          first = false;
          session.feed(0, TITLE);
        } else {
          session.feed(data.length);
        }
      });
      socket.on("error", (failure) => (session.failure = failure));
      return session;
    },
    screenText: String(() => [...document.getElementById("screen").children]
      .map((row) => row.textContent).join("\n")),
    async focus() {},
  };

  const ttydPeer = {
    name: "ttyd",
    label: `ttyd ${version(ttyd, ["--version"], /version (\S+?)(-|\s)/) || "1.7.7"}`,
    missing: () => (existsSync(ttyd) ? null : `ttyd is not built (bench/peers/web/setup)`),
    async start({ dir }) {
      const port = await freePort();
      const { program, file } = place(dir);
      return startProcess(ttyd, ["-i", "127.0.0.1", "-p", String(port), "-W", "-w", dir,
        program, "--file", file], { dir, port });
    },
    // As its page does: the "tty" protocol, a JSON hello with the window's size, then
    // output messages "0" + bytes; input is "0" + bytes. Offered permessage-deflate, as a
    // browser offers it.
    open(port) {
      const socket = new WebSocket(`ws://127.0.0.1:${port}/ws`, ["tty"]);
      socket.binaryType = "nodebuffer";
      const session = rawSession((key) => socket.send(Buffer.from("0" + asBytes(key))),
        () => socket.terminate());
      socket.on("open", () => socket.send(JSON.stringify({ AuthToken: "", columns: 80, rows: 25 })));
      socket.on("message", (data) => {
        if (data[0] !== 0x30) return; // title and preferences
        session.feed(data.length, data.toString("utf8", 1));
      });
      socket.on("error", (failure) => (session.failure = failure));
      return session;
    },
    screenText: xtermText("term"),
    focus: focusXterm,
  };

  const wettyPeer = {
    name: "wetty",
    label: `wetty ${(() => {
      try {
        return JSON.parse(readFileSync(path.join(path.dirname(wetty), "..", "package.json"))).version;
      } catch {
        return "3.2.0";
      }
    })()}`,
    missing: () => {
      if (!existsSync(wetty)) return "wetty is not installed (bench/peers/web/setup)";
      // Without ssh it runs a command itself only as root.
      if (process.getuid?.() !== 0) return "wetty runs a command without ssh only as root";
      return null;
    },
    async start({ dir }) {
      const port = await freePort();
      const { program, file } = place(dir);
      return startProcess(process.execPath, [wetty, "--host", "127.0.0.1", "--port",
        String(port), "--command", `${program} --file ${file}`], { dir, port });
    },
    // socket.io, as its page: output comes as "data" events, keys go as "input".
    open(port) {
      const { io } = createRequire(wetty)("socket.io-client");
      const socket = io(`http://127.0.0.1:${port}`, { path: "/socket.io", reconnection: false,
        forceNew: true });
      const session = rawSession((key) => socket.emit("input", asBytes(key)),
        () => socket.disconnect());
      socket.on("connect", () => socket.emit("resize", { cols: 80, rows: 25 }));
      socket.on("data", (data) => {
        session.feed(Buffer.byteLength(data), data);
        socket.emit("commit", Buffer.byteLength(data));
      });
      socket.on("connect_error", (failure) => (session.failure = failure));
      return session;
    },
    screenText: xtermText("wetty_term"),
    focus: focusXterm,
  };

  const shellinaboxPeer = {
    name: "shellinabox",
    label: `shellinabox ${version("dpkg-query", ["-W", "-f=${Version}", "shellinabox"],
      /^(\d+(\.\d+)*)/)}`.trim(),
    missing: () => (shellinabox ? null : "shellinaboxd is not installed (ensure-deps --bench)"),
    async start({ dir }) {
      const port = await freePort();
      const { program, file } = place(dir);
      const user = process.getuid?.() === 0 ? ["-u", "root", "-g", "root"] : [];
      const who = process.getuid?.() === 0 ? "root:root" : "AUTH";
      // Its sessions get an environment of its making: the locale is given as the others'.
      return startProcess(shellinabox, ["-t", "--localhost-only", "-p", String(port), "-q",
        "--disable-utmp-logging", "--no-beep", ...user, "-s",
        `/:${who}:${dir}:/usr/bin/env LC_ALL=${locale} ${program} --file ${file}`], { dir, port });
    },
    // As its page: a POST that waits for output (the first one makes the session), and a
    // POST of the keys, hex-coded.
    open(port) {
      const url = `http://127.0.0.1:${port}/`;
      let id = null;
      let open = true;
      const size = "width=80&height=25";
      const post = (body) => fetch(url, { method: "POST", body,
        headers: { "Content-Type": "application/x-www-form-urlencoded; charset=utf-8" } });
      const session = rawSession((key) => {
        const hex = [...Buffer.from(asBytes(key))].map((b) => b.toString(16).padStart(2, "0"))
          .join("").toUpperCase();
        post(`${size}&session=${encodeURIComponent(id)}&keys=${hex}`).then((r) => r.text())
          .catch(() => {});
      }, () => {
        open = false;
      });
      (async () => {
        let body = `${size}&rooturl=${encodeURIComponent(url)}`;
        while (open) {
          let reply;
          try {
            reply = JSON.parse(await (await post(body)).text());
          } catch (failure) {
            if (open) session.failure = failure;
            return;
          }
          if (!reply.session) return; // the session has ended
          id = reply.session;
          if (reply.data) session.feed(Buffer.byteLength(reply.data), reply.data);
          body = `${size}&session=${encodeURIComponent(id)}`;
        }
      })();
      return session;
    },
    screenText: String(() => document.getElementById("console")?.innerText ?? ""),
    async focus(page) {
      await page.click("body");
    },
    // Its key requests are answered at once, apart from the output, which goes out as the
    // answer to the request that waits for it: a key is a read holding "keys=", its frame
    // the next answer of JSON (the key's own answer is HTML).
    isKeyRead: (text) => text.includes("keys="),
    isFrameWrite: (text) => text.includes("application/json"),
  };

  return [ours, ttydPeer, wettyPeer, shellinaboxPeer];
}
