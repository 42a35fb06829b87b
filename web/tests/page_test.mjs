// The page in a real browser: Debian's Chromium, headless, driven through
// playwright-core (which downloads no browser). Each picture the page shows
// is checked against what the Linux build does with the same file.
//   HINOKI_PAGE    folder of the built page (index.html, hinoki.js)
//   HINOKI_BINARY  the Linux build's hinoki
//   HINOKI_SAMPLES the bundled pictures
//   HINOKI_CHROMIUM the browser (default /usr/bin/chromium)
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const pageDir = process.env.HINOKI_PAGE;
const binary = process.env.HINOKI_BINARY;
const samples = process.env.HINOKI_SAMPLES;
assert.ok(pageDir && binary && samples, "HINOKI_PAGE, HINOKI_BINARY and HINOKI_SAMPLES must be set");

// Bounds on waiting for the page: a page that never gets there fails.
const STATE_LIMIT_MS = 30000;

let context, profile, server, serverUrl;

before(async () => {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "hinoki-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.HINOKI_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: process.getuid() !== 0, // no sandbox for root only
    acceptDownloads: true,
    viewport: { width: 1280, height: 900 },
    deviceScaleFactor: 1,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  // A tiny static server on the loopback, for the page as a web server serves it.
  server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, "http://x").pathname) || "index.html";
    const file = path.join(pageDir, name);
    if (!fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    const type = name.endsWith(".html") ? "text/html" : "text/javascript";
    response.writeHead(200, { "Content-Type": type }).end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  serverUrl = `http://127.0.0.1:${server.address().port}/index.html`;
});

after(async () => {
  await context?.close();
  server?.close();
  fs.rmSync(profile, { recursive: true, force: true });
});

// ---- the Linux build's run of the same files ----

// Runs the Linux hinoki over `files` ({name, bytes}) in a fresh folder:
// its captures (PNG bytes) and its console text, split as the text screen
// shows it after the last clear.
function linuxRun(args, files) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "hinoki-linux-"));
  try {
    for (const file of files)
      fs.writeFileSync(path.join(folder, file.name), file.bytes);
    const captures = path.join(folder, ".captures");
    const run = spawnSync(binary, args, {
      cwd: folder,
      input: "", // keys end at once: each /K pause is passed
      env: { ...process.env, PC98_DISPLAY: "none", PC98_NOWAIT: "1", PC98_CAPTURE: captures },
    });
    assert.equal(run.status, 0, run.stderr.toString());
    const pngs = fs.readdirSync(captures).sort().map((n) => fs.readFileSync(path.join(captures, n)));
    return { captures: pngs, lines: screenLines(run.stdout) };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// The console's Shift-JIS bytes as lines of text after the last clear,
// escape sequences left out, blanks at line ends dropped. Single bytes 5Ch
// and 7Eh are the yen sign and the overline on the PC-98's text screen.
function screenLines(bytes) {
  let text = new TextDecoder("shift_jis").decode(bytes).replace(/\\/g, "\u00a5").replace(/~/g, "\u203e");
  text = text.slice(text.lastIndexOf("\x1b*") + 2);
  text = text.replace(/\x1b\[[>0-9;]*[A-Za-z]/g, "");
  const lines = text.split("\n").map((l) => l.trimEnd());
  while (lines.length && lines[lines.length - 1] === "")
    lines.pop();
  return lines;
}

const sample = (name) => ({ name, bytes: fs.readFileSync(path.join(samples, name)) });

// ---- the page ----

async function openPage(url = pathToFileURL(path.join(pageDir, "index.html")).href + "?scale=1") {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(url);
  page.errors = errors;
  return page;
}

// Sets the command line, then drops the files on the screen as a user does.
async function dropFiles(page, line, files) {
  await page.fill("#line", line);
  const transfer = await page.evaluateHandle((list) => {
    const data = new DataTransfer();
    for (const { name, bytes } of list)
      data.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], name));
    return data;
  }, files.map(({ name, bytes }) => ({ name, bytes: Buffer.from(bytes).toString("base64") })));
  await page.dispatchEvent("#screen", "drop", { dataTransfer: transfer });
}

