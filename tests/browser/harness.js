// Shared set-up of the browser tests: the simulated service started from the
// build tree and headless Chromium. Run inside a private network namespace
// (see run.sh), so port 18868 here is ours alone.
"use strict";
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

const ROOT = path.resolve(__dirname, "..", "..");
const WEB = path.join(ROOT, "web");
const SERVICE = process.env.SIGNPADLIB_SIM || path.join(ROOT, "build", "service", "signpadlib-sim");
const SERVICE_PORT = 18868;
const CONTROL_PORT = 18869;
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const STARTUP_MS = 10000;
const SCREENSHOTS = process.env.SCREENSHOT_DIR || path.join(os.tmpdir(), "signpadlib-screenshots");

function fileUrl(p) { return "file://" + p; }

function portAccepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => { socket.destroy(); resolve(true); });
    socket.once("error", () => resolve(false));
  });
}

async function waitFor(pred, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await pred()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("timed out waiting for " + what);
}

// One simulated service process; stop() ends exactly that process.
class Service {
  async start() {
    if (!fs.existsSync(SERVICE)) throw new Error("no service binary at " + SERVICE + " (build signpadlib-sim)");
    if (await portAccepts(SERVICE_PORT)) throw new Error("port 18868 is taken: run the tests through run.sh");
    this.output = "";
    this.proc = spawn(SERVICE, [], { env: { ...process.env, QT_QPA_PLATFORM: "offscreen" }, stdio: ["ignore", "pipe", "pipe"] });
    this.proc.stdout.on("data", (d) => { this.output = (this.output + d).slice(-8192); });
    this.proc.stderr.on("data", (d) => { this.output = (this.output + d).slice(-8192); });
    this.exited = new Promise((resolve) => this.proc.once("exit", resolve));
    await waitFor(async () => (await portAccepts(SERVICE_PORT)) && (await portAccepts(CONTROL_PORT)), STARTUP_MS, "the service to listen");
    return this;
  }
  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return;
    this.proc.kill("SIGTERM");
    const timer = setTimeout(() => this.proc.kill("SIGKILL"), 3000);
    await this.exited;
    clearTimeout(timer);
    await waitFor(async () => !(await portAccepts(SERVICE_PORT)), STARTUP_MS, "the port to free");
  }
}

const CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

class Browser {
  async start() {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), "signpadlib-chromium-"));
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS, viewport: { width: 1280, height: 900 },
    });
    return this;
  }
  async page(url) {
    const page = await this.context.newPage();
    page.on("pageerror", (e) => { page.lastError = e; });
    if (url) await page.goto(url);
    return page;
  }
  // A page opened from disk that has the client loaded as a classic script.
  async fixture() { return this.page(fileUrl(path.join(__dirname, "fixture.html"))); }
  async stop() {
    if (this.context) await this.context.close();
    if (this.profile) fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

async function screenshot(page, name) {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  const file = path.join(SCREENSHOTS, name + ".png");
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

module.exports = { Service, Browser, screenshot, fileUrl, waitFor, ROOT, WEB, SERVICE_PORT, CONTROL_PORT };
