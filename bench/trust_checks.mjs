// Five trust checks of blends of real pairs, measured independently of motionblend's own code:
// the poses come from three.js's BVHLoader (parsing and per-channel rotations) and a few lines
// of forward kinematics here. Run through bench/trust_checks.sh, which installs three.js into
// build/bench-node and passes THREE_DIR.
//
//   node bench/trust_checks.mjs [rc|li] [--json] [--pairs dev|bundled|all] [--only TEXT]
//        [--no-default] [--keep DIR] [TOOL OPTIONS...] [, TOOL OPTIONS...]...
//   node bench/trust_checks.mjs --pose FILE FRAME
//
// For each pair it runs the tool (MOTIONBLEND, default build/release/app/motionblend) as
// "rc FIRST SECOND --json" (or "li") once with no blend options and once per option set given
// (sets separated by a lone ","), and prints one row per pair and set. --pairs and --only
// choose the pairs (--only keeps those whose "FIRST x SECOND" holds TEXT), --no-default leaves
// out the run without options, --keep copies each result into DIR (named after mode, pair and
// option set number), --pose prints one frame's world positions as this script computes them.
//
// Definitions (the same for the inputs and the result):
// - Poses: three.js's BVHLoader parses each file; a joint with position channels is placed by
//   those values in place of its OFFSET (the reading of files whose every joint carries position
//   channels equal to its offset, as skeleton A's; three.js's clip adds them to the OFFSET, which
//   would double the bones), other joints by their OFFSET. End sites are points too.
// - Standing height of a frame: highest minus lowest point. A clip's figure height: the mean
//   of that over its frames.
// - H (the unit of every length below): the mean of the two inputs' figure heights; the result
//   is measured with its pair's H, so a crumpled result does not change the yardstick.
// - Pelvis: the joint named Hips (in both skeleton families; skeleton A's top node joint_Root
//   never moves), otherwise the top-most joint whose world position changes.
// - fast: the number of frame steps in which some point moves faster than 15 H/s relative to the
//   pelvis (its world position minus the pelvis's). Passes when the result's count is no more
//   than the more popping input's.
// - height: the result's figure height within [0.9 x the lower input's, 1.1 x the higher's].
// - speed: the pelvis's mean floor speed, its path length in x and z over the clip's duration;
//   passes within [0.8 x the slower input's, 1.2 x the faster input's]. Not applied to the
//   sanity pair (walking forward and backward: a sound blend barely travels).
// - turn: the pelvis's heading from its left-right hip joints (the first joint of each leg that
//   stands off the pelvis), forward = left x up, unwrapped step by step; the total turn is the
//   last heading minus the first. Passes within [less turning input's - 30 deg, more turning
//   input's + 30 deg], signed.
// - skate: the foot points are the joints named foot, ankle or toe and the end sites below them
//   that stand off their joint. A clip's ground is the 2nd percentile over its frames of its
//   lowest foot point's height. A point is in contact in a frame step when at both ends it lies
//   within 0.08 H above that ground (planted ankles stand 0.03-0.06 H high) and its horizontal
//   speed over the step is below 1 H/s. Skate is the mean horizontal speed of the points in
//   contact, in H/s. With the foot cleanup on (the tool reports feet "lock") it passes when no
//   more than the less skating input's; with the cleanup off, no more than the more skating
//   input's. A result in contact in under half the lower input's share of foot-point steps
//   fails ("off the ground": a crumpled or floating result has no skate to measure).
import { execFile } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const benchDir = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(benchDir, '..');
const threeDir = process.env.THREE_DIR ?? path.join(root, 'build/bench-node/node_modules/three');
const THREE = await import(pathToFileURL(path.join(threeDir, 'build/three.module.js')).href);
const { BVHLoader } = await import(
  pathToFileURL(path.join(threeDir, 'examples/jsm/loaders/BVHLoader.js')).href);

