// Drives the demos' web page in headless Chromium.
//   node drive.mjs test  --site DIR --snapshot EXE --data DIR --tmp DIR
//   node drive.mjs bench --site DIR [--frames N]
//   node drive.mjs shot  --site DIR --out PNG [--demo NAME] [--query "&size=WxH"]
// The site is served from 127.0.0.1 on a free port by a server in this
// process. test: the canvas against the native snapshot's pixels for keys of
// both demos, the live page animating, stopping and starting, bad addresses
// reported on the page, and no console error on a good page. Exit status 0
// when every check passed.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import puppeteer from "puppeteer-core";

function options(argv) {
    const o = { mode: argv[0] };
    for (let i = 1; i < argv.length; i += 2) o[argv[i].replace(/^--/, "")] = argv[i + 1];
    return o;
}

const kTypes = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".data": "application/octet-stream" };

// A static server of dir, as any would serve the site.
function serve(dir) {
    const server = http.createServer((request, response) => {
        const name = decodeURIComponent(new URL(request.url, "http://x").pathname);
        const file = path.join(dir, name === "/" ? "index.html" : name);
        if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { "Content-Type": kTypes[path.extname(file)] || "application/octet-stream" });
        fs.createReadStream(file).pipe(response);
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function launch() {
    const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "halvane-chromium-"));
    const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", `--user-data-dir=${userDataDir}`];
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
    const browser = await puppeteer.launch({
        executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true, args,
        ignoreDefaultArgs: ["--enable-automation"], userDataDir,
    });
    return { browser, userDataDir };
}

// A page that records its console errors, uncaught exceptions and failed requests.
async function openPage(browser, url, problems) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 900 });
    page.on("console", (m) => { if (m.type() === "error") problems.push(`console: ${m.text()}`); });
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
    page.on("response", (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
    await page.goto(url, { waitUntil: "load" });
    return page;
}

// The canvas's pixels as RGB, row 0 first.
async function canvasRgb(page) {
    const rgba = await page.evaluate(() => {
        const c = document.getElementById("screen");
        return Array.from(c.getContext("2d").getImageData(0, 0, c.width, c.height).data);
    });
    const rgb = Buffer.alloc((rgba.length / 4) * 3);
    for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
        rgb[j] = rgba[i]; rgb[j + 1] = rgba[i + 1]; rgb[j + 2] = rgba[i + 2];
    }
    return rgb;
}

// An 8-bit RGB, non-interlaced PNG file's pixels (what snapshot writes).
function decodePng(file) {
    const bytes = fs.readFileSync(file);
    let at = 8, width = 0, height = 0;
    const idat = [];
    while (at < bytes.length) {
        const length = bytes.readUInt32BE(at), type = bytes.toString("latin1", at + 4, at + 8);
        const body = bytes.subarray(at + 8, at + 8 + length);
        if (type === "IHDR") {
            width = body.readUInt32BE(0); height = body.readUInt32BE(4);
            if (body[8] !== 8 || body[9] !== 2 || body[12] !== 0) throw new Error(`${file}: not 8-bit RGB`);
        } else if (type === "IDAT") idat.push(body);
        at += 12 + length;
    }
    const raw = zlib.inflateSync(Buffer.concat(idat));
    const stride = width * 3, rgb = Buffer.alloc(stride * height);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)], row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let x = 0; x < stride; ++x) {
            const a = x >= 3 ? rgb[y * stride + x - 3] : 0, b = y > 0 ? rgb[(y - 1) * stride + x] : 0;
            const c = x >= 3 && y > 0 ? rgb[(y - 1) * stride + x - 3] : 0;
            let p = row[x];
            if (filter === 1) p += a;
            else if (filter === 2) p += b;
            else if (filter === 3) p += (a + b) >> 1;
            else if (filter === 4) {
                const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
                p += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            rgb[y * stride + x] = p & 255;
        }
    }
    return { width, height, rgb };
}

