// The handbook the server is given: one named with --file must be there, and a session
// never makes one, so a typo or a deleted file can't serve an empty handbook.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, unlinkSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  handbookApp, launchChromium, makeTempDir, openHandbook, rows, sampleHandbook, startServer,
  waitForState,
} from "./harness.mjs";

describe("the server's handbook file", () => {
  let chromium;
  let temp;
  before(async () => {
    chromium = await launchChromium();
    temp = makeTempDir();
  });
  after(async () => {
    await chromium?.close();
    temp?.remove();
  });

  it("refuses to start on a named handbook that is not there, and creates none", () => {
    const typo = path.join(temp.dir, "typo.rnd");
    const run = spawnSync(handbookApp, ["--listen", "127.0.0.1:0", "--file", typo],
      { encoding: "utf8", timeout: 20000 });
    assert.equal(run.status, 1);
    assert.equal(run.stdout, "");
    assert.equal(run.stderr, `handbook: ${typo}: no such file\n`);
    assert.ok(!existsSync(typo));
  });

  it("ends a session that finds the handbook gone with the failed open's error", async () => {
    const handbook = path.join(temp.dir, "HBFILE.RND");
    copyFileSync(sampleHandbook, handbook);
    const server = await startServer({ handbook });
    const before = await openHandbook(chromium, server.url);
    assert.ok((await rows(before)).some((row) => row.includes("CORVANE LEARNING NETWORK")));
    unlinkSync(handbook);
    const page = await chromium.newPage();
    page.setDefaultTimeout(15000);
    await page.goto(server.url);
    await waitForState(page, "ended");
    assert.ok((await rows(page)).some((row) => row.startsWith("Error 53  at pgm-ctr: 11 ")),
      (await rows(page)).join("\n"));
    assert.ok(!existsSync(handbook));
    await page.close();
    await before.close();
    assert.equal((await server.stop()).code, 0);
  });
});