const state = (page) => page.evaluate(() => document.body.dataset.state);

async function waitForState(page, wanted) {
  await page.waitForFunction((s) => s.includes(document.body.dataset.state), wanted, { timeout: STATE_LIMIT_MS });
}

async function textRows(page) {
  const text = await page.evaluate(() => document.getElementById("text-screen").textContent);
  const lines = text.split("\n");
  while (lines.length && lines[lines.length - 1] === "")
    lines.pop();
  return lines;
}

// Compares two PNGs pixel by pixel in the page's own decoder: the rows of
// pixels that differ, and their count.
async function comparePngs(page, actual, expected) {
  return page.evaluate(async ([a, b]) => {
    const pixels = async (base64) => {
      const blob = new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type: "image/png" });
      const bitmap = await createImageBitmap(blob, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext("2d");
      context.drawImage(bitmap, 0, 0);
      return { width: bitmap.width, height: bitmap.height, data: context.getImageData(0, 0, bitmap.width, bitmap.height).data };
    };
    const [x, y] = [await pixels(a), await pixels(b)];
    if (x.width !== y.width || x.height !== y.height)
      return { size: `${x.width}x${x.height} against ${y.width}x${y.height}`, rows: [], count: -1 };
    const rows = new Set();
    let count = 0;
    for (let i = 0; i < x.data.length; i += 4)
      if (x.data[i] !== y.data[i] || x.data[i + 1] !== y.data[i + 1] || x.data[i + 2] !== y.data[i + 2]) {
        ++count;
        rows.add(Math.floor(i / 4 / x.width));
      }
    return { size: "", rows: [...rows].sort((m, n) => m - n), count };
  }, [Buffer.from(actual).toString("base64"), Buffer.from(expected).toString("base64")]);
}

// Screenshots of the canvas until one matches the capture exactly (the
// blinking text in its dark phase) and one shows the text over it; the
// text may touch no row beyond its own.
async function expectScreenAsCapture(page, capture, textLines) {
  let exact = false, withText = false;
  const textBottom = textLines * 16;
  for (let shot = 0; shot < 60 && !(exact && withText); ++shot) {
    const png = await page.locator("#screen").screenshot();
    const result = await comparePngs(page, png, capture);
    assert.equal(result.size, "", "canvas and capture differ in size");
    if (result.count === 0)
      exact = true;
    else if (result.rows[result.rows.length - 1] < textBottom)
      withText = true;
    else
      assert.fail(`${result.count} pixels differ from the capture, rows ${result.rows[0]}..${result.rows.at(-1)}`);
    await page.waitForTimeout(97); // the blink's phase comes round
  }
  assert.ok(exact, "no screenshot showed the capture exactly");
  assert.ok(withText, "no screenshot showed the text screen over the picture");
}