const FastLimit = 15;        // H/s
// CONTACT_HEIGHT and CONTACT_SPEED (Infinity: height alone) override the contact thresholds.
const ContactHeight = Number(process.env.CONTACT_HEIGHT ?? 0.08); // H above the clip's ground
const ContactSpeed = Number(process.env.CONTACT_SPEED ?? 1.0);    // H/s, horizontal
if (!(ContactHeight > 0) || !(ContactSpeed > 0)) {
  process.stderr.write('trust_checks: CONTACT_HEIGHT and CONTACT_SPEED must be positive numbers\n');
  process.exit(2);
}
const GroundPercentile = 0.02;
const ContactShareFloor = 0.5; // of the lower input's share of contact steps
const HeightMargin = 0.10;
const SpeedBand = [0.8, 1.2];
const TurnMargin = 30;       // degrees
const FootName = /foot|ankle|toe/i;
const ThresholdStart = 35, ThresholdStep = 5, ThresholdMax = 100;

// ---------- command line ----------
const args = process.argv.slice(2);
let mode = 'rc', json = false, pairSet = 'all', only = null, withDefault = true, keepDir = null;
while (args.length) {
  const a = args[0];
  if (a === 'rc' || a === 'li') mode = a;
  else if (a === '--json') json = true;
  else if (a === '--pairs') { args.shift(); pairSet = args[0]; }
  else if (a === '--only') { args.shift(); only = args[0]; }
  else if (a === '--no-default') withDefault = false;
  else if (a === '--keep') { args.shift(); keepDir = path.resolve(args[0]); }
  else if (a === '--') { args.shift(); break; }
  else break;
  args.shift();
}
const optionSets = [];
if (withDefault) optionSets.push([]);
{
  let current = [];
  for (const a of args) {
    if (a === ',') { if (current.length) optionSets.push(current); current = []; }
    else current.push(a);
  }
  if (current.length) optionSets.push(current);
}
if (!optionSets.length) optionSets.push([]);

// --pose FILE FRAME prints that frame's world positions, one point a line (for cross-checks).
if (args[0] === '--pose') {
  const c = loadClip(path.resolve(args[1]));
  const f = Number(args[2] ?? 0);
  for (let i = 0; i < c.n; i++) console.log(c.names[i], at(c, f, i, 0), at(c, f, i, 1), at(c, f, i, 2));
  process.exit(0);
}

if (keepDir) mkdirSync(keepDir, { recursive: true });
const tool = path.resolve(root, process.env.MOTIONBLEND ?? 'build/release/app/motionblend');
if (!existsSync(tool)) fail(`no motionblend at ${tool} (build it, or set MOTIONBLEND)`);

function findFolder(candidates, probe) {
  for (const c of candidates) if (c && existsSync(path.join(c, probe))) return c;
  return null;
}
const devDir = findFolder([process.env.DEV_CLIPS, path.join(root, '../shared/data/bvh/dev'),
  '/work/shared/data/bvh/dev'], 'bandai1_walk_normal_001.bvh');
const bundledDir = findFolder([process.env.BUNDLED_CLIPS, path.join(root, 'tests/data'),
  path.join(root, 'data'), path.join(root, '../shared/data/bvh')], '131_03.bvh');

// The development pairs (their SOURCES.md's table) and two bundled pairs.
const devPairs = [
  ['bandai1_walk_normal_001', 'bandai1_walk-back_happy_001', { sanity: true }],
  ['bandai1_walk_normal_001', 'bandai1_walk-left_normal_001'],
  ['bandai1_walk-left_normal_001', 'bandai1_walk-right_normal_001'],
  ['xia_angry_01_000', 'xia_childlike_01_000'],
  ['xia_old_01_000', 'xia_sexy_01_001'],
  ['xia_depressed_01_000', 'xia_depressed_13_000'],
  ['xia_proud_01_000', 'xia_sexy_01_001'],
  ['xia_angry_01_000', 'xia_old_01_000'],
].map(([a, b, extra]) => ({ first: a, second: b, dir: devDir, group: 'dev', ...extra }));
const bundledPairs = [['131_01', '131_03'], ['16_35', '16_29']]
  .map(([a, b]) => ({ first: a, second: b, dir: bundledDir, group: 'bundled' }));