const failures = [];
function check(ok, what) {
    console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
    if (!ok) failures.push(what);
}

async function waitFor(page, condition, what, ms = 20000) {
    try {
        await page.waitForFunction(condition, { timeout: ms });
        return true;
    } catch {
        check(false, `${what} (timed out after ${ms} ms)`);
        return false;
    }
}

// Frames of keys 0..K at light T (and of size WxH, when given), as the page
// and as snapshot draw them.
const kFrames = [
    ["temple_demo", 0, 0], ["temple_demo", 1, 0], ["temple_demo", 60, 5000], ["temple_demo", 440, 123456],
    ["temple_demo", 500, 4294967295], ["tie_demo", 0, 0], ["tie_demo", 150, 777], ["tie_demo", 375, 40000],
    ["tie_demo", 400, 9], ["temple_demo", 60, 5000, "640x480"], ["tie_demo", 150, 777, "640x480"],
];

// Addresses the page must refuse, and what it must say.
const kBadAddresses = [
    ["?demo=no_such_demo", "unknown demo no_such_demo"],
    ["?demo=temple_demo&key=501", "temple_demo has keys 0 to 500"],
    ["?demo=tie_demo&key=1x", "?key= needs a whole number"],
    ["?demo=tie_demo&size=15x240", "?size= needs WxH, each side a whole number from 16 to 4096, not 15x240"],
    ["?demo=temple_demo&size=640", "?size= needs WxH"],
];

async function runTests(o, base, browser) {
    for (const [demo, key, light, frameSize] of kFrames) {
        const problems = [];
        const sized = frameSize ? `&size=${frameSize}` : "";
        const page = await openPage(browser, `${base}/index.html?demo=${demo}&key=${key}&light=${light}${sized}`, problems);
        const what = `${demo} key ${key} light ${light}${frameSize ? " size " + frameSize : ""}`;
        if (await waitFor(page, "window.frameReady === true", `${what}: frame ready`)) {
            const png = path.join(o.tmp, `${demo}_${key}_${light}_${frameSize || "default"}.png`);
            execFileSync(o.snapshot, [demo, "--data", o.data, "--key", String(key), "--light-ms", String(light),
                                      ...(frameSize ? ["--size", frameSize] : []), "-o", png]);
            const native = decodePng(png), web = await canvasRgb(page);
            const size = await page.evaluate(() => [halvane.width, halvane.height]);
            let differ = 0, first = -1;
            for (let i = 0; i < native.rgb.length; ++i)
                if (native.rgb[i] !== web[i]) { if (first < 0) first = i; ++differ; }
            const where = first < 0 ? "" : ` (first at pixel ${Math.floor(first / 3)})`;
            check(size[0] === native.width && size[1] === native.height && web.length === native.rgb.length && differ === 0,
                  `${what}: canvas ${size[0]}x${size[1]} equals snapshot's ${native.width}x${native.height}, ${differ} bytes differ${where}`);
            // Shown scaled to the page (1100 x 900) with the frame's aspect.
            const box = await page.evaluate(() => {
                const r = document.getElementById("screen").getBoundingClientRect();
                return [r.width, r.height, r.right <= innerWidth && r.bottom <= innerHeight];
            });
            check(box[0] > 600 && box[2] && Math.abs(box[0] / box[1] - size[0] / size[1]) < 0.01,
                  `${what}: shown ${box[0].toFixed(1)}x${box[1].toFixed(1)} on the page, the frame's aspect kept`);
        }
        check(problems.length === 0, `${what}: no console error${problems.length ? ": " + problems.join("; ") : ""}`);
        await page.close();
    }

    for (const demo of ["temple_demo", "tie_demo"]) {
        const problems = [];
        const page = await openPage(browser, `${base}/index.html?demo=${demo}`, problems);
        const shown = () => page.evaluate(() => halvane.module._halvane_frames_shown(halvane.demo));
        const playing = () => page.evaluate(() => halvane.module._halvane_playing(halvane.demo));
        const frameAfter = async (frames) => {
            const from = await shown();
            await page.waitForFunction((n) => halvane.module._halvane_frames_shown(halvane.demo) >= n, { timeout: 10000 }, from + frames);
            return canvasRgb(page);
        };
        const pause = (ms) => new Promise((r) => setTimeout(r, ms));
        if (await waitFor(page, "window.halvane && halvane.module._halvane_frames_shown(halvane.demo) > 3", `${demo} live: frames shown`)) {
            const a = await frameAfter(2), b = await frameAfter(5);
            check(!a.equals(b), `${demo} live: two canvas reads five frames apart differ`);
            const fps = await page.evaluate(() => new Promise((r) => setTimeout(() => r(document.getElementById("fps").textContent), 1200)));
            check(/^[0-9.]+ frames per second$/.test(fps) && parseFloat(fps) > 0, `${demo} live: the page reports "${fps}"`);

            await page.mouse.click(10, 10);
            const stoppedAt = await shown(), c = await canvasRgb(page);
            await pause(300);
            check((await playing()) === 0 && (await shown()) === stoppedAt && c.equals(await canvasRgb(page)),
                  `${demo} live: a click stops it and the frame holds`);
            await page.mouse.click(10, 10);
            const d = await frameAfter(3), e = await frameAfter(3);
            check((await playing()) === 1 && !d.equals(e), `${demo} live: a second click starts it again`);
            await page.keyboard.press("a");
            const keyStoppedAt = await shown();
            await pause(300);
            check((await playing()) === 0 && (await shown()) === keyStoppedAt, `${demo} live: a key press stops it`);
        }
        check(problems.length === 0, `${demo} live: no console error${problems.length ? ": " + problems.join("; ") : ""}`);
        await page.close();
    }

    for (const [query, message] of kBadAddresses) {
        const page = await openPage(browser, `${base}/index.html${query}`, []);
        const ok = await page.waitForFunction((m) => document.getElementById("error").textContent.includes(m), { timeout: 20000 }, message)
            .then(() => true, () => false);
        check(ok, `${query}: the page says "${message}"`);
        await page.close();
    }
}

