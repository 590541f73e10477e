// Types of signpadlib.js, the promise client of the card reader service.

/** Failures on this side of the connection; reply failures carry the reply's number. */
export type LocalErrorCode = "connect" | "closed" | "timeout" | "unknown" | "protocol" | "argument";

export interface SignpadError extends Error {
  name: "SignpadError";
  /** The reply's "success" (e.g. -1, -4, -15), or a LocalErrorCode. */
  code: number | LocalErrorCode;
  /** The reply's "msg" (fixed Chinese text per command), or a description. */
  msg: string;
  /** The command ("_act") that failed. */
  act: string;
  /** The reply object, the echoed text for "unknown", or null. */
  reply: Reply | string | null;
}

export interface SignpadErrorConstructor {
  (code: number | LocalErrorCode, msg: string, act?: string, reply?: Reply | string | null): SignpadError;
  new (code: number | LocalErrorCode, msg: string, act?: string, reply?: Reply | string | null): SignpadError;
  readonly prototype: SignpadError;
}

/** One reply of the service (members in the service's order). */
export interface Reply {
  Base64?: string;
  _tflag?: string;
  data?: string;
  functionName: string;
  msg: string;
  success: number;
  [member: string]: string | number | undefined;
}

export interface ConnectOptions {
  /** Default time-out of each call in ms (40000). */
  timeout?: number;
  /** How long connecting may take in ms (5000). */
  connectTimeout?: number;
  /** A WebSocket implementation, for environments without a global one. */
  WebSocket?: unknown;
}

export interface CallOptions {
  /** Time-out of this call in ms. */
  timeout?: number;
}

export type Hex = string;
export type SlotNo = number | string;
export type MemoryCardType = "4442" | "4428";

export interface IdCard {
  /** " " resident card, "J" residence permit, "I" foreign permanent resident, "Y". */
  certType: string;
  /** The document's members: name, sex, people, birthday, address, number, ... */
  fields: Record<string, string>;
  /** The holder's photo as a data: URL (JPEG), or null. */
  photo: string | null;
  /** "figData": 2048 hex digits (readIDCardEX on a card with a fingerprint), or null. */
  fingerprint: Hex | null;
  reply: Reply;
}

export interface SocialSecurityCard {
  name: string; sex: string; nation: string; birthday: string; signdate: string; validterm: string;
  cardnumber: string; idnumber: string; city: string; cardveVrsion: string;
  reply: Reply;
}

export interface StripeSettings {
  /** 0 active output, 1 passive output. */
  outType?: number;
  /** 1, 2, 3 one track; 4 tracks 2 and 3. */
  mgNum?: number;
  /** 0 everything, 1 without start and end characters, 2 data only. */
  outInfo?: number;
  /** 0 no line break after the data, other values a line break. */
  appendEnter?: number;
}

export interface Client {
  readonly url: string;
  readonly connected: boolean;
  /** Called when the connection drops; the next call reconnects. */
  onclose: (() => void) | null;
  /** Called after a reconnect. */
  onreconnect: (() => void) | null;
  /** Any command: resolves with the reply (null for the no-reply commands). */
  call(act: string, params?: Record<string, string | number | undefined>, options?: CallOptions): Promise<Reply | null>;
  reconnect(): Promise<void>;
  /** Closes the connection (not the reader: see closeReader). */
  close(): void;

