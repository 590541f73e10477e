// The typed helpers of the card families, against the simulated service as
// it starts (see sim/simstart.cpp: one dual-interface bank card in the field,
// an ISO 15693 tag, memory cards, a social-security card with its SAM, an
// identity card and a swipe). Each family is one table, run in order: a case
// checks that the helper sends its command and that the reply carries that
// command's own success text (and, where given, its data), or, for a case
// made to fail, the failure text. Then the simulator's control endpoint takes
// each family's card away (the call fails with the reader's code) and puts it
// back (the call succeeds).
"use strict";
const { test, before, after, describe } = require("node:test");
const assert = require("node:assert/strict");
const { Service, Browser } = require("./harness");

// A case whose reply is this failure text, not a success.
const fails = (msg) => ({ fails: msg });

const FAMILIES = [
  { family: "Contactless CPU cards and RF field", cases: [
    ["openAnt", "c.openAnt()", "打开射频天线成功"],
    ["closeAnt", "c.closeAnt()", "关闭射频天线成功"],
    ["mcardPowerOn", "c.mcardPowerOn()", fails("请求TypeA卡失败")],
    ["openAnt", "c.openAnt()", "打开射频天线成功"],
    ["mcardPowerOn", "c.mcardPowerOn()", "TypeA 上电成功", /^0D78807002/],
    ["mcardRun", "c.mcardRun('0084000008')", "非接触CPU卡执行APDU命令成功", /^[0-9A-F]{16}9000$/],
  ] },
  { family: "Mifare Classic", cases: [
    ["cardm1Find", "c.m1Find()", "M1卡寻卡成功", /^62170019$/],
    ["cardm1Auth", "c.m1Auth(4, 'FFFFFFFFFFFF', 'A')", "M1卡PIN认证成功"],
    ["cardm1Auth", "c.m1Auth(4, 'FFFFFFFFFFFF', 'a')", fails("keyType入参不对")],
    ["cardm1Read", "c.m1Read(4)", "M1卡读卡成功", /^0{32}$/],
    ["cardm1Write", "c.m1Write(4, '00112233445566778899AABBCCDDEEFF')", "M1卡写卡成功"],
    ["cardm1Read", "c.m1Read(4)", "M1卡读卡成功", /^00112233445566778899AABBCCDDEEFF$/],
    ["cardm1NumInit", "c.m1ValueInit(5, 100)", "M1卡初始化值成功"],
    ["cardm1NumAdd", "c.m1ValueAdd(5, 10)", "M1卡增值成功"],
    ["cardm1NumDe", "c.m1ValueSubtract(5, 1)", "M1卡减值成功"],
    ["cardm1NumRead", "c.m1ValueRead(5)", "M1卡读值成功", /^109$/],
    ["cardm1Auth", "c.m1Auth(8, '000000000000', 'B')", fails("M1卡PIN认证失败")],
  ] },
  { family: "ISO 15693", cases: [
    ["card15693Find", "c.iso15693Find()", "15693卡寻卡成功"],
    ["card15693Read", "c.iso15693Read(0)", "1593读卡成功", /^[0-9A-F]{8}$/],
    ["card15693Write", "c.iso15693Write(1, '11223344')", "1593写卡成功"],
    ["card15693Read", "c.iso15693Read(1)", "1593读卡成功", /^11223344$/],
    ["card15693WriteAFI", "c.iso15693WriteAFI(1)", "1593写AFI成功"],
    ["card15693WriteDSFID", "c.iso15693WriteDSFID(1)", "1593写DSFID成功"],
    ["card15693Info", "c.iso15693Info()", "获取15693卡信息成功"],
    ["card15693Lock", "c.iso15693LockBlock(2)", "15693锁定块成功"],
    ["card15693Write", "c.iso15693Write(2, '11223344')", fails("1593写卡失败")],
    ["card15693LockAFI", "c.iso15693LockAFI()", "15693锁AFI成功"],
    ["card15693LockDSFID", "c.iso15693LockDSFID()", "15693锁DSFID成功"],
  ] },
  { family: "4442 and 4428 memory cards", cases: [
    ["card44PowerOn", "c.card44PowerOn('4443')", fails("4442 4428 卡类型入参错误")],
    ["card44PowerOn", "c.card44PowerOn('4442')", "4442卡上电成功"],
    ["card44AuthNum", "c.card44AuthNum('4442')", "4442卡获取PIN剩余认证数次成功"],
    ["card44AuthPIN", "c.card44AuthPIN('4442', 'FFFFFF')", "4442卡认证PIN成功"],
    ["card44Read", "c.card44Read('4442', 32, 16)", "4442卡读卡成功", /^202122232425262728292A2B2C2D2E2F$/],
    ["card44Write", "c.card44Write('4442', 64, 'A1A2A3A4')", "4442卡写卡成功"],
    ["card44ReadePro", "c.card44ReadProtect('4442', 0, 32)", "4442卡读卡成功"],
    // Protecting a byte takes its present value (bytes 0 and 1 hold 00 01).
    ["card44WritePro", "c.card44WriteProtect('4442', 2, 'FFFF')", fails("4442卡写卡失败")],
    ["card44WritePro", "c.card44WriteProtect('4442', 0, '0001')", "4442卡写卡成功"],
    ["card44EditPIN", "c.card44EditPIN('4442', 'FFFFFF')", "4442卡修改PIN成功"],
    ["card44PowerOff", "c.card44PowerOff('4442')", "4442卡上电成功"],
    ["card44PowerOn", "c.card44PowerOn('4428')", "4428卡上电成功"],
    ["card44AuthPIN", "c.card44AuthPIN('4428', 'FFFF')", "4428卡认证PIN成功"],
  ] },
  { family: "Magnetic stripe", cases: [
    ["scardSet", "c.scardSet({ outType: 0, mgNum: 2, outInfo: 2, appendEnter: 1 })", "设置磁条卡成功"],
    ["scardGet", "c.scardGet()", "磁条卡读取设置成功"],
    ["scardRead", "c.scardRead(0, 2)", "磁条卡刷卡成功"],
  ] },
  { family: "Identity documents", cases: [
    ["readIDCardUID", "c.readIDCardUID()", "获取身份证UID信息成功", /^[0-9A-F]+$/],
    ["readIDCard", "c.readIDCard()", "获取身份证信息成功"],
    ["readIDCardEX", "c.readIDCardEX()", "获取身份证信息成功"],
  ] },
  { family: "Bank card number", cases: [
    ["readBankNO", "c.readBankNO()", "获取银行卡号成功", /^6217001234567890123$/],
    ["readBankNO", "c.readBankNO()", "获取银行卡号成功", /^6217001234567890123$/],
  ] },
  { family: "Social-security card", cases: [
    ["readSci", "c.readSci(11)", "获取社保卡信息成功"],
  ] },
];

