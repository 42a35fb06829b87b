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
import zlib from "node:zlib";
import { chromium } from "playwright-core";

const pageDir = process.env.HINOKI_PAGE;
const binary = process.env.HINOKI_BINARY;
const samples = process.env.HINOKI_SAMPLES;
assert.ok(pageDir && binary && samples, "HINOKI_PAGE, HINOKI_BINARY and HINOKI_SAMPLES must be set");

// Bounds on waiting for the page: a page that never gets there fails.
const STATE_LIMIT_MS = 30000;
// The machine's default speed, and what its pacing allows: it may run
// ahead of real time by a slice (10 ms), and after 250 ms behind (a busy
// host) it starts its clock again rather than run fast to catch up.
const DEFAULT_MHZ = 10;
const PACE_SLACK_MS = 270;

let context, profile, server, serverUrl;
let sent = []; // what the server sent: {name, bytes} as it went out, gzipped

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
  // A tiny static server on the loopback, for the page as a web server
  // serves it: each file gzipped at zlib's default level.
  const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };
  server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, "http://x").pathname) || "index.html";
    const file = path.join(pageDir, name);
    if (!fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    const body = zlib.gzipSync(fs.readFileSync(file));
    sent.push({ name, bytes: body.length });
    response.writeHead(200, { "Content-Type": types[path.extname(name)] || "application/octet-stream",
      "Content-Encoding": "gzip" }).end(body);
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

const fileUrl = (query = "") => pathToFileURL(path.join(pageDir, "index.html")).href + "?scale=1" + query;

// In the page, before its own script: counts the program's compilations,
// and notes the time of each pick (a drop or a file chosen) and of each
// frame drawn, with the run's clock and the canvas read back: whether its
// bottom row, where a rising picture comes into view, has a pixel of the
// picture, and a digest of its middle column.
function watchPage() {
  const watch = window.pageWatch = { compiles: 0, pick: 0, frames: [] };
  for (const name of ["compile", "compileStreaming"]) {
    const original = WebAssembly[name];
    WebAssembly[name] = function (...args) {
      ++watch.compiles;
      return original.apply(this, args);
    };
  }
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = function (source, ...rest) {
    if (!(source instanceof WebAssembly.Module))
      ++watch.compiles;
    return instantiate.call(this, source, ...rest);
  };
  const picked = (event) => {
    if (event.type === "drop" || event.target.type === "file") {
      watch.pick = performance.now();
      watch.frames = [];
    }
  };
  document.addEventListener("change", picked, true);
  document.addEventListener("drop", picked, true);
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (...args) {
    put.apply(this, args);
    const bottom = this.getImageData(0, 399, 640, 1).data;
    let lit = false;
    for (let i = 0; i < bottom.length && !lit; i += 4) {
      const sum = bottom[i] + bottom[i + 1] + bottom[i + 2];
      lit = sum > 0 && sum < 765; // neither black nor the text's white (the function-key row)
    }
    const column = this.getImageData(320, 0, 1, 400).data;
    let digest = 0;
    for (let i = 0; i < column.length; ++i)
      digest = (digest * 31 + column[i]) >>> 0;
    watch.frames.push({ t: performance.now(), cycles: window.hinokiPage.cycles(), lit, digest });
  };
}

async function openPage(url = fileUrl()) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.requested = [];
  page.on("request", (request) => page.requested.push(path.basename(new URL(request.url()).pathname)));
  await page.addInitScript(watchPage);
  await page.goto(url);
  page.errors = errors;
  return page;
}

const watched = (page) => page.evaluate(() => window.pageWatch);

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

// The frames of a rise: from the first with the picture's first line in
// view to the first that shows the machine's clock where the rise ended.
function rise(frames, endCycles) {
  const from = frames.findIndex((f) => f.lit);
  const to = frames.findIndex((f) => f.cycles >= endCycles);
  assert.ok(from >= 0 && to >= from, "no rise was drawn");
  return frames.slice(from, to + 1);
}

const mhz = (cycles, ms) => cycles / ms / 1000;