let pairs = pairSet === 'dev' ? devPairs : pairSet === 'bundled' ? bundledPairs
  : [...devPairs, ...bundledPairs];
if (only) pairs = pairs.filter(p => `${p.first} x ${p.second}`.includes(only));
for (const p of pairs) {
  if (!p.dir) fail(`no folder holds ${p.first}.bvh (set ${p.group === 'dev' ? 'DEV_CLIPS' : 'BUNDLED_CLIPS'})`);
}

function fail(message) {
  process.stderr.write(`trust_checks: ${message}\n`);
  process.exit(2);
}

// ---------- poses ----------
// Which nodes (in file order, end sites included) carry position channels.
function readNodeKinds(text) {
  const kinds = [];
  const lines = text.slice(0, text.indexOf('MOTION')).split('\n');
  for (let i = 0; i < lines.length; i++) {
    const t = lines[i].trim().split(/\s+/);
    const head = t[0]?.toUpperCase();
    if (head === 'ROOT' || head === 'JOINT') kinds.push({ endSite: false, positions: false });
    else if (head === 'END') kinds.push({ endSite: true, positions: false });
    else if (head === 'CHANNELS') kinds[kinds.length - 1].positions = t.slice(2).some(c => /position/i.test(c));
  }
  return kinds;
}

// World positions of every node in every frame: Float64Array [frame][node][xyz].
function loadClip(file) {
  const text = readFileSync(file, 'latin1');
  const { skeleton, clip } = new BVHLoader().parse(text);
  const bones = skeleton.bones;
  const kinds = readNodeKinds(text);
  if (kinds.length !== bones.length) throw new Error(`${file}: ${kinds.length} nodes against three.js's ${bones.length}`);
  const parent = bones.map(b => bones.indexOf(b.parent));
  const names = [];
  const tracks = [];
  let track = 0;
  for (let i = 0; i < bones.length; i++) {
    names.push(kinds[i].endSite ? `${names[parent[i]]}.end` : bones[i].name);
    if (kinds[i].endSite) { tracks.push(null); continue; }
    tracks.push({ position: clip.tracks[track].values, rotation: clip.tracks[track + 1].values });
    track += 2;
  }
  const frames = clip.tracks[0].times.length;
  const frameTime = frames > 1 ? clip.tracks[0].times[1] - clip.tracks[0].times[0]
    : parseFloat(/Frame Time:\s*(\S+)/.exec(text)[1]);
  const n = bones.length;
  const out = new Float64Array(frames * n * 3);
  const world = bones.map(() => new THREE.Matrix4());
  const local = new THREE.Matrix4();
  const t = new THREE.Vector3(), q = new THREE.Quaternion(), one = new THREE.Vector3(1, 1, 1);
  for (let f = 0; f < frames; f++) {
    for (let i = 0; i < n; i++) {
      const offset = bones[i].position; // three.js sets the rest position to the OFFSET
      const tr = tracks[i];
      if (!tr) { t.copy(offset); q.identity(); }
      else {
        if (kinds[i].positions) {
          // three.js's track holds channel values plus the OFFSET: take the channel values.
          t.set(tr.position[f * 3] - offset.x, tr.position[f * 3 + 1] - offset.y, tr.position[f * 3 + 2] - offset.z);
        } else t.copy(offset);
        q.fromArray(tr.rotation, f * 4);
      }
      local.compose(t, q, one);
      if (parent[i] < 0) world[i].copy(local);
      else world[i].multiplyMatrices(world[parent[i]], local);
      const e = world[i].elements;
      const o = (f * n + i) * 3;
      out[o] = e[12]; out[o + 1] = e[13]; out[o + 2] = e[14];
    }
  }
  const endSite = kinds.map(k => k.endSite), restLength = bones.map(b => b.position.length());
  return { file, names, parent, endSite, restLength, frames, frameTime, n, pos: out };
}