// Each kind the control endpoint offers, taken away and put back: the
// call's failure code while it is away (the reader's code, passed on).
const SIMULATOR_CASES = [
  ["bank", "field", "c.mcardPowerOn()", -21],
  ["bank", "field", "c.readBankNO()", -200],
  ["mifare", "field", "c.m1Find()", -21],
  ["picc", "field", "c.mcardPowerOn()", -21],
  ["15693", "field-15693", "c.iso15693Find()", -21],
  ["rf", "antenna", "c.iso15693Info()", -21],
  ["4442", "13", "c.card44PowerOn('4442')", -21],
  ["4428", "22", "c.card44PowerOn('4428')", -21],
  ["idcard", "id", "c.readIDCardUID()", -20],
  ["idcard-I", "id", "c.readIDCard()", -23],
  ["idcard-J", "id", "c.readIDCardEX()", -23],
  ["sscard-v3", "1", "c.readSci(11)", -27266],
  ["sscard-sam", "11", "c.cardColdPowerOn(11)", -4],
  ["bank", "field", "c.m1Find()", -21],
];

let service;
let browser;
let page;

before(async () => {
  service = await new Service().start();
  browser = await new Browser().start();
  page = await browser.fixture();
  await page.evaluate(async () => {
    const c = window.__client = await signpadlib.connect();
    window.__sim = await signpadlib.connectSimulator();
    await c.open();
    // Record what each helper sends and what comes back.
    const send = c.call.bind(c);
    c.call = (act, params, opts) => {
      const seen = window.__seen = { act, params };
      return send(act, params, opts).then((r) => { seen.reply = r; return r; },
        (e) => { seen.error = { code: e.code, msg: e.msg }; throw e; });
    };
  });
});

after(async () => {
  if (browser) await browser.stop();
  if (service) await service.stop();
});

for (const { family, cases } of FAMILIES) {
  describe(family, () => {
    for (const [act, helper, expected, data] of cases) {
      const failing = typeof expected === "object";
      test(helper + " sends " + act + " and " + (failing ? "fails with " + expected.fails : "succeeds"), async () => {
        const seen = await page.evaluate((helper) => {
          const c = window.__client;
          return new Function("c", "return " + helper)(c).then(() => window.__seen, () => window.__seen);
        }, helper);
        assert.equal(seen.act, act);
        if (failing) {
          assert.ok(seen.error, "expected a failure, got " + JSON.stringify(seen.reply));
          assert.equal(typeof seen.error.code, "number", JSON.stringify(seen.error));
          assert.equal(seen.error.msg, expected.fails);
          return;
        }
        assert.ok(seen.reply, "expected a success, got " + JSON.stringify(seen.error));
        assert.equal(seen.reply.msg, expected);
        if (data) assert.match(String(seen.reply.data), data);
      });
    }
  });
}

describe("Simulator control of each card kind", () => {
  for (const [kind, place, helper, code] of SIMULATOR_CASES) {
    test(kind + " taken from " + place + " fails " + helper + " with " + code + "; put back, it succeeds", async () => {
      const r = await page.evaluate(async ([kind, place, helper]) => {
        const c = window.__client;
        const sim = window.__sim;
        const call = () => new Function("c", "return " + helper)(c).then(() => 0, (e) => e.code);
        await sim.insert(kind, place);
        const first = await call();
        await sim.remove(kind, place);
        const gone = await call();
        await sim.insert(kind, place);
        return { first, gone, back: await call() };
      }, [kind, place, helper]);
      assert.deepEqual(r, { first: 0, gone: code, back: 0 });
    });
  }
});
