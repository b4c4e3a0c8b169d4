// Several machines, for real: three servers, each in a network namespace of its own (a host
// of its own), behind nginx in another, running the documented site; the students in yet
// another. Sessions spread over the three; one machine's server stops, and only its
// students' pages end while new pages go to the two left; it starts again, and new pages
// reach it again.
//
// The namespaces are made here, as root, with names of this run's own, and always deleted.
// This file runs twice: first in the machine's namespace, where it makes them and then runs
// itself again inside the students' (HOSTS_TEST names them), where the test proper runs.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import https from "node:https";
import net from "node:net";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import {
  documentedNginx, ENDED, eventually, launchChromium, makeTempDir, notice, openHandbook,
  openSession, rows, startServer, waitForState, waitForText,
} from "./harness.mjs";

const here = fileURLToPath(import.meta.url);

// The network: the students at 10.0.0.1, nginx at 10.0.0.2 and at 10.0.N.1 towards host N,
// which is at 10.0.N.2. Every address lives inside these namespaces only.
const PROXY = "10.0.0.2";
const HOSTS = [1, 2, 3];
const hostAddress = (n) => `10.0.${n}.2`;
const proxyTowards = (n) => `10.0.${n}.1`;

const ip = (...args) => execFileSync("ip", args, { stdio: ["ignore", "ignore", "pipe"] });

function makeNetwork() {
  const run = `hb-${process.pid}-${randomBytes(3).toString("hex")}`;
  const names = { students: `${run}-students`, proxy: `${run}-proxy`,
    hosts: HOSTS.map((n) => `${run}-host${n}`) };
  const all = [names.students, names.proxy, ...names.hosts];
  const made = [];
  try {
    for (const ns of all) {
      ip("netns", "add", ns);
      made.push(ns);
      ip("-n", ns, "link", "set", "lo", "up");
    }
    // Each link is made inside the namespaces, never in the machine's own.
    const link = (inner, innerName, innerAddress, outer, outerAddress) => {
      ip("-n", names.proxy, "link", "add", innerName, "type", "veth", "peer", "name", "eth0",
        "netns", outer);
      ip("-n", names.proxy, "addr", "add", `${innerAddress}/24`, "dev", innerName);
      ip("-n", names.proxy, "link", "set", innerName, "up");
      ip("-n", outer, "addr", "add", `${outerAddress}/24`, "dev", "eth0");
      ip("-n", outer, "link", "set", "eth0", "up");
    };
    link(names.proxy, "students", PROXY, names.students, "10.0.0.1");
    HOSTS.forEach((n, i) => link(names.proxy, `host${n}`, proxyTowards(n), names.hosts[i],
      hostAddress(n)));
    return { names, remove: () => removeNetwork(made) };
  } catch (failure) {
    removeNetwork(made);
    throw failure;
  }
}

function removeNetwork(namespaces) {
  for (const ns of namespaces) {
    try {
      // Whatever a failed run left running there goes with it.
      for (const pid of execFileSync("ip", ["netns", "pids", ns]).toString().split(/\s+/)) {
        if (pid) process.kill(Number(pid), "SIGKILL");
      }
    } catch {
      // gone already
    }
    try {
      ip("netns", "del", ns);
    } catch {
      // gone already
    }
  }
}