  // Reader.
  open(): Promise<void>;
  closeReader(): Promise<void>;
  beep(): Promise<void>;
  version(): Promise<string>;
  // Contact CPU cards.
  cardColdPowerOn(slot?: SlotNo): Promise<Hex>;
  cardHotPowerOn(slot?: SlotNo): Promise<Hex>;
  cardPowerOff(slot?: SlotNo): Promise<void>;
  cardRun(slot: SlotNo, apdu: Hex): Promise<Hex>;
  // Contactless CPU cards and RF field.
  mcardPowerOn(): Promise<Hex>;
  mcardRun(apdu: Hex): Promise<Hex>;
  mcardPowerOff(): Promise<void>;
  openAnt(): Promise<void>;
  closeAnt(): Promise<void>;
  // Mifare Classic.
  m1Find(): Promise<Hex>;
  m1Auth(addr: number, key: Hex, keyType?: "A" | "B"): Promise<void>;
  m1Read(addr: number): Promise<Hex>;
  m1Write(addr: number, data: Hex): Promise<void>;
  m1ValueInit(addr: number, value: number): Promise<void>;
  m1ValueAdd(addr: number, value: number): Promise<void>;
  m1ValueSubtract(addr: number, value: number): Promise<void>;
  m1ValueRead(addr: number): Promise<number>;
  // ISO 15693.
  iso15693Find(): Promise<Hex>;
  iso15693Read(addr: number): Promise<Hex>;
  iso15693Write(addr: number, data: Hex): Promise<void>;
  iso15693WriteAFI(value: number): Promise<void>;
  iso15693LockAFI(): Promise<void>;
  iso15693WriteDSFID(value: number): Promise<void>;
  iso15693LockDSFID(): Promise<void>;
  iso15693LockBlock(addr: number): Promise<void>;
  iso15693Info(): Promise<Hex>;
  // 4442 and 4428 memory cards.
  card44PowerOn(type: MemoryCardType): Promise<Hex>;
  card44PowerOff(type: MemoryCardType): Promise<void>;
  card44Read(type: MemoryCardType, offset: number, size: number): Promise<Hex>;
  /** size defaults to the bytes in data. */
  card44Write(type: MemoryCardType, offset: number, data: Hex, size?: number): Promise<void>;
  card44AuthPIN(type: MemoryCardType, pin: Hex): Promise<void>;
  card44EditPIN(type: MemoryCardType, newPin: Hex): Promise<void>;
  card44AuthNum(type: MemoryCardType): Promise<number>;
  /** "00" or "01" per protection bit. */
  card44ReadProtect(type: MemoryCardType, offset: number, size: number): Promise<string>;
  card44WriteProtect(type: MemoryCardType, offset: number, data: Hex, size?: number): Promise<void>;
  // Magnetic stripe.
  scardSet(settings: StripeSettings): Promise<void>;
  scardGet(): Promise<string>;
  /** Waits up to outTime seconds (0-255) for a swipe; the call's time-out grows with it. */
  scardRead(outTime: number, mgNum?: number, options?: CallOptions): Promise<Hex>;
  // Identity documents, bank and social-security cards.
  readIDCardUID(): Promise<Hex>;
  readIDCard(): Promise<IdCard>;
  readIDCardEX(): Promise<IdCard>;
  readBankNO(): Promise<string>;
  readSci(slot?: SlotNo): Promise<SocialSecurityCard>;
  // Signing window ("ZCReadIDCard", success 1).
  setSignWindow(x: number, y: number, width: number, height: number): Promise<void>;
  // Fingerprint: recognised, never answered.
  collectFingerPrint(): Promise<void>;
  ctnFingerPrint(): Promise<void>;
}

export interface SimulatorState {
  ok: true;
  present: boolean;
  kinds: { kind: string; description: string; places: { place: string; holds: string }[] }[];
}

/** A swipe for the simulated head: each track as the head reads it, sentinels
 *  included; none given: Track 2 of a made-up card. fail: the next swipe fails. */
export interface SimulatedSwipe {
  track1?: string;
  track2?: string;
  track3?: string;
  fail?: boolean;
}

/** The control endpoint of signpadlib-sim (ws://127.0.0.1:18869). Places are
 *  contact slot numbers (1, 11-14, 21-24) or "field", "field-15693",
 *  "antenna", "id", "head"; kinds and their places are in docs/commands.md. */
export interface Simulator {
  send(cmd: string, params?: Record<string, unknown>): Promise<Record<string, unknown>>;
  list(): Promise<SimulatorState>;
  insert(kind: string, place: SlotNo): Promise<void>;
  remove(kind: string, place: SlotNo): Promise<void>;
  swipe(tracks?: SimulatedSwipe): Promise<void>;
  unplug(): Promise<void>;
  plug(): Promise<void>;
  busy(count?: number): Promise<void>;
  close(): void;
}

export interface SignpadLib {
  connect(url?: string, options?: ConnectOptions): Promise<Client>;
  connectSimulator(url?: string, options?: ConnectOptions): Promise<Simulator>;
  SignpadError: SignpadErrorConstructor;
  DEFAULT_URL: string;
  DEFAULT_SIMULATOR_URL: string;
  errors: {
    CONNECT_FAILED: "connect"; CONNECTION_CLOSED: "closed"; TIMEOUT: "timeout";
    UNKNOWN_COMMAND: "unknown"; PROTOCOL: "protocol"; BAD_ARGUMENT: "argument";
  };
  messages: { PORT_NOT_OPEN: "端口未打开"; PORT_NOT_CLOSED: "端口未关闭" };
}

declare const signpadlib: SignpadLib;
export default signpadlib;
export const connect: SignpadLib["connect"];
export const connectSimulator: SignpadLib["connectSimulator"];
export const SignpadError: SignpadErrorConstructor;
export const errors: SignpadLib["errors"];
export const messages: SignpadLib["messages"];

declare global {
  /** Defined by <script src="signpadlib.js">. */
  const signpadlib: SignpadLib;
}
