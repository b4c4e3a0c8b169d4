// A reload on SIGHUP, as `systemctl reload` sends it: the program file and the handbook are
// replaced under a running server, whose sessions read on with what they had, while new
// pages get the new program and the new handbook; and nobody's connection is refused. A
// new program that cannot start leaves the server serving as before.

import assert from "node:assert/strict";
import {
  chmodSync, copyFileSync, mkdirSync, readFileSync, renameSync, statSync, unlinkSync,
  writeFileSync,
} from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import {
  buildHandbook, eventually, handbookApp, launchChromium, makeTempDir, notice, openHandbook,
  openSession, processExists, sampleHandbook, startServer, waitForState, waitForText,
} from "./harness.mjs";

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)),
  "../../../data/handbook.txt");
const OLD = "HOW A DEGREE IS BUILT";  // the second page of topic 3
const NEW = "HOW A DEGREE IS MADE!";

// A file replaced as a package manager replaces it: a new file renamed over the old, so
// that the path names a new inode and the old one lives on in whoever has it open.
function replace(file, write) {
  const next = file + ".next";
  write(next);
  renameSync(next, file);
}

// Page loads one after another until stopped, each on a connection of its own or all on
// one kept alive; resolves with how many were answered 200 and what happened to the others.
function keepLoading(url, { keepAlive = false } = {}) {
  let going = true;
  const results = { ok: 0, failed: [] };
  const agent = keepAlive ? new http.Agent({ keepAlive: true, maxSockets: 1 }) : false;
  const once = () => new Promise((resolve) => {
    http.get(url, { agent }, (response) => {
      response.resume();
      response.on("end", () => {
        if (response.statusCode === 200) ++results.ok;
        else results.failed.push(`status ${response.statusCode}`);
        resolve();
      });
    }).on("error", (error) => {
      results.failed.push(error.code ?? error.message);
      resolve();
    });
  });
  const loop = (async () => {
    while (going) await once();
  })();
  return async () => {
    going = false;
    await loop;
    if (agent) agent.destroy();
    return results;
  };
}

// The page and /healthz loaded over and over, on new connections and on connections kept
// alive: requests that arrive as the old program stops reading, on connections it carries
// over as well, are answered all the same. Resolves, once stopped, with every loader's
// results.
function loadAll(server) {
  const stops = [server.url, `${server.url}healthz`].flatMap((url) => [
    keepLoading(url),
    ...Array.from({ length: 8 }, () => keepLoading(url, { keepAlive: true })),
  ]);
  return () => Promise.all(stops.map((stop) => stop()));
}

function assertAllAnswered(loads) {
  for (const { ok, failed } of loads) {
    assert.deepEqual(failed, [], "no connection was refused or cut during the reload");
    assert.ok(ok > 0);
  }
}

const inodeOf = (file) => statSync(file).ino;

// Topic 3, read to its first page.
async function atTopic3(page) {
  await page.keyboard.press("Enter");
  await page.keyboard.type("3");
  await page.keyboard.press("Enter");
  await waitForText(page, "THE CLN/TCAS PROGRAM DESIGN");
}