describe("the pace of the rise", () => {
  // Held to the machine's clock, a rise of c cycles at f MHz takes at
  // least c / f less the pacing's slack, however busy the machine running
  // the test is; unpaced, or faster, it would take less.
  const cases = [
    { name: "the machine's own, 10 MHz", query: "", control: "", speed: DEFAULT_MHZ },
    { name: "40 MHz from the address", query: "&speed=40", control: "40", speed: 40 },
    { name: "2.5 MHz from the address, a speed the control adds", query: "&speed=2.5", control: "2.5", speed: 2.5 },
  ];
  for (const c of cases)
    it(`rises line by line at the speed chosen: ${c.name}`, async () => {
      const page = await openPage(fileUrl(c.query));
      assert.equal(await page.inputValue("#speed"), c.control);
      await dropFiles(page, "hinoki /K 1SUNSET.MAG", [sample("1SUNSET.MAG")]);
      await waitForState(page, ["key"]);
      const end = await page.evaluate(() => window.hinokiPage.cycles());
      const watch = await watched(page);
      const frames = rise(watch.frames, end);
      const [first, last] = [frames[0], frames.at(-1)];
      const ms = last.t - first.t, cycles = last.cycles - first.cycles;
      console.log(`# ${c.name}: ${frames.length} frames in ${ms.toFixed(0)} ms for ${cycles} cycles: ` +
        `${mhz(cycles, ms).toFixed(2)} MHz; first pixel ${(first.t - watch.pick).toFixed(0)} ms after the drop`);
      assert.ok(ms >= cycles / c.speed / 1000 - PACE_SLACK_MS,
        `${cycles} cycles in ${ms.toFixed(0)} ms: faster than ${c.speed} MHz`);
      const shown = new Set(frames.map((f) => f.digest));
      assert.ok(shown.size >= 10, `the rise showed ${shown.size} different screens`);
      assert.deepEqual(page.errors, []);
      await page.close();
    });

  it("runs as fast as it can at max, and the control takes effect at once", async () => {
    const page = await openPage(fileUrl("&speed=max"));
    await dropFiles(page, "hinoki /K 1SUNSET.MAG", [sample("1SUNSET.MAG")]);
    await waitForState(page, ["key"]);
    let watch = await watched(page);
    let end = await page.evaluate(() => window.hinokiPage.cycles());
    const fast = mhz(end, watch.frames.at(-1).t - watch.pick);
    console.log(`# max: ${end} cycles ${fast.toFixed(0)} MHz from the drop on`);
    assert.ok(fast > DEFAULT_MHZ, `at max ${fast.toFixed(1)} MHz`);

    // The machine's own speed chosen after a run: the next rise is paced.
    await page.keyboard.press("Enter");
    await waitForState(page, ["ended"]);
    await page.keyboard.press("Enter");
    await waitForState(page, ["stopped"]);
    await page.selectOption("#speed", "");
    await dropFiles(page, "hinoki /K 1SUNSET.MAG", [sample("1SUNSET.MAG")]);
    await page.waitForFunction(() => window.hinokiPage.cycles() > 4000000, null, { timeout: STATE_LIMIT_MS });
    // Max again in the middle of the rise: the rest comes at once.
    await page.selectOption("#speed", "max");
    const switched = await page.evaluate(() => ({ t: performance.now(), cycles: window.hinokiPage.cycles() }));
    await waitForState(page, ["key"]);
    watch = await watched(page);
    end = await page.evaluate(() => window.hinokiPage.cycles());
    const frames = rise(watch.frames, end);
    const before = frames.filter((f) => f.t <= switched.t);
    const paced = mhz(before.at(-1).cycles - before[0].cycles, before.at(-1).t - before[0].t);
    const rest = mhz(end - switched.cycles, frames.at(-1).t - switched.t);
    console.log(`# 10 MHz then max: ${paced.toFixed(2)} MHz before the switch, ${rest.toFixed(0)} MHz after`);
    assert.ok(before.at(-1).t - before[0].t >= (before.at(-1).cycles - before[0].cycles) / DEFAULT_MHZ / 1000 -
      PACE_SLACK_MS, "not paced before the switch");
    assert.ok(rest > DEFAULT_MHZ, `after the switch ${rest.toFixed(1)} MHz`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // Slowed to 0.5 MHz, the rise would take some 40 s: each of these acts
  // in the middle of it, and the page answers all along.
  const ways = [
    { name: "Stop", act: (page) => page.click("#stop"), ends: "stopped" },
    { name: "Ctrl-C on the screen", act: (page) => page.keyboard.press("Control+c"), ends: "stopped" },
    { name: "the Break key", act: (page) => page.keyboard.press("Pause"), ends: "stopped" },
    { name: "Run, which starts the run anew", act: (page) => page.click("#run"), ends: "anew" },
    { name: "the speed set to max", act: (page) => page.selectOption("#speed", "max"), ends: "key" },
  ];
  for (const way of ways)
    it(`${way.name} acts at once during a slow rise`, async () => {
      const page = await openPage(fileUrl("&speed=0.5"));
      await dropFiles(page, "hinoki /K 1SUNSET.MAG", [sample("1SUNSET.MAG")]);
      await page.waitForFunction(() => window.pageWatch.frames.some((f) => f.lit), null, { timeout: STATE_LIMIT_MS });
      await page.waitForTimeout(300);
      const cycles = await page.evaluate(() => window.hinokiPage.cycles());
      const asked = Date.now();
      await way.act(page);
      if (way.ends === "anew")
        await page.waitForFunction((c) => window.hinokiPage.cycles() !== null && window.hinokiPage.cycles() < c,
          cycles, { timeout: STATE_LIMIT_MS });
      else
        await waitForState(page, [way.ends]);
      const seconds = (Date.now() - asked) / 1000;
      assert.ok(seconds < 10, `${seconds} s: the rise went on`);
      if (way.ends === "stopped")
        assert.equal(await page.evaluate(() => document.body.dataset.state), "stopped");
      assert.deepEqual(page.errors, []);
      await page.close();
    });
});

describe("what the page costs", () => {
  it("downloads at most 330 KB gzipped, served, and compiles the program once for all its runs", async () => {
    sent = [];
    const page = await openPage(serverUrl + "?scale=1");
    await waitForState(page, ["idle"]);
    await dropFiles(page, "hinoki /K 1SUNSET.MAG", [sample("1SUNSET.MAG")]);
    await waitForState(page, ["key"]);
    await page.keyboard.press("Enter");
    await waitForState(page, ["ended"]);
    await page.keyboard.press("Enter");
    await waitForState(page, ["stopped"]);
    await dropFiles(page, "hinoki /K 4MOON.MKI", [sample("4MOON.MKI")]);
    await page.waitForFunction(() => document.getElementById("text-screen").textContent.startsWith("4MOON"),
      null, { timeout: STATE_LIMIT_MS });
    await waitForState(page, ["key"]);
    const watch = await watched(page);
    const total = sent.reduce((sum, s) => sum + s.bytes, 0);
    console.log(`# served: ${sent.map((s) => `${s.name} ${s.bytes}`).join(", ")}: ${total} bytes gzipped; ` +
      `first pixel ${(watch.frames.find((f) => f.lit).t - watch.pick).toFixed(0)} ms after the second drop`);
    assert.ok(total <= 330000, `${total} bytes gzipped`);
    assert.ok(!page.requested.includes("hinoki-wasm.js"), "a served page loaded the program as a script");
    assert.equal(watch.compiles, 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("opened as a file, loads the program as a script, and starts the rise before the pace begins", async () => {
    const page = await openPage();
    await waitForState(page, ["idle"]);
    await dropFiles(page, "hinoki /K 1SUNSET.MAG", [sample("1SUNSET.MAG")]);
    await waitForState(page, ["key"]);
    const watch = await watched(page);
    assert.ok(page.requested.includes("hinoki-wasm.js") && !page.requested.includes("hinoki.wasm"),
      page.requested.join(" "));
    assert.equal(watch.compiles, 1);
    // Reading the picture's start is not held to the pace: the first line
    // is in view sooner than the machine's clock would have it at 10 MHz.
    const first = watch.frames.find((f) => f.lit);
    const ms = first.t - watch.pick;
    console.log(`# as a file: first pixel ${ms.toFixed(0)} ms after the drop, at ${first.cycles} cycles`);
    assert.ok(ms < first.cycles / DEFAULT_MHZ / 1000, `${ms.toFixed(0)} ms for ${first.cycles} cycles`);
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
    await page.keyboard.press("x"); // the screen has the focus once files are dropped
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

describe("what the page says of the files it is given", () => {
  const sunset = fs.readFileSync(path.join(samples, "1SUNSET.MAG"));
  const mode = Buffer.from(sunset);
  mode[sunset.indexOf(0x1a) + 4] |= 0x80; // the header's screen mode: bit 7, which the viewer does not show
  const notPicture = "not a MAG or MKI picture (no MAKI02, MAKI01A or MAKI01B signature)";
  const cases = [
    { name: "a JPEG among no pictures", line: "hinoki *",
      files: [{ name: "photo.jpg", bytes: Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46]) }],
      said: [`photo.jpg: ${notPicture}`], host: ["hinoki: no picture matched * among the files given"] },
    { name: "a MAG under another name beside a picture", line: "hinoki /K *",
      files: [{ name: "sunset.bin", bytes: sunset }, { name: "1SUNSET.MAG", bytes: sunset }],
      said: ["sunset.bin: a MAG picture, but a pattern such as * takes only names that end in .MAG or .MKI: type its name"],
      host: [] },
    { name: "a note named as a MAG, and a MAG of a mode not shown", line: "hinoki *",
      files: [{ name: "NOTE.MAG", bytes: Buffer.from("just a note\r\n") }, { name: "MODE.MAG", bytes: mode }],
      said: [`NOTE.MAG: ${notPicture}`,
        "MODE.MAG: the viewer refuses it: a MAG screen mode it does not show (bit 7 set)"], host: [] },
    { name: "a folder that is not there", line: "hinoki sub/*", files: [{ name: "1SUNSET.MAG", bytes: sunset }],
      said: [], host: ["hinoki: no picture matched sub/*: its folder is not there (looked among the files given)"] },
  ];
  for (const c of cases)
    it(`names what is wrong, and no folder of its own: ${c.name}`, async () => {
      const page = await openPage();
      await dropFiles(page, c.line, c.files);
      await page.waitForFunction((n) => document.getElementById("files").textContent.split("\n").length > n,
        c.said.length, { timeout: STATE_LIMIT_MS }).catch(() => {});
      await waitForState(page, ["ended", "key"]);
      const lines = (id) => page.evaluate((i) => document.getElementById(i).textContent.split("\n").filter((l) => l), id);
      assert.deepEqual(await lines("files"), ["Folder: " + c.files.map((f) => f.name).join("  "), ...c.said]);
      assert.deepEqual(await lines("messages"), c.host);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
});

describe("through the pictures", () => {
  // Each step on the page, then the screen at the picture's /K pause
  // against the Linux build's capture of that picture in a straight run:
  // going back replays the run unseen, so a MAG that copies from what the
  // picture before left shows as it did.
  const names = ["1SUNSET.MAG", "2MOUNTN.MAG", "3FIREWK.MAG"];
  const press = (key) => (page) => page.keyboard.press(key);
  const button = (id) => (page) => page.click("#" + id);
  const cases = [
    { name: "the buttons, at max", query: "&speed=max", steps: [
      [button("next"), 2], [button("next"), 3], [button("previous"), 2], [button("first"), 1], [button("last"), 3]] },
    { name: "the keys, at the machine's pace", query: "", steps: [
      [press("ArrowRight"), 2], [press("Space"), 3], [press("ArrowLeft"), 2], [press("Home"), 1], [press("End"), 3],
      [press("PageUp"), 2], [press("Backspace"), 1], [press("n"), 2]] },
  ];
  for (const c of cases)
    it(`goes on and back as a straight run shows each picture: ${c.name}`, async () => {
      const files = names.map(sample);
      const linux = linuxRun(["/K", "*"], files);
      const page = await openPage(fileUrl(c.query));
      await dropFiles(page, "hinoki /K *", files);
      await waitForState(page, ["key"]);
      for (const [act, picture] of c.steps) {
        await act(page);
        await page.waitForFunction((p) => document.getElementById("place").textContent === p,
          `${names[picture - 1]} (${picture} of ${names.length})`, { timeout: STATE_LIMIT_MS });
        await waitForState(page, ["key"]);
        await expectScreenAsCapture(page, linux.captures[picture - 1], 3);
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    });

  it("goes back in the middle of a rise, and from the last screen", async () => {
    const files = names.slice(0, 2).map(sample);
    const linux = linuxRun(["/K", "*"], files);
    const page = await openPage();
    await dropFiles(page, "hinoki /K *", files);
    await waitForState(page, ["key"]);
    await page.click("#next");
    await page.waitForFunction(() => document.getElementById("place").textContent.startsWith("2MOUNTN"), null,
      { timeout: STATE_LIMIT_MS });
    await page.click("#previous"); // while 2MOUNTN.MAG rises
    await page.waitForFunction(() => document.getElementById("place").textContent.startsWith("1SUNSET"), null,
      { timeout: STATE_LIMIT_MS });
    await waitForState(page, ["key"]);
    await expectScreenAsCapture(page, linux.captures[0], 3);
    await page.keyboard.press("Enter"); // a key past the pause
    await page.waitForFunction(() => document.getElementById("place").textContent.startsWith("2MOUNTN"), null,
      { timeout: STATE_LIMIT_MS });
    await waitForState(page, ["key"]);
    await page.keyboard.press("Enter");
    await waitForState(page, ["ended"]);
    await page.click("#next"); // in the last screen there is no next: it stays
    await page.waitForTimeout(300);
    assert.equal(await state(page), "ended");
    await page.click("#previous");
    await page.waitForFunction(() => document.getElementById("place").textContent.startsWith("1SUNSET"), null,
      { timeout: STATE_LIMIT_MS });
    await waitForState(page, ["key"]);
    await expectScreenAsCapture(page, linux.captures[0], 3);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
