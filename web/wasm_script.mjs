// Writes WebAssembly into a script, for a page opened as a file, which
// may load scripts but fetch nothing:
//   node wasm_script.mjs IN.wasm OUT.js
import fs from "node:fs";

const [input, output] = process.argv.slice(2);
if (!input || !output) {
  console.error("usage: node wasm_script.mjs IN.wasm OUT.js");
  process.exit(2);
}
const base64 = fs.readFileSync(input).toString("base64");
fs.writeFileSync(output, `// ${input} for a page opened as a file: written by wasm_script.mjs\nself.hinokiWasmBase64 = "${base64}";\n`);