describe("a reload on SIGHUP", () => {
  let chromium;
  let temp;
  before(async () => {
    chromium = await launchChromium();
    temp = makeTempDir();
  });
  const servers = [];
  after(async () => {
    for (const server of servers) await server.stop();
    await chromium?.close();
    temp?.remove();
  });

  // A program file and a handbook of the test's own, and a server started from them.
  async function serveCopies(name, args = []) {
    const program = path.join(temp.dir, `${name}-handbook`);
    const handbook = path.join(temp.dir, `${name}.rnd`);
    copyFileSync(handbookApp, program);
    copyFileSync(sampleHandbook, handbook);
    const server = await startServer({ app: program, handbook, args });
    servers.push(server);
    return { program, handbook, server };
  }
  it("serves new pages from the new program and handbook, and the old sessions run on", async () => {
    const { program, handbook, server } = await serveCopies("new", ["--max-sessions", "3"]);
    const context = await chromium.newContext();
    const old = [await openHandbook(context, server.url), await openHandbook(context, server.url)];
    for (const page of old) await atTopic3(page);
    const oldSessions = server.sessions();

    const stopLoading = loadAll(server);
    replace(program, (next) => copyFileSync(handbookApp, next));
    const changed = readFileSync(source, "utf8").replace(OLD, NEW).split("\n");
    const elsewhere = path.join(temp.dir, "new");
    mkdirSync(elsewhere);
    replace(handbook, (next) => renameSync(buildHandbook(elsewhere, changed), next));
    process.kill(server.pid, "SIGHUP");
    await eventually(() => inodeOf(`/proc/${server.pid}/exe`) === inodeOf(program),
      "the new program runs in the server's process");
    await eventually(() => server.events().filter((e) => e.event === "listening").length === 2,
      "the new program listens");
    assertAllAnswered(await stopLoading());

    // The old sessions read on in the old handbook; a new page reads the new one.
    for (const page of old) {
      await page.keyboard.press("Space");
      await waitForText(page, OLD);
    }
    const fresh = await openHandbook(context, server.url);
    await atTopic3(fresh);
    await fresh.keyboard.press("Space");
    await waitForText(fresh, NEW);
    // The old sessions still count against --max-sessions.
    await assert.rejects(openSession(server.url), /answered 503/);

    // And the new server ends and reaps them all.
    assert.deepEqual(await server.stop(), { code: 0, signal: null });
    for (const page of [...old, fresh]) {
      await waitForState(page, "ended");
      assert.match(await notice(page), /^The server is stopping\./);
    }
    for (const pid of oldSessions) assert.equal(processExists(pid), false, `session ${pid}`);
    const events = server.events();
    assert.deepEqual(events.filter((e) => !e.session && e.event !== "refused").map((e) => e.event),
      ["listening", "reloading", "listening", "stopping"]);
    assert.deepEqual(events.filter((e) => e.event === "end").map((e) => e.reason),
      ["stopped", "stopped", "stopped"]);
    await context.close();
  });

  it("answers every request through reload after reload", async () => {
    const { server } = await serveCopies("again");
    const stopLoading = loadAll(server);
    const listening = () => server.events().filter((e) => e.event === "listening").length;
    for (let reloads = 1; reloads <= 20; ++reloads) {
      process.kill(server.pid, "SIGHUP");
      await eventually(() => listening() === reloads + 1, `reload ${reloads} is done`);
    }
    assertAllAnswered(await stopLoading());
    assert.equal((await server.stop()).code, 0);
  });

  it("serves on as before when the new program cannot start", async () => {
    const { program, handbook, server } = await serveCopies("broken");
    const running = inodeOf(`/proc/${server.pid}/exe`);
    const script = (text) => (next) => {
      writeFileSync(next, text);
      chmodSync(next, 0o755);
    };
    const cases = [
      { what: "a file that is no program", make: () => replace(program, script("\x7fELF, cut short")),
        why: /cannot reload: cannot run .*: Exec format error; serving on as before/ },
      { what: "another program", make: () => replace(program, script("#!/bin/sh\nexit 0\n")),
        why: /cannot reload: .*: it did not say it can take over from this program/ },
      { what: "a program that fails", make: () => replace(program, script("#!/bin/sh\nexit 1\n")),
        why: /cannot reload: .*: its check ended with status 1/ },
      { what: "no program", make: () => unlinkSync(program),
        why: /cannot reload: cannot run .*: No such file or directory/ },
      { what: "no handbook",
        make: () => {
          copyFileSync(handbookApp, program);
          renameSync(handbook, handbook + ".away");
        },
        why: /cannot reload: .*: its check ended with status 1/ },
    ];
    for (const c of cases) {
      c.make();
      const errors = server.events().filter((e) => e.event === "error").length;
      process.kill(server.pid, "SIGHUP");
      await eventually(() => server.events().filter((e) => e.event === "error").length > errors,
        `the reload is given up: ${c.what}`);
      assert.match(server.events().filter((e) => e.event === "error").at(-1).message, c.why, c.what);
      assert.equal(inodeOf(`/proc/${server.pid}/exe`), running, c.what);
    }
    renameSync(handbook + ".away", handbook);
    const session = await openSession(server.url);
    session.socket.close();
    assert.equal((await server.stop()).code, 0);
  });
});