if (!process.env.HOSTS_TEST) {
  describe("several machines", () => {
    it("runs three hosts behind nginx, each in a network namespace of its own", async (t) => {
      if (process.getuid?.() !== 0) return t.skip("network namespaces need root");
      let network;
      try {
        network = makeNetwork();
      } catch (failure) {
        return t.skip(`no network namespaces here: ${String(failure.stderr ?? failure.message).trim()}`);
      }
      try {
        // A test run of its own there, not one nested in this one's.
        const env = { ...process.env, HOSTS_TEST: JSON.stringify(network.names) };
        delete env.NODE_TEST_CONTEXT;
        const inner = spawn("ip", ["netns", "exec", network.names.students, process.execPath,
          "--test", here], { env, stdio: ["ignore", "pipe", "pipe"] });
        let output = "";
        inner.stdout.on("data", (chunk) => (output += chunk));
        inner.stderr.on("data", (chunk) => (output += chunk));
        const code = await new Promise((resolve) => inner.on("exit", resolve));
        assert.equal(code, 0, output);
        assert.match(output, /^# pass 1$/m, output);
      } finally {
        network.remove();
      }
    });
  });
} else {
  const names = JSON.parse(process.env.HOSTS_TEST);
  const url = `https://${PROXY}/`;

  const startHost = (i) => startServer({
    prefix: ["ip", "netns", "exec", names.hosts[i]],
    address: hostAddress(HOSTS[i]),
    port: 8080,
    args: ["--trusted-proxy", proxyTowards(HOSTS[i]), "--max-sessions", "400"],
  });

  function listens(port, host) {
    return new Promise((resolve) => {
      const socket = net.connect(port, host);
      socket.on("connect", () => {
        socket.destroy();
        resolve(true);
      });
      socket.on("error", () => resolve(false));
    });
  }

  function loadPage() {
    return new Promise((resolve, reject) => {
      https.get(url, { rejectUnauthorized: false, agent: false }, (response) => {
        response.resume();
        response.on("end", () => resolve(response.statusCode));
      }).on("error", reject);
    });
  }

  describe("three hosts behind nginx", () => {
    let temp;
    let hosts;
    let nginx;
    let nginxExited;
    let chromium;

    before(async () => {
      temp = makeTempDir();
      hosts = await Promise.all(HOSTS.map((n, i) => startHost(i)));
      // The shipped site, with a shorter fail_timeout so that the test need not wait ten
      // seconds for a host to be tried again.
      const machines = HOSTS.map((n) => `server ${hostAddress(n)}:8080 max_fails=1 fail_timeout=1s;`);
      nginx = spawn("ip", ["netns", "exec", names.proxy, "nginx", ...documentedNginx(temp.dir, {
        host: PROXY, machines, http: `${PROXY}:80`, https: `${PROXY}:443`,
        workerConnections: 4096,
      })], { stdio: "ignore" });
      nginxExited = new Promise((resolve) => nginx.on("exit", resolve));
      await eventually(() => listens(443, PROXY), "nginx listens");
      chromium = await launchChromium();
    });

    after(async () => {
      await chromium?.close();
      if (nginx && nginx.exitCode === null) {
        nginx.kill("SIGTERM");
        await nginxExited;
      }
      for (const host of hosts ?? []) await host.stop();
      temp?.remove();
    });

    it("spreads sessions over the three, carries on without one, and takes it back", async () => {
      const counts = () => hosts.map((host) => host.sessions().length);
      const total = () => counts().reduce((a, b) => a + b, 0);
      // Students' pages, until one is on the first host and another elsewhere.
      const context = await chromium.newContext({ ignoreHTTPSErrors: true });
      const pages = [];
      while (pages.length < 12 && !(pages.some((p) => p.host === 0) && pages.some((p) => p.host > 0))) {
        const before = counts();
        const page = await openHandbook(context, url);
        let host = -1;
        await eventually(() => (host = counts().findIndex((n, i) => n > before[i])) >= 0,
          "the page's session starts");
        pages.push({ page, host });
      }
      assert.ok(pages.some((p) => p.host === 0) && pages.some((p) => p.host > 0),
        `${pages.length} pages on hosts ${pages.map((p) => p.host)}`);

      // 300 at once: spread over the three, none refused by a host's cap on one address,
      // each host seeing the students' address, not the proxy's.
      const raw = await Promise.all(Array.from({ length: 300 }, () => openSession(url, { insecure: true })));
      await eventually(() => total() === 300 + pages.length, "every session runs");
      for (const [i, count] of counts().entries()) assert.ok(count >= 50, `host ${i + 1}: ${count}`);
      for (const host of hosts) {
        const clients = new Set(host.events().filter((e) => e.event === "start").map((e) => e.client));
        assert.deepEqual([...clients], ["10.0.0.1"]);
      }

      // The first host's server stops: its students' pages end, and no one else's.
      const stopping = hosts[0];
      const onFirst = stopping.sessions().length;
      raw.forEach((session) => session.closed.then(() => (session.ended = true)));
      assert.equal((await stopping.stop()).code, 0);
      for (const { page } of pages.filter((p) => p.host === 0)) {
        await waitForState(page, "ended");
        assert.equal(await notice(page), "The server is stopping. " + ENDED);
      }
      const rawOnFirst = onFirst - pages.filter((p) => p.host === 0).length;
      await eventually(() => raw.filter((s) => s.ended).length === rawOnFirst, "its raw sessions end");
      const left = raw.filter((s) => !s.ended);
      await Promise.all(left.map((session) => session.key(13)));
      for (const { page } of pages.filter((p) => p.host > 0)) {
        await page.keyboard.press("Enter");
        await waitForText(page, "PRESS <RETURN> ALONE TO QUIT. SELECT?");
        assert.equal(await page.locator("body").getAttribute("data-state"), "running");
      }

      // New pages go to the two left, and every one is served.
      const beforeMore = counts();
      const more = [];
      for (let i = 0; i < 20; ++i) {
        assert.equal(await loadPage(), 200);
        more.push(await openSession(url, { insecure: true }));
      }
      await eventually(() => total() === beforeMore[1] + beforeMore[2] + 20, "the new sessions run");
      const fresh = await openHandbook(context, url);
      assert.ok((await rows(fresh)).some((row) => row.includes("CORVANE LEARNING NETWORK")));

      // Started again, it takes new pages again, once nginx tries it.
      hosts[0] = await startHost(0);
      await eventually(async () => {
        more.push(await openSession(url, { insecure: true }));
        return hosts[0].sessions().length > 0;
      }, "a new page reaches the host again");

      for (const session of [...left, ...more]) session.socket.close();
      await context.close();
      await eventually(() => total() === 0, "every session ends with its page");
      for (const host of hosts) assert.equal((await host.stop()).code, 0);
    });
  });
}
