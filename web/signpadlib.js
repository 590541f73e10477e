/*
 * signpadlib.js: promise client for the card reader service (ws://127.0.0.1:18868)
 * and for the simulated service's control endpoint (ws://127.0.0.1:18869).
 * No dependencies. A classic <script src="signpadlib.js"> defines the global
 * `signpadlib` (works from file://); bundlers and Node take it as a CommonJS
 * module; signpadlib.mjs re-exports it for native ES-module imports.
 */
(function (root, factory) {
  "use strict";
  var lib = factory();
  if (typeof module === "object" && module && module.exports) module.exports = lib;
  if (root) root.signpadlib = lib;
})(typeof globalThis !== "undefined" ? globalThis : (typeof self !== "undefined" ? self : this), function () {
  "use strict";

  var DEFAULT_URL = "ws://127.0.0.1:18868";
  var DEFAULT_SIMULATOR_URL = "ws://127.0.0.1:18869";
  // The service waits up to 30 one-second steps while the reader says busy.
  var DEFAULT_TIMEOUT_MS = 40000;
  var DEFAULT_CONNECT_TIMEOUT_MS = 5000;

  // Codes of failures that happen on this side of the connection.
  var CONNECT_FAILED = "connect";   // the service is not running or refused us
  var CONNECTION_CLOSED = "closed"; // the connection dropped while waiting
  var TIMEOUT = "timeout";          // no reply within the call's time-out
  var UNKNOWN_COMMAND = "unknown";  // the service echoed the request back
  var PROTOCOL = "protocol";        // a reply that answers no request of ours
  var BAD_ARGUMENT = "argument";    // refused before anything was sent

  // Commands that never answer, and the one command whose success is 1.
  var NO_REPLY = { collectFingerPrint: true, ctnFingerPrint: true, mcardPowerOff: true };
  var SIGNING = "ZCReadIDCard";

  function SignpadError(code, msg, act, reply) {
    var self = Object.create(SignpadError.prototype);
    var err = new Error(msg);
    self.name = "SignpadError";
    self.message = (act ? act + ": " : "") + msg + (typeof code === "number" ? " (" + code + ")" : "");
    self.code = code;
    self.msg = msg;
    self.act = act || "";
    self.reply = reply || null;
    self.stack = err.stack;
    return self;
  }
  SignpadError.prototype = Object.create(Error.prototype);
  SignpadError.prototype.constructor = SignpadError;

  function WebSocketImpl(options) {
    if (options && options.WebSocket) return options.WebSocket;
    if (typeof WebSocket !== "undefined") return WebSocket;
    throw SignpadError(BAD_ARGUMENT, "no WebSocket implementation: pass options.WebSocket", "");
  }

  // The service turns every ' into " before parsing; \u0027 keeps apostrophes intact.
  function requestText(object) {
    return JSON.stringify(object).replace(/'/g, "\\u0027");
  }

  function openSocket(url, options) {
    var limit = options.connectTimeout || DEFAULT_CONNECT_TIMEOUT_MS;
    return new Promise(function (resolve, reject) {
      var socket;
      try {
        var Impl = WebSocketImpl(options);
        socket = new Impl(url);
      } catch (e) {
        reject(SignpadError(CONNECT_FAILED, "cannot connect to " + url + ": " + e.message, ""));
        return;
      }
      var timer = setTimeout(function () {
        finish(SignpadError(CONNECT_FAILED, "no answer from " + url + " within " + limit + " ms", ""));
        try { socket.close(); } catch (e) { /* already gone */ }
      }, limit);
      function finish(error) {
        clearTimeout(timer);
        socket.onopen = socket.onerror = null;
        socket.onclose = null;
        if (error) reject(error); else resolve(socket);
      }
      socket.onopen = function () { finish(null); };
      socket.onerror = function () {
        finish(SignpadError(CONNECT_FAILED, "cannot connect to " + url + " (is the card reader service running?)", ""));
      };
      socket.onclose = socket.onerror;
    });
  }

  // Replies come strictly in request order on one connection: each reply
  // answers the oldest request still waiting, and its "_tflag" must match.
  function Client(url, options) {
    this.url = url;
    this.options = options;
    this.socket = null;
    this.pending = [];
    this.counter = 0;
    this.prefix = "sp" + Math.floor(Math.random() * 0x7fffffff).toString(36) + "-";
    this.closedByUser = false;
    this.connecting = null;
    this.onclose = null;
    this.onreconnect = null;
  }

  Client.prototype._attach = function (socket) {
    var self = this;
    this.socket = socket;
    socket.onmessage = function (ev) { self._receive(ev.data); };
    socket.onclose = function () {
      if (self.socket !== socket) return;
      self.socket = null;
      self._failAll(SignpadError(CONNECTION_CLOSED, "the connection to the card reader service closed", ""));
      if (typeof self.onclose === "function") self.onclose();
    };
    socket.onerror = function () { /* onclose follows */ };
  };

  Object.defineProperty(Client.prototype, "connected", {
    get: function () { return !!this.socket && this.socket.readyState === 1; }
  });

  Client.prototype._failAll = function (error) {
    var waiting = this.pending;
    this.pending = [];
    waiting.forEach(function (entry) {
      clearTimeout(entry.timer);
      if (!entry.abandoned) entry.reject(error);
    });
  };

  Client.prototype._receive = function (text) {
    if (typeof text !== "string") return;  // binary messages are echoes, not replies
    var reply = null;
    try { reply = JSON.parse(text); } catch (e) { reply = null; }
    var entry;
    if (!reply || typeof reply !== "object" || Array.isArray(reply)) {
      // Only an echo comes back unparsed: the service did not know our request.
      entry = this.pending.shift();
      if (entry) this._settleEcho(entry, text);
      return;
    }
    if (!("functionName" in reply)) {
      entry = this.pending.shift();
      if (entry) this._settleEcho(entry, text);
      return;
    }
    // Find the request this reply answers; abandoned (timed-out) requests
    // ahead of it had their late replies lost or are answered now.
    var tagged = typeof reply._tflag === "string";
    var index = -1;
    for (var i = 0; i < this.pending.length; i++) {
      var e = this.pending[i];
      if (e.act === reply.functionName && (tagged ? e.tag === reply._tflag : e.act === SIGNING)) {
        index = i;
        break;
      }
      if (!e.abandoned) break;  // a live request must be answered first
    }
    if (index < 0) {
      var head = this.pending[0];
      if (head && head.abandoned) { this.pending.shift(); clearTimeout(head.timer); return; }
      if (head) {
        this.pending.shift();
        clearTimeout(head.timer);
        head.reject(SignpadError(PROTOCOL, "reply to " + reply.functionName + " where a reply to " +
                                 head.act + " was due", head.act, reply));
      }
      return;
    }
    var answered = this.pending.splice(0, index + 1);
    entry = answered[index];
    answered.forEach(function (x) { clearTimeout(x.timer); });
    if (entry.abandoned) return;
    var ok = entry.act === SIGNING ? reply.success === 1 : reply.success === 0;
    if (ok) entry.resolve(reply);
    else entry.reject(SignpadError(reply.success, String(reply.msg || ""), entry.act, reply));
  };

  Client.prototype._settleEcho = function (entry, text) {
    clearTimeout(entry.timer);
    if (entry.abandoned) return;
    entry.reject(SignpadError(UNKNOWN_COMMAND, "the service does not know this command", entry.act, text));
  };

  Client.prototype._ensureConnected = function () {
    if (this.connected) return Promise.resolve();
    return this.reconnect();
  };

  // Opens the connection again (after the service restarted, say). A call
  // made while disconnected reconnects by itself.
  Client.prototype.reconnect = function () {
    var self = this;
    if (this.connecting) return this.connecting;
    this.closedByUser = false;
    this.connecting = openSocket(this.url, this.options).then(function (socket) {
      self.connecting = null;
      var old = self.socket;
      self.socket = null;
      if (old) { try { old.close(); } catch (e) { /* gone */ } }
      self._failAll(SignpadError(CONNECTION_CLOSED, "the connection was replaced", ""));
      self._attach(socket);
      if (typeof self.onreconnect === "function") self.onreconnect();
    }, function (error) {
      self.connecting = null;
      throw error;
    });
    return this.connecting;
  };

  Client.prototype.close = function () {
    this.closedByUser = true;
    var socket = this.socket;
    this.socket = null;
    this._failAll(SignpadError(CONNECTION_CLOSED, "the client was closed", ""));
    if (socket) { try { socket.close(); } catch (e) { /* gone */ } }
  };

  // Sends one command; resolves with the reply object, rejects with a
  // SignpadError. opts.timeout (ms) bounds the wait for this call.
  Client.prototype.call = function (act, params, opts) {
    var self = this;
    if (typeof act !== "string" || !act)
      return Promise.reject(SignpadError(BAD_ARGUMENT, "a command name is required", ""));
    var timeout = (opts && opts.timeout) || this.options.timeout || DEFAULT_TIMEOUT_MS;
    return this._ensureConnected().then(function () {
      var request = {};
      var key;
      for (key in params || {}) {
        if (Object.prototype.hasOwnProperty.call(params, key) && params[key] !== undefined && params[key] !== null)
          request[key] = params[key];
      }
      request._act = act;
      var tag = self.prefix + (++self.counter);
      if (act !== SIGNING) request._tflag = tag;
      var text = requestText(request);
      if (NO_REPLY[act]) {
        self.socket.send(text);
        return null;
      }
      return new Promise(function (resolve, reject) {
        var entry = { act: act, tag: tag, resolve: resolve, reject: reject, abandoned: false, timer: null };
        entry.timer = setTimeout(function () {
          // Keep the place in the queue: the service may still answer late.
          entry.abandoned = true;
          reject(SignpadError(TIMEOUT, "no reply within " + timeout + " ms", act));
        }, timeout);
        self.pending.push(entry);
        self.socket.send(text);
      });
    });
  };

  function data(reply) { return reply && typeof reply.data === "string" ? reply.data : ""; }
  function nothing() { return undefined; }
  function num(text) { var n = parseInt(text, 10); return isNaN(n) ? 0 : n; }
  function photoUrl(base64) { return base64 ? "data:image/jpeg;base64," + base64 : null; }
  function missing(value, what, act) {
    if (value !== undefined && value !== null && value !== "") return null;
    return Promise.reject(SignpadError(BAD_ARGUMENT, what + " is required", act));
  }

  // Identity-document members common to every reply; the rest as they come.
  var ID_ENVELOPE = { functionName: 1, success: 1, msg: 1, _tflag: 1, data: 1, Base64: 1 };
  function idCard(reply) {
    var card = { fields: {}, photo: photoUrl(reply.photoBase64), fingerprint: reply.figData || null, reply: reply };
    Object.keys(reply).forEach(function (k) {
      if (!ID_ENVELOPE[k] && k !== "photoBase64" && k !== "figData") card.fields[k] = reply[k];
    });
    card.certType = reply.certType;
    return card;
  }
  var SCI_FIELDS = ["name", "sex", "nation", "birthday", "signdate", "validterm", "cardnumber", "idnumber", "city", "cardveVrsion"];
  function sciCard(reply) {
    var card = { reply: reply };
    SCI_FIELDS.forEach(function (k) { card[k] = reply[k] || ""; });
    return card;
  }

  // Typed helpers, one per command; names follow the commands.
  var P = Client.prototype;
  function c(self, act, params, opts) { return self.call(act, params, opts); }
  function slotNo(slot) { return String(slot === undefined ? 1 : slot); }

  // Reader control.
  P.open = function () { return c(this, "open").then(nothing); };
  P.closeReader = function () { return c(this, "close").then(nothing); };
  P.beep = function () { return c(this, "beep").then(nothing); };
  P.version = function () { return c(this, "version").then(data); };
  // Contact CPU cards ("slotNo": 1 user card, 11-14 SAM slots, 21-24).
  P.cardColdPowerOn = function (slot) { return c(this, "cardClodPowerOn", { slotNo: slotNo(slot) }).then(data); };
  P.cardHotPowerOn = function (slot) { return c(this, "cardHotPowerOn", { slotNo: slotNo(slot) }).then(data); };
  P.cardPowerOff = function (slot) { return c(this, "cardPowerOff", { slotNo: slotNo(slot) }).then(nothing); };
  P.cardRun = function (slot, apdu) {
    return missing(apdu, "apdu", "cardRun") || c(this, "cardRun", { slotNo: slotNo(slot), apdu: apdu }).then(data);
  };
  // Contactless CPU cards and RF field.
  P.mcardPowerOn = function () { return c(this, "mcardPowerOn").then(data); };
  P.mcardRun = function (apdu) { return missing(apdu, "apdu", "mcardRun") || c(this, "mcardRun", { apdu: apdu }).then(data); };
  P.mcardPowerOff = function () { return c(this, "mcardPowerOff").then(nothing); };
  P.openAnt = function () { return c(this, "openAnt").then(nothing); };
  P.closeAnt = function () { return c(this, "closeAnt").then(nothing); };
  // Mifare Classic.
  P.m1Find = function () { return c(this, "cardm1Find").then(data); };
  P.m1Auth = function (addr, key, keyType) {
    return c(this, "cardm1Auth", { addr: addr, key: key, keyType: keyType || "A" }).then(nothing);
  };
  P.m1Read = function (addr) { return c(this, "cardm1Read", { addr: addr }).then(data); };
  P.m1Write = function (addr, hex) { return c(this, "cardm1Write", { addr: addr, data: hex }).then(nothing); };
  P.m1ValueInit = function (addr, value) { return c(this, "cardm1NumInit", { addr: addr, numInit: value }).then(nothing); };
  P.m1ValueAdd = function (addr, value) { return c(this, "cardm1NumAdd", { addr: addr, numValue: value }).then(nothing); };
  P.m1ValueSubtract = function (addr, value) { return c(this, "cardm1NumDe", { addr: addr, numValue: value }).then(nothing); };
  P.m1ValueRead = function (addr) { return c(this, "cardm1NumRead", { addr: addr }).then(function (r) { return num(data(r)); }); };
  // ISO 15693.
  P.iso15693Find = function () { return c(this, "card15693Find").then(data); };
  P.iso15693Read = function (addr) { return c(this, "card15693Read", { addr: addr }).then(data); };
  P.iso15693Write = function (addr, hex) { return c(this, "card15693Write", { addr: addr, data: hex }).then(nothing); };
  P.iso15693WriteAFI = function (value) { return c(this, "card15693WriteAFI", { afidsiddata: value }).then(nothing); };
  P.iso15693LockAFI = function () { return c(this, "card15693LockAFI").then(nothing); };
  P.iso15693WriteDSFID = function (value) { return c(this, "card15693WriteDSFID", { afidsiddata: value }).then(nothing); };
  P.iso15693LockDSFID = function () { return c(this, "card15693LockDSFID").then(nothing); };
  P.iso15693LockBlock = function (addr) { return c(this, "card15693Lock", { addr: addr }).then(nothing); };
  P.iso15693Info = function () { return c(this, "card15693Info").then(data); };
  // 4442 and 4428 memory cards: type is "4442" or "4428".
  function mem(self, act, type, params) {
    var request = params || {};
    request.type = String(type);
    return c(self, act, request);
  }
  function hexSize(hex) { return Math.floor(String(hex || "").length / 2); }
  P.card44PowerOn = function (type) { return mem(this, "card44PowerOn", type).then(data); };
  P.card44PowerOff = function (type) { return mem(this, "card44PowerOff", type).then(nothing); };
  P.card44Read = function (type, offset, size) { return mem(this, "card44Read", type, { offset: offset, size: size }).then(data); };
  P.card44Write = function (type, offset, hex, size) {
    return mem(this, "card44Write", type, { offset: offset, size: size === undefined ? hexSize(hex) : size, data: hex }).then(nothing);
  };
  P.card44AuthPIN = function (type, pin) { return mem(this, "card44AuthPIN", type, { key: pin }).then(nothing); };
  P.card44EditPIN = function (type, newPin) { return mem(this, "card44EditPIN", type, { key: newPin }).then(nothing); };
  P.card44AuthNum = function (type) { return mem(this, "card44AuthNum", type).then(function (r) { return num(data(r)); }); };
  P.card44ReadProtect = function (type, offset, size) { return mem(this, "card44ReadePro", type, { offset: offset, size: size }).then(data); };
  P.card44WriteProtect = function (type, offset, hex, size) {
    return mem(this, "card44WritePro", type, { offset: offset, size: size === undefined ? hexSize(hex) : size, data: hex }).then(nothing);
  };
  // Magnetic stripe.
  P.scardSet = function (settings) {
    var s = settings || {};
    return c(this, "scardSet", { outType: s.outType, mgNum: s.mgNum, outInfo: s.outInfo, appendEnter: s.appendEnter }).then(nothing);
  };
  P.scardGet = function () { return c(this, "scardGet").then(data); };
  // Waits up to outTime seconds for a swipe; the call's time-out grows with it.
  P.scardRead = function (outTime, mgNum, opts) {
    var seconds = num(outTime === undefined ? 0 : outTime) & 0xff;
    var timeout = (opts && opts.timeout) || seconds * 1000 + (this.options.timeout || DEFAULT_TIMEOUT_MS);
    return c(this, "scardRead", { outTime: seconds, mgNum: mgNum === undefined ? 2 : mgNum }, { timeout: timeout }).then(data);
  };
  // Identity documents, bank and social-security cards.
  P.readIDCardUID = function () { return c(this, "readIDCardUID").then(data); };
  P.readIDCard = function () { return c(this, "readIDCard").then(idCard); };
  P.readIDCardEX = function () { return c(this, "readIDCardEX").then(idCard); };
  P.readBankNO = function () { return c(this, "readBankNO").then(data); };
  P.readSci = function (slot) { return c(this, "readSci", { slotNo: slot === undefined ? "11" : String(slot) }).then(sciCard); };
  // Signing window geometry (answers success 1, no tag).
  P.setSignWindow = function (x, y, width, height) {
    return c(this, SIGNING, { x: x, y: y, width: width, height: height }).then(nothing);
  };
  // Fingerprint commands: recognised, never answered.
  P.collectFingerPrint = function () { return c(this, "collectFingerPrint").then(nothing); };
  P.ctnFingerPrint = function () { return c(this, "ctnFingerPrint").then(nothing); };

  function connect(url, options) {
    var client = new Client(url || DEFAULT_URL, options || {});
    return client.reconnect().then(function () { return client; });
  }

  // The simulated service's control endpoint: {"cmd":...} requests, each
  // answered {"ok":true,...} or {"ok":false,"error":...} with its "id".
  function Simulator(socket, options) {
    var self = this;
    this.socket = socket;
    this.options = options;
    this.waiting = {};
    this.counter = 0;
    socket.onmessage = function (ev) {
      var reply;
      try { reply = JSON.parse(ev.data); } catch (e) { return; }
      var entry = self.waiting[reply.id];
      if (!entry) return;
      delete self.waiting[reply.id];
      clearTimeout(entry.timer);
      if (reply.ok) entry.resolve(reply);
      else entry.reject(SignpadError(PROTOCOL, String(reply.error || "refused"), "simulator." + entry.cmd, reply));
    };
    socket.onclose = function () {
      var waiting = self.waiting;
      self.waiting = {};
      Object.keys(waiting).forEach(function (id) {
        clearTimeout(waiting[id].timer);
        waiting[id].reject(SignpadError(CONNECTION_CLOSED, "the simulator control connection closed", "simulator." + waiting[id].cmd));
      });
    };
  }
  Simulator.prototype.send = function (cmd, params) {
    var self = this;
    var request = Object.assign({}, params || {}, { cmd: cmd, id: String(++this.counter) });
    var timeout = this.options.timeout || DEFAULT_CONNECT_TIMEOUT_MS;
    return new Promise(function (resolve, reject) {
      if (self.socket.readyState !== 1) {
        reject(SignpadError(CONNECTION_CLOSED, "the simulator control connection is closed", "simulator." + cmd));
        return;
      }
      var entry = { cmd: cmd, resolve: resolve, reject: reject };
      entry.timer = setTimeout(function () {
        delete self.waiting[request.id];
        reject(SignpadError(TIMEOUT, "no reply within " + timeout + " ms", "simulator." + cmd));
      }, timeout);
      self.waiting[request.id] = entry;
      self.socket.send(JSON.stringify(request));
    });
  };
  Simulator.prototype.list = function () { return this.send("list"); };
  Simulator.prototype.insert = function (kind, place) { return this.send("insert", { kind: kind, place: String(place) }).then(nothing); };
  Simulator.prototype.remove = function (kind, place) { return this.send("remove", { kind: kind, place: String(place) }).then(nothing); };
  Simulator.prototype.swipe = function (tracks) { return this.send("swipe", tracks || {}).then(nothing); };
  Simulator.prototype.unplug = function () { return this.send("unplug").then(nothing); };
  Simulator.prototype.plug = function () { return this.send("plug").then(nothing); };
  Simulator.prototype.busy = function (count) { return this.send("busy", { count: count === undefined ? 1 : count }).then(nothing); };
  Simulator.prototype.close = function () { try { this.socket.close(); } catch (e) { /* gone */ } };

  function connectSimulator(url, options) {
    var opts = options || {};
    return openSocket(url || DEFAULT_SIMULATOR_URL, opts).then(function (socket) { return new Simulator(socket, opts); });
  }

  return {
    connect: connect,
    connectSimulator: connectSimulator,
    SignpadError: SignpadError,
    DEFAULT_URL: DEFAULT_URL,
    DEFAULT_SIMULATOR_URL: DEFAULT_SIMULATOR_URL,
    errors: {
      CONNECT_FAILED: CONNECT_FAILED,
      CONNECTION_CLOSED: CONNECTION_CLOSED,
      TIMEOUT: TIMEOUT,
      UNKNOWN_COMMAND: UNKNOWN_COMMAND,
      PROTOCOL: PROTOCOL,
      BAD_ARGUMENT: BAD_ARGUMENT
    },
    // Messages a page may want to switch on besides the code.
    messages: { PORT_NOT_OPEN: "端口未打开", PORT_NOT_CLOSED: "端口未关闭" },
    Client: Client
  };
});
