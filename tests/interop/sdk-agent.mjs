#!/usr/bin/env node
// An agent written on the official ACP library, reaching the review tools
// with the official MCP client over the server that session/new names: the
// engine's tests run it as their agent so that both of the engine's wire
// protocols are checked against implementations written elsewhere.
//   "ASK_PERMISSION"     asks permission, answers "PERMISSION <option|cancelled>"
//   "Do not use tools."  streams until cancelled
//   "focus <path>, lines a-b, side S"  calls focus_lines first
// Every other prompt ends with "SDK_AGENT_OK tools=<number of tools>".
import { Readable, Writable } from 'node:stream';
import * as acp from '@agentclientprotocol/sdk';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const sessionId = 'sdk-session-1';
let review = null;
let cancelled = false;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function openReviewTools(servers) {
  const server = servers.find((s) => 'command' in s);
  if (!server) return;
  const env = { ...process.env };
  for (const { name, value } of server.env) env[name] = value;
  review = new Client({ name: 'quillet-sdk-agent', version: '1.0.0' });
  await review.connect(new StdioClientTransport({ command: server.command, args: server.args, env }));
}

async function answer(text, client) {
  const say = (chunk) => client.notify(acp.methods.client.session.update, {
    sessionId, update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: chunk } },
  });
  if (text.includes('ASK_PERMISSION')) {
    const reply = await client.request(acp.methods.client.session.requestPermission, {
      sessionId,
      toolCall: { toolCallId: 'sdk-perm', title: 'Edit a file', kind: 'edit' },
      options: [{ optionId: 'yes', name: 'Yes', kind: 'allow_once' }, { optionId: 'no', name: 'No', kind: 'reject_once' }],
    });
    await say(`PERMISSION ${reply.outcome.outcome === 'selected' ? reply.outcome.optionId : 'cancelled'}`);
    return cancelled ? 'cancelled' : 'end_turn';
  }
  if (text.includes('Do not use tools.')) {
    while (!cancelled) {
      await say('More words. ');
      await sleep(20);
    }
    return 'cancelled';
  }
  const focus = /focus (.+?), lines (\d+)-(\d+), side (LEFT|RIGHT)/.exec(text);
  if (focus) {
    await client.notify(acp.methods.client.session.update, {
      sessionId, update: { sessionUpdate: 'tool_call', toolCallId: 'sdk-focus', title: 'focus_lines', status: 'in_progress' },
    });
    const result = await review.callTool({ name: 'focus_lines', arguments: {
      path: focus[1], startLine: Number(focus[2]), endLine: Number(focus[3]), side: focus[4] } });
    await client.notify(acp.methods.client.session.update, {
      sessionId, update: { sessionUpdate: 'tool_call_update', toolCallId: 'sdk-focus', status: result.isError ? 'failed' : 'completed' },
    });
  }
  const { tools } = await review.listTools();
  await say(`SDK_AGENT_OK tools=${tools.length}`);
  return 'end_turn';
}

acp.agent({ name: 'quillet-sdk-agent' })
  .onRequest(acp.methods.agent.initialize, () => ({
    protocolVersion: acp.PROTOCOL_VERSION, agentCapabilities: { loadSession: false }, authMethods: [],
  }))
  .onRequest(acp.methods.agent.session.new, async ({ params }) => {
    await openReviewTools(params.mcpServers);
    return { sessionId };
  })
  .onRequest(acp.methods.agent.session.prompt, async ({ params, client }) => {
    cancelled = false;
    const text = params.prompt.map((block) => (block.type === 'text' ? block.text : '')).join('');
    return { stopReason: await answer(text, client) };
  })
  .onNotification(acp.methods.agent.session.cancel, () => { cancelled = true; })
  .connect(acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
