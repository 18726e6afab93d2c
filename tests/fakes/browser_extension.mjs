// A stand-in for the paired browser extension: it pairs with the local API (as an extension
// page, with its Origin), keeps a long poll open for login jobs, and reports each job it gets
// as the real extension would after filling the form. Prints one JSON line per event.
//
// Usage: node browser_extension.mjs PORT JOBS   (ends after JOBS reports, or 60 s)

const [port, jobsWanted] = [process.argv[2], Number(process.argv[3] ?? 1)];
const base = `http://127.0.0.1:${port}`;
const origin = { Origin: 'chrome-extension://sorvelstandin' };
const say = (o) => console.log(JSON.stringify(o));

setTimeout(() => {
  say({ event: 'timeout' });
  process.exit(2);
}, 60_000).unref();

const pair = await fetch(`${base}/api/pair`, { method: 'POST', headers: origin });
const paired = await pair.json();
say({ event: 'paired', status: pair.status, scope: paired.scope, name: paired.name });
if (pair.status !== 200) process.exit(1);
const auth = { ...origin, Authorization: `Bearer ${paired.token}` };

let reported = 0;
while (reported < jobsWanted) {
  const poll = await fetch(`${base}/api/browser/jobs?wait=20`, { headers: auth });
  const { job } = await poll.json();
  if (!job) continue;
  say({ event: 'job', id: job.id, url: job.url ?? null, label: job.credential.label,
        fields: Object.keys(job.credential.fields), requestedBy: job.requestedBy });
  const result = await fetch(`${base}/api/browser/jobs/${job.id}/result`, {
    method: 'POST',
    headers: { ...auth, 'Content-Type': 'application/json' },
    body: JSON.stringify({ ok: true, message: `filled ${job.credential.label}` }),
  });
  say({ event: 'reported', status: result.status });
  reported += 1;
}