function at(c, f, i, k) { return c.pos[(f * c.n + i) * 3 + k]; }

// The pelvis, the feet's points and the two hip joints of a clip.
function layout(c) {
  let pelvis = c.names.indexOf('Hips');
  if (pelvis < 0) {
    for (let i = 0; i < c.n && pelvis < 0; i++) {
      for (let f = 1; f < c.frames; f++) {
        if (Math.hypot(at(c, f, i, 0) - at(c, 0, i, 0), at(c, f, i, 1) - at(c, 0, i, 1), at(c, f, i, 2) - at(c, 0, i, 2)) > 1e-6) { pelvis = i; break; }
      }
    }
  }
  const isFoot = i => i >= 0 && FootName.test(c.names[i]);
  const feet = footPoints(c);
  // Each leg: the top-most foot joint's chain up to the pelvis; its hip is the first joint
  // of the chain (from the pelvis down) that stands off the pelvis in the first frame.
  const legs = [];
  for (const i of feet) {
    if (isFoot(c.parent[i]) || c.names[i].endsWith('.end')) continue;
    const chain = [];
    for (let j = c.parent[i]; j >= 0 && j !== pelvis; j = c.parent[j]) chain.unshift(j);
    const hip = chain.find(j => Math.hypot(at(c, 0, j, 0) - at(c, 0, pelvis, 0), at(c, 0, j, 1) - at(c, 0, pelvis, 1), at(c, 0, j, 2) - at(c, 0, pelvis, 2)) > 1e-6) ?? chain[0];
    legs.push({ hip, left: /left|[_.]l$/i.test(c.names[i]) || /^L[A-Z]/.test(c.names[i]) });
  }
  const leftHip = legs.find(l => l.left)?.hip, rightHip = legs.find(l => !l.left)?.hip;
  if (pelvis < 0 || leftHip === undefined || rightHip === undefined) throw new Error(`${c.file}: no pelvis or no two legs`);
  return { pelvis, feet, leftHip, rightHip };
}

// The joints named foot, ankle or toe, and the end sites below them that stand off their joint.
function footPoints(c) {
  return c.names.flatMap((name, i) => FootName.test(name) && !(c.endSite[i] && c.restLength[i] < 1e-9) ? [i] : []);
}

function percentile(values, p) {
  const s = Float64Array.from(values).sort();
  return s[Math.min(s.length - 1, Math.max(0, Math.floor(p * (s.length - 1))))];
}

