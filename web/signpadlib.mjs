// signpadlib.mjs: the client of signpadlib.js for native ES-module imports
// (import signpadlib, { connect } from "./signpadlib.mjs").
import "./signpadlib.js";

const signpadlib = globalThis.signpadlib;
export default signpadlib;
export const { connect, connectSimulator, SignpadError, errors, messages } = signpadlib;
