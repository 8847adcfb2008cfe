// The Node peer of llm_bench: eventsource-parser (framing) and JSON.parse
// (decoding) on the same event-stream file, read in 64 KiB chunks.
//
//   node sse_peer.mjs FILE
//
// Prints one line per mode: events per second of wall and of processor
// time, MB/s and the peak resident set size.
import { openSync, readSync, closeSync, statSync } from "node:fs";
import { createParser } from "eventsource-parser";

const file = process.argv[2];
const size = statSync(file).size;

function run(decode) {
  let events = 0;
  let text = 0;
  let usage = null;
  const parser = createParser({
    onEvent(ev) {
      events++;
      if (!decode || ev.data === "" || ev.data === "[DONE]") return;
      let chunk;
      try {
        chunk = JSON.parse(ev.data);
      } catch {
        return;
      }
      if (chunk.error) throw new Error(chunk.error.message);
      if (chunk.usage) usage = chunk.usage;
      for (const c of chunk.choices || []) {
        const piece = c?.delta?.content;
        if (piece) text += piece.length;
      }
    },
  });
  const fd = openSync(file, "r");
  const buf = Buffer.allocUnsafe(64 * 1024);
  const dec = new TextDecoder("utf-8");
  for (;;) {
    const n = readSync(fd, buf, 0, buf.length, null);
    if (n === 0) break;
    parser.feed(dec.decode(buf.subarray(0, n), { stream: true }));
  }
  parser.feed(dec.decode());
  closeSync(fd);
  return { events, text, usage };
}

for (const [name, decode] of [["framing", false], ["decode", true]]) {
  run(decode); // warm-up
  let events = 0;
  let bytes = 0;
  const cpu0 = process.cpuUsage();
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < 2) {
    events += run(decode).events;
    bytes += size;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  }
  const cpu = process.cpuUsage(cpu0);
  const cpuSeconds = (cpu.user + cpu.system) / 1e6;
  const rss = process.resourceUsage().maxRSS;
  console.log(
    `peer ${name}: ${(events / elapsed).toFixed(0)} events/s, ` +
      `${(events / cpuSeconds).toFixed(0)} events/cpu_s, ` +
      `${(bytes / elapsed / 1e6).toFixed(1)} MB/s, maxrss ${rss} KiB`,
  );
}
