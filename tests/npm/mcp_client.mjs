// Drives `sorvel --mcp` with the official MCP client over stdio, as an AI tool would, and prints
// what the server answered as one JSON object. argv[2]: the path of the sorvel binary; argv[3]:
// a JSON plan {versions: [text|null], calls: [{name, arguments, fromPrevious?, timeout?}], prompts: [{name,
// arguments}], resources: [uri]}. The child's environment is this process's.
//
// Each entry of `versions` first runs a connection of its own whose initialize request names
// that protocol version (null: none at all) in place of the client's latest; the client's own
// connect then judges the answer as it judges any server's. The report's `versions` holds, per
// entry, the answer line's result, the version the client settled on, and whether the
// connection then served a tools/list.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [exe, planText] = process.argv.slice(2);
const plan = JSON.parse(planText);
const spawnServer = () =>
  new StdioClientTransport({ command: exe, args: ["--mcp"], env: process.env, stderr: "pipe" });

async function negotiate(version) {
  const seen = { requested: version };
  const transport = spawnServer();
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    if (message.method === "initialize") {
      const params = { ...message.params, protocolVersion: version };
      if (version === null) delete params.protocolVersion;
      message = { ...message, params };
    }
    return send(message, options);
  };
  // The answer as it came, before the client's schemas see it.
  let handler;
  Object.defineProperty(transport, "onmessage", {
    configurable: true,
    get: () => handler,
    set: (fn) => {
      handler = fn && ((m, ...rest) => {
        if (seen.answer === undefined && m.id !== undefined) seen.answer = m.result ?? { error: m.error };
        fn(m, ...rest);
      });
    },
  });
  transport.setProtocolVersion = (v) => (seen.negotiated = v);
  const client = new Client({ name: "sorvel-test", version: "1.0.0" });
  try {
    await client.connect(transport);
    seen.tools = (await client.listTools()).tools.length;
  } catch (e) {
    seen.error = String(e.message ?? e);
  }
  await client.close();
  return seen;
}

const out = {};
if (plan.versions) {
  out.versions = [];
  for (const v of plan.versions) out.versions.push(await negotiate(v));
}
const transport = spawnServer();
let stderr = "";
transport.stderr?.on("data", (d) => (stderr += d));
const client = new Client({ name: "sorvel-test", version: "1.0.0" });
const failed = (e) => ({ error: { code: e.code ?? null, message: String(e.message ?? e) } });
try {
  await client.connect(transport);
  out.server = client.getServerVersion();
  out.tools = (await client.listTools()).tools;
  out.calls = [];
  for (const c of plan.calls ?? []) {
    // `fromPrevious` {argument: [key, ...]}: the value at that path of the previous call's result,
    // as an agent passes on the etag that a read gave it.
    const args = { ...(c.arguments ?? {}) };
    for (const [name, path] of Object.entries(c.fromPrevious ?? {}))
      args[name] = path.reduce((v, k) => v?.[k], out.calls.at(-1));
    try {
      out.calls.push(await client.callTool({ name: c.name, arguments: args }, undefined,
                                            { timeout: c.timeout ?? 60000 }));
    } catch (e) {
      out.calls.push(failed(e));
    }
  }
  out.resources = (await client.listResources()).resources;
  out.templates = (await client.listResourceTemplates()).resourceTemplates;
  out.reads = [];
  for (const uri of plan.resources ?? []) {
    try {
      out.reads.push(await client.readResource({ uri }));
    } catch (e) {
      out.reads.push(failed(e));
    }
  }
  out.prompts = (await client.listPrompts()).prompts;
  out.gets = [];
  for (const p of plan.prompts ?? []) {
    try {
      out.gets.push(await client.getPrompt({ name: p.name, arguments: p.arguments }));
    } catch (e) {
      out.gets.push(failed(e));
    }
  }
} catch (e) {
  out.fatal = String(e?.stack ?? e);
}
await client.close();
out.stderr = stderr;
process.stdout.write(JSON.stringify(out) + "\n");