// The figures of one clip measured with the yardstick H.
function figuresOf(c, H) {
  const dt = c.frameTime;
  let heightSum = 0;
  const feet = footPoints(c);
  const lowestFoot = new Float64Array(c.frames);
  for (let f = 0; f < c.frames; f++) {
    let lo = Infinity, hi = -Infinity;
    for (let i = 0; i < c.n; i++) { const y = at(c, f, i, 1); lo = Math.min(lo, y); hi = Math.max(hi, y); }
    heightSum += hi - lo;
    let footLo = Infinity;
    for (const i of feet) footLo = Math.min(footLo, at(c, f, i, 1));
    lowestFoot[f] = footLo;
  }
  const height = heightSum / c.frames;
  if (!H) return { height };
  const { pelvis, leftHip, rightHip } = layout(c);
  const ground = percentile(lowestFoot, GroundPercentile);
  let fast = 0, peak = 0, peakFrame = -1, path = 0, contactSpeed = 0, contacts = 0, footSteps = 0;
  let heading = null, turn = 0;
  const headingAt = f => {
    const lx = at(c, f, leftHip, 0) - at(c, f, rightHip, 0), lz = at(c, f, leftHip, 2) - at(c, f, rightHip, 2);
    return Math.atan2(-lz, lx) * 180 / Math.PI;
  };
  heading = headingAt(0);
  const firstHeading = heading;
  for (let f = 0; f + 1 < c.frames; f++) {
    let stepPeak = 0;
    for (let i = 0; i < c.n; i++) {
      if (i === pelvis) continue;
      let d2 = 0;
      for (let k = 0; k < 3; k++) {
        const d = (at(c, f + 1, i, k) - at(c, f + 1, pelvis, k)) - (at(c, f, i, k) - at(c, f, pelvis, k));
        d2 += d * d;
      }
      stepPeak = Math.max(stepPeak, Math.sqrt(d2) / dt / H);
    }
    if (stepPeak > FastLimit) fast++;
    if (stepPeak > peak) { peak = stepPeak; peakFrame = f + 1; }
    path += Math.hypot(at(c, f + 1, pelvis, 0) - at(c, f, pelvis, 0), at(c, f + 1, pelvis, 2) - at(c, f, pelvis, 2));
    for (const i of feet) {
      footSteps++;
      const h0 = (at(c, f, i, 1) - ground) / H, h1 = (at(c, f + 1, i, 1) - ground) / H;
      const v = Math.hypot(at(c, f + 1, i, 0) - at(c, f, i, 0), at(c, f + 1, i, 2) - at(c, f, i, 2)) / dt / H;
      if (h0 < ContactHeight && h1 < ContactHeight && v < ContactSpeed) { contacts++; contactSpeed += v; }
    }
    const next = headingAt(f + 1);
    let d = next - heading;
    d -= 360 * Math.round(d / 360);
    turn += d;
    heading = next;
  }
  const duration = Math.max(1, c.frames - 1) * dt;
  return {
    frames: c.frames, height: height / H, fast, peak, peakFrame,
    speed: path / duration / H, turn, firstHeading,
    skate: contacts ? contactSpeed / contacts : 0, contactShare: footSteps ? contacts / footSteps : 0,
  };
}

// ---------- running the tool ----------
function run(argv) {
  return new Promise(resolve => {
    execFile(tool, argv, { maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      resolve({ code: error ? (typeof error.code === 'number' ? error.code : 1) : 0, stdout, stderr });
    });
  });
}

const ExitNoPath = 3;
const workDir = mkdtempSync(path.join(tmpdir(), 'trust-checks-'));
process.on('exit', () => rmSync(workDir, { recursive: true, force: true }));
let runCount = 0;

async function blend(pair, options, startThreshold) {
  const first = path.join(pair.dir, `${pair.first}.bvh`), second = path.join(pair.dir, `${pair.second}.bvh`);
  for (let threshold = startThreshold; ; threshold += ThresholdStep) {
    const out = path.join(workDir, `run${runCount++}`);
    const argv = [mode, first, second, '--json', '-o', out, ...(mode === 'rc' ? ['--threshold', String(threshold)] : []), ...options];
    const r = await run(argv);
    if (mode === 'rc' && r.code === ExitNoPath && threshold + ThresholdStep <= ThresholdMax) continue;
    if (r.code !== 0) {
      const message = r.stderr.split('\n').map(l => l.trim()).filter(l => l && !l.startsWith('Run with --help'));
      return { error: `${message[0] ?? 'no message'} (exit ${r.code}${r.code === ExitNoPath ? `, threshold ${threshold}` : ''})`, threshold };
    }
    const summary = JSON.parse(r.stdout);
    return { summary, threshold: mode === 'rc' ? threshold : null };
  }
}