describe("a picture dropped on the page", () => {
  const cases = [
    { name: "400-line MAG over a local web server", file: "1SUNSET.MAG", served: true },
    { name: "200-line MAG", file: "2MOUNTN.MAG" },
    { name: "MKI", file: "4MOON.MKI" },
  ];
  for (const c of cases)
    it(`stands as the Linux build's capture: ${c.name}`, async () => {
      const files = [sample(c.file)];
      const linux = linuxRun(["/K", c.file], files);
      const page = await openPage(c.served ? serverUrl + "?scale=1" : undefined);
      await dropFiles(page, `hinoki /K ${c.file}`, files);
      await waitForState(page, ["key"]);
      assert.deepEqual(await textRows(page), linux.lines);
      await expectScreenAsCapture(page, linux.captures[0], linux.lines.length);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
});

describe("keys and clicks", () => {
  it("a key ends a /K pause, a click the next, and the run ends", async () => {
    const files = [sample("1SUNSET.MAG"), sample("4MOON.MKI")];
    const linux = linuxRun(["/K", "*"], files);
    const page = await openPage();
    await dropFiles(page, "hinoki /k *", files);
    await waitForState(page, ["key"]);
    const first = await textRows(page);
    assert.match(first[0], /^1SUNSET +\.MAG/);
    await page.keyboard.press("Space"); // the screen has the focus once files are dropped
    await page.waitForFunction(() => document.getElementById("text-screen").textContent.startsWith("4MOON"),
      null, { timeout: STATE_LIMIT_MS });
    await waitForState(page, ["key"]);
    assert.deepEqual(await textRows(page), linux.lines);
    await page.click("#screen");
    await waitForState(page, ["ended"]);
    await page.keyboard.press("Enter"); // past the last screen: the run is over
    await waitForState(page, ["stopped"]);
    await page.close();
  });

  const endless = [
    { name: "a long /D wait", line: "hinoki /D65535 *", waits: ["delay"] },
    { name: "/R showing the picture again and again", line: "hinoki /R *", waits: ["running", "delay"] },
  ];
  for (const c of endless)
    it(`Stop ends ${c.name} and the page answers all along`, async () => {
      const page = await openPage();
      await dropFiles(page, c.line, [sample("3FIREWK.MAG")]);
      await page.waitForFunction(() => document.getElementById("text-screen").textContent.startsWith("3FIREWK"),
        null, { timeout: STATE_LIMIT_MS });
      // The paced rise may pause in between; the long wait is steady.
      const stateLater = () => page.evaluate(() => new Promise((r) => setTimeout(() => r(document.body.dataset.state), 50)));
      for (let steady = 0, tries = 0; steady < 10; ++tries) {
        assert.ok(tries < STATE_LIMIT_MS / 50, `never steadily ${c.waits.join(" or ")}`);
        steady = c.waits.includes(await stateLater()) ? steady + 1 : 0; // the page's own timers run all along
      }
      await page.click("#stop");
      await waitForState(page, ["stopped"]);
      assert.deepEqual(page.errors, []);
      await page.close();
    });

  it("Save screen as PNG writes the canvas as it stands", async () => {
    const files = [sample("5AURORA.MKI")];
    const linux = linuxRun(["/K", "5AURORA.MKI"], files);
    const page = await openPage();
    await dropFiles(page, "hinoki /K 5AURORA.MKI", files);
    await waitForState(page, ["key"]);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#save")]);
    const saved = fs.readFileSync(await download.path());
    const result = await comparePngs(page, saved, linux.captures[0]);
    assert.equal(result.size, "");
    assert.ok(result.count === 0 || result.rows.at(-1) < linux.lines.length * 16,
      `${result.count} pixels differ below the text`);
    await page.close();
  });
});

describe("files the viewer refuses or renames", () => {
  const sunset = fs.readFileSync(path.join(samples, "1SUNSET.MAG"));
  const moon = fs.readFileSync(path.join(samples, "4MOON.MKI"));
  const cases = [
    { name: "no picture at all", file: "NOTE.MAG", bytes: Buffer.from("just a note\r\n") },
    { name: "a MAG cut inside its header", file: "CUT.MAG", bytes: sunset.subarray(0, 40) },
    { name: "a MAG cut inside its pixels", file: "HALF.MAG", bytes: sunset.subarray(0, sunset.length >> 1) },
    { name: "an MKI cut after its signature", file: "CUT.MKI", bytes: moon.subarray(0, 12) },
    { name: "an empty file", file: "EMPTY.MKI", bytes: Buffer.alloc(0) },
    { name: "a long Japanese name seen under its alias", file: "夕焼けの海の写真.mag", bytes: sunset },
  ];
  for (const c of cases)
    it(`shows the viewer's own text: ${c.name}`, async () => {
      const files = [{ name: c.file, bytes: c.bytes }];
      const linux = linuxRun(["*"], files);
      const page = await openPage();
      await dropFiles(page, "hinoki *", files);
      await waitForState(page, ["ended"]);
      assert.deepEqual(await textRows(page), linux.lines);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
});