async function runBench(o, base, browser) {
    const frames = Number(o.frames || 1503);
    for (const demo of ["temple_demo", "tie_demo"]) {
        const page = await openPage(browser, `${base}/index.html?demo=${demo}&bench=${frames}`, []);
        await page.waitForFunction("window.frameReady === true", { timeout: 300000 });
        const fps = await page.evaluate(() => window.benchFps);
        console.log(`${demo}: ${frames} frames in the browser, ${fps.toFixed(1)} frames per second`);
        await page.close();
    }
}

async function takeShot(o, base, browser) {
    // --query adds to the page's address: --query "&size=640x480", say.
    const page = await openPage(browser, `${base}/index.html?demo=${o.demo || "temple_demo"}${o.query || ""}`, []);
    await page.setViewport({ width: 1100, height: 900 });
    await page.waitForFunction("window.halvane && halvane.module._halvane_frames_shown(halvane.demo) > 90", { timeout: 30000 });
    await new Promise((r) => setTimeout(r, 1200));  // a settled frames-per-second line
    await page.screenshot({ path: o.out });
    console.log(`wrote ${o.out}`);
    await page.close();
}

const o = options(process.argv.slice(2));
const site = path.resolve(o.site);
const server = await serve(site);
const base = `http://127.0.0.1:${server.address().port}`;
const { browser, userDataDir } = await launch();
try {
    if (o.mode === "test") await runTests(o, base, browser);
    else if (o.mode === "bench") await runBench(o, base, browser);
    else if (o.mode === "shot") await takeShot(o, base, browser);
    else throw new Error(`unknown mode ${o.mode} (test, bench or shot)`);
} finally {
    await browser.close();
    server.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
}
if (o.mode === "test") {
    console.log(failures.length ? `${failures.length} web checks failed` : "every web check passed");
    process.exit(failures.length ? 1 : 0);
}