// Runs jobs with at most `limit` at once.
async function pool(jobs, limit) {
  const results = new Array(jobs.length);
  let next = 0;
  await Promise.all(Array.from({ length: Math.min(limit, jobs.length) }, async () => {
    while (next < jobs.length) { const i = next++; results[i] = await jobs[i](); }
  }));
  return results;
}

const inputCache = new Map();
function inputFigures(file) {
  if (!inputCache.has(file)) inputCache.set(file, loadClip(file));
  return inputCache.get(file);
}

function judge(pair, a, b, r, feet) {
  const lo = (x, y) => Math.min(x, y), hi = (x, y) => Math.max(x, y);
  const checks = {};
  checks.fast = { pass: r.fast <= hi(a.fast, b.fast), result: r.fast, first: a.fast, second: b.fast, limit: hi(a.fast, b.fast) };
  const hRange = [(1 - HeightMargin) * lo(a.height, b.height), (1 + HeightMargin) * hi(a.height, b.height)];
  checks.height = { pass: r.height >= hRange[0] && r.height <= hRange[1], result: r.height, first: a.height, second: b.height, range: hRange };
  const sRange = [SpeedBand[0] * lo(a.speed, b.speed), SpeedBand[1] * hi(a.speed, b.speed)];
  checks.speed = { pass: pair.sanity ? null : r.speed >= sRange[0] && r.speed <= sRange[1], result: r.speed, first: a.speed, second: b.speed, range: sRange };
  const tRange = [lo(a.turn, b.turn) - TurnMargin, hi(a.turn, b.turn) + TurnMargin];
  checks.turn = { pass: r.turn >= tRange[0] && r.turn <= tRange[1], result: r.turn, first: a.turn, second: b.turn, range: tRange };
  const skateLimit = feet === 'off' ? hi(a.skate, b.skate) : lo(a.skate, b.skate);
  // A result whose feet hardly touch the ground has little skate to measure: it fails.
  const grounded = r.contactShare >= ContactShareFloor * lo(a.contactShare, b.contactShare);
  checks.skate = { pass: grounded && r.skate <= skateLimit, result: r.skate, first: a.skate, second: b.skate, limit: skateLimit, feet, grounded,
    contactShare: { result: r.contactShare, first: a.contactShare, second: b.contactShare } };
  const all = Object.values(checks).every(c => c.pass !== false);
  return { checks, all };
}

const jobs = [];
const rows = [];
for (const pair of pairs) {
  jobs.push(async () => {
    const firstClip = inputFigures(path.join(pair.dir, `${pair.first}.bvh`));
    const secondClip = inputFigures(path.join(pair.dir, `${pair.second}.bvh`));
    const H = (figuresOf(firstClip).height + figuresOf(secondClip).height) / 2;
    const a = figuresOf(firstClip, H), b = figuresOf(secondClip, H);
    let threshold = ThresholdStart;
    const out = [];
    for (const options of optionSets) {
      const res = await blend(pair, options, threshold);
      const row = { pair: `${pair.first} x ${pair.second}`, group: pair.group, sanity: !!pair.sanity, mode,
        options: options.join(' ') || 'default', threshold: res.threshold, H };
      if (res.error) { out.push({ ...row, error: res.error }); continue; }
      if (res.threshold) threshold = res.threshold;
      const resultFile = res.summary.result.file;
      const r = figuresOf(loadClip(resultFile), H);
      const feet = res.summary.result.feet ?? (options.join(' ').includes('--feet off') ? 'off' : 'lock');
      if (keepDir) {
        row.kept = path.join(keepDir, `${mode}-${pair.first}-x-${pair.second}-set${optionSets.indexOf(options)}.bvh`);
        copyFileSync(resultFile, row.kept);
      }
      rmSync(path.dirname(resultFile), { recursive: true, force: true });
      out.push({ ...row, feet, frames: r.frames, figures: { first: a, second: b, result: r }, ...judge(pair, a, b, r, feet) });
    }
    return out;
  });
}
const started = Date.now();
for (const group of await pool(jobs, Number(process.env.JOBS ?? 4))) rows.push(...group);

