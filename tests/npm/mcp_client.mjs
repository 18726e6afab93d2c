// Drives `sorvel --mcp` with the official MCP client over stdio, as an AI tool would, and prints
// what the server answered as one JSON object. argv[2]: the path of the sorvel binary; argv[3]:
// a JSON plan {protocolVersion?, calls: [{name, arguments, timeout?}], prompts: [{name, arguments}],
// resources: [uri]}. The child's environment is this process's.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [exe, planText] = process.argv.slice(2);
const plan = JSON.parse(planText);
const transport = new StdioClientTransport({
  command: exe,
  args: ["--mcp"],
  env: process.env,
  stderr: "pipe",
});
let stderr = "";
transport.stderr?.on("data", (d) => (stderr += d));
const client = new Client({ name: "sorvel-test", version: "1.0.0" });
const out = {};
const failed = (e) => ({ error: { code: e.code ?? null, message: String(e.message ?? e) } });
try {
  await client.connect(transport);
  out.server = client.getServerVersion();
  out.tools = (await client.listTools()).tools;
  out.calls = [];
  for (const c of plan.calls ?? []) {
    try {
      out.calls.push(await client.callTool({ name: c.name, arguments: c.arguments ?? {} }, undefined,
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