// ---------- report ----------
const setNames = optionSets.map(o => o.join(' ') || 'default');
if (json) {
  const definitions = { FastLimit, ContactHeight, ContactSpeed, GroundPercentile, ContactShareFloor, HeightMargin, SpeedBand, TurnMargin };
  process.stdout.write(JSON.stringify({ mode, tool, optionSets: setNames, definitions, rows }, null, 1) + '\n');
  process.exit(rows.some(r => r.error) ? 1 : 0);
}
const short = name => name.replace(/^bandai1_/, '').replace(/^xia_/, '').replace(/_normal_001|_happy_001|_0\d\d$/g, '');
const mark = p => p === null ? 'n/a' : p ? 'ok' : 'FAIL';
const f2 = x => x.toFixed(2), f0 = x => (Math.abs(x) < 0.5 ? 0 : x).toFixed(0);
const header = ['pair', 'options', 'thr', 'fast', 'r (a b)', 'height', 'r (a b) H', 'speed', 'r (a b) H/s',
  'turn', 'r (a b) deg', 'skate', 'r (a b) H/s', 'feet', 'all'];
const table = [header];
for (const row of rows) {
  const [first, second] = row.pair.split(' x ');
  const head = [`${short(first)} x ${short(second)}`, row.options, row.threshold ?? '-'];
  if (row.error) { table.push([...head, `error: ${row.error}`]); continue; }
  const c = row.checks;
  table.push([...head,
    mark(c.fast.pass), `${c.fast.result} (${c.fast.first} ${c.fast.second})`,
    mark(c.height.pass), `${f2(c.height.result)} (${f2(c.height.first)} ${f2(c.height.second)})`,
    mark(c.speed.pass), `${f2(c.speed.result)} (${f2(c.speed.first)} ${f2(c.speed.second)})`,
    mark(c.turn.pass), `${f0(c.turn.result)} (${f0(c.turn.first)} ${f0(c.turn.second)})`,
    mark(c.skate.pass), `${f2(c.skate.result)} (${f2(c.skate.first)} ${f2(c.skate.second)})${c.skate.grounded ? '' : ' off the ground'}`,
    c.skate.feet, row.all ? 'yes' : 'no',
  ]);
}
// Widths from the rows that fill every column (an error row runs on past them).
const widths = header.map((_, i) => Math.max(...table.filter(r => r.length === header.length).map(r => String(r[i]).length)));
const print = cells => console.log(cells.map((c, i) => i + 1 < cells.length ? String(c).padEnd(widths[i]) : String(c)).join(' ').trimEnd());
console.log(`motionblend ${mode}: five checks with poses from three.js's BVHLoader; lengths in H, the inputs' mean figure height`);
if (ContactHeight !== 0.08 || ContactSpeed !== 1) console.log(`foot contact: within ${ContactHeight} H of the ground, slower than ${ContactSpeed} H/s`);
console.log('fast: steps over 15 H/s; height: mean figure height; speed: pelvis floor speed; turn: pelvis heading change;');
console.log('skate: feet in contact; r: the result, a and b: the first and second input; thr: the area threshold used');
for (const cells of table) print(cells);
for (const name of setNames) {
  const dev = rows.filter(r => r.group === 'dev' && r.options === name);
  if (!dev.length) continue;
  const count = check => dev.filter(r => r.checks?.[check].pass !== false && !r.error).length;
  console.log(`${name}: all five on ${dev.filter(r => r.all).length} of ${dev.length} development pairs` +
    ` (${['fast', 'height', 'speed', 'turn', 'skate'].map(k => `${k} ${count(k)}`).join(', ')})`);
}
console.log(`(${runCount} tool runs in ${((Date.now() - started) / 1000).toFixed(1)} s)`);
process.exit(rows.some(r => r.error) ? 1 : 0);
