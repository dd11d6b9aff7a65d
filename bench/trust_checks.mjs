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
//   that stand off their joint. A clip's ground is the 20th percentile over its frames of its
//   lowest foot point's height (a stretch of frames in which the feet sink does not move it).
//   A point is in contact in a frame step when at both ends it lies less than 0.08 H above that
//   ground (below it counts; planted ankles stand 0.03-0.06 H high) and its horizontal speed
//   over the step is below 1 H/s. Skate is the mean horizontal speed of the points in contact,
//   in H/s. With the foot cleanup on (the tool reports feet "lock") it passes when no
//   more than the less skating input's; with the cleanup off, no more than the more skating
//   input's. A result in contact in under half the lower input's share of foot-point steps
//   fails ("off the ground": a crumpled or floating result has no skate to measure).
import { execFile } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const threeDir = process.env.THREE_DIR ?? path.join(root, 'build/bench-node/node_modules/three');
const THREE = await import(pathToFileURL(path.join(threeDir, 'build/three.module.js')).href);
const { BVHLoader } = await import(
  pathToFileURL(path.join(threeDir, 'examples/jsm/loaders/BVHLoader.js')).href);

// ---------- thresholds ----------
const FastLimit = 15; // H/s
// CONTACT_HEIGHT and CONTACT_SPEED (Infinity: height alone) override the contact limits.
const DefaultContactHeight = 0.08, DefaultContactSpeed = 1;
const ContactHeight = Number(process.env.CONTACT_HEIGHT ?? DefaultContactHeight); // H above ground
const ContactSpeed = Number(process.env.CONTACT_SPEED ?? DefaultContactSpeed); // H/s, horizontal
const GroundPercentile = 0.2; // of the clip's per-frame lowest foot point
const ContactShareFloor = 0.5; // of the lower input's share of contact steps
const HeightMargin = 0.1;
const SpeedBand = [0.8, 1.2];
const TurnMargin = 30; // degrees
const FootName = /foot|ankle|toe/i;
const ThresholdStart = 35, ThresholdStep = 5, ThresholdMax = 100;
const ExitNoPath = 3; // motionblend's exit status when the grid has no path

class TUsageError extends Error {}

// ---------- poses ----------
// Per node in file order (end sites included): whether it is an end site and whether its
// CHANNELS hold positions.
function readNodeKinds(text) {
  const kinds = [];
  const motion = text.search(/^\s*MOTION\b/m);
  for (const line of text.slice(0, motion < 0 ? text.length : motion).split('\n')) {
    const t = line.trim().split(/\s+/);
    const head = t[0]?.toUpperCase();
    if (head === 'ROOT' || head === 'JOINT') kinds.push({ endSite: false, positions: false });
    else if (head === 'END') kinds.push({ endSite: true, positions: false });
    else if (head === 'CHANNELS' && kinds.length) {
      kinds[kinds.length - 1].positions = t.slice(2).some(c => /position/i.test(c));
    }
  }
  return kinds;
}

// A clip's world positions of every node in every frame: pos is [frame][node][xyz].
function loadClip(file) {
  const text = readFileSync(file, 'latin1');
  const { skeleton, clip } = new BVHLoader().parse(text);
  const bones = skeleton.bones;
  const kinds = readNodeKinds(text);
  if (kinds.length !== bones.length) {
    throw new Error(`${file}: ${kinds.length} nodes here against three.js's ${bones.length}`);
  }
  const parent = bones.map(b => bones.indexOf(b.parent));
  const names = [];
  const tracks = [];
  let track = 0;
  for (let i = 0; i < bones.length; i++) {
    names.push(kinds[i].endSite ? `${names[parent[i]]}.end` : bones[i].name);
    if (kinds[i].endSite) {
      tracks.push(null);
      continue;
    }
    tracks.push({ position: clip.tracks[track].values, rotation: clip.tracks[track + 1].values });
    track += 2;
  }
  const frames = track ? clip.tracks[0].times.length : 0;
  if (frames === 0) throw new Error(`${file}: no frames`);
  const frameTime = parseFloat(/Frame Time:\s*(\S+)/.exec(text)?.[1]);
  if (!(frameTime > 0)) throw new Error(`${file}: no positive frame time`);
  const n = bones.length;
  const pos = new Float64Array(frames * n * 3);
  const world = bones.map(() => new THREE.Matrix4());
  const local = new THREE.Matrix4();
  const t = new THREE.Vector3(), q = new THREE.Quaternion(), one = new THREE.Vector3(1, 1, 1);
  for (let f = 0; f < frames; f++) {
    for (let i = 0; i < n; i++) {
      const offset = bones[i].position; // three.js sets a bone's rest position to its OFFSET
      const tr = tracks[i];
      if (!tr) {
        t.copy(offset);
        q.identity();
      } else {
        const p = tr.position;
        // three.js's track holds the channel values plus the OFFSET: take the channel values.
        if (kinds[i].positions) t.set(p[f * 3] - offset.x, p[f * 3 + 1] - offset.y, p[f * 3 + 2] - offset.z);
        else t.copy(offset);
        q.fromArray(tr.rotation, f * 4);
      }
      local.compose(t, q, one);
      if (parent[i] < 0) world[i].copy(local);
      else world[i].multiplyMatrices(world[parent[i]], local);
      const e = world[i].elements;
      const o = (f * n + i) * 3;
      pos[o] = e[12];
      pos[o + 1] = e[13];
      pos[o + 2] = e[14];
    }
  }
  const endSite = kinds.map(k => k.endSite), restLength = bones.map(b => b.position.length());
  return { file, names, parent, endSite, restLength, frames, frameTime, n, pos };
}

function at(c, f, i, k) {
  return c.pos[(f * c.n + i) * 3 + k];
}

function distance(c, f, i, g, j) {
  return Math.hypot(at(c, f, i, 0) - at(c, g, j, 0), at(c, f, i, 1) - at(c, g, j, 1), at(c, f, i, 2) - at(c, g, j, 2));
}

// The joints named foot, ankle or toe, and the end sites below them that stand off their joint.
function footPoints(c) {
  return c.names.flatMap((name, i) => (FootName.test(name) && !(c.endSite[i] && c.restLength[i] < 1e-9) ? [i] : []));
}

// The pelvis and the two hip joints of a clip.
function layout(c) {
  let pelvis = c.names.indexOf('Hips');
  for (let i = 0; i < c.n && pelvis < 0; i++) {
    for (let f = 1; f < c.frames && pelvis < 0; f++) if (distance(c, f, i, 0, i) > 1e-6) pelvis = i;
  }
  if (pelvis < 0) throw new Error(`${c.file}: no joint moves`);
  const isFoot = i => i >= 0 && FootName.test(c.names[i]);
  // Each leg: the chain from the pelvis down to its top-most foot joint; its hip is the first
  // joint of the chain that stands off the pelvis.
  const legs = [];
  for (let i = 0; i < c.n; i++) {
    if (!isFoot(i) || c.endSite[i] || isFoot(c.parent[i])) continue;
    const chain = [];
    for (let j = c.parent[i]; j >= 0 && j !== pelvis; j = c.parent[j]) chain.unshift(j);
    const hip = chain.find(j => distance(c, 0, j, 0, pelvis) > 1e-6) ?? chain[0];
    legs.push({ hip, left: /left|[_.]l$/i.test(c.names[i]) || /^L[A-Z]/.test(c.names[i]) });
  }
  const leftHip = legs.find(l => l.left)?.hip, rightHip = legs.find(l => !l.left)?.hip;
  if (leftHip === undefined || rightHip === undefined) throw new Error(`${c.file}: no left and right leg`);
  return { pelvis, leftHip, rightHip };
}

function percentile(values, p) {
  const s = Float64Array.from(values).sort();
  return s[Math.min(s.length - 1, Math.max(0, Math.floor(p * (s.length - 1))))];
}

// A clip's figure height: the mean over its frames of its highest minus its lowest point.
function figureHeight(c) {
  let sum = 0;
  for (let f = 0; f < c.frames; f++) {
    let lo = Infinity, hi = -Infinity;
    for (let i = 0; i < c.n; i++) {
      const y = at(c, f, i, 1);
      lo = Math.min(lo, y);
      hi = Math.max(hi, y);
    }
    sum += hi - lo;
  }
  return sum / c.frames;
}

// The figures of one clip, lengths in the yardstick H.
function figuresOf(c, H) {
  const dt = c.frameTime;
  const feet = footPoints(c);
  const { pelvis, leftHip, rightHip } = layout(c);
  const lowestFoot = new Float64Array(c.frames);
  for (let f = 0; f < c.frames; f++) lowestFoot[f] = Math.min(...feet.map(i => at(c, f, i, 1)));
  const ground = percentile(lowestFoot, GroundPercentile);
  const headingAt = f => {
    const lx = at(c, f, leftHip, 0) - at(c, f, rightHip, 0), lz = at(c, f, leftHip, 2) - at(c, f, rightHip, 2);
    return (Math.atan2(-lz, lx) * 180) / Math.PI; // forward = left x up; 0 faces +Z, 90 faces +X
  };
  let fast = 0, peak = 0, peakFrame = -1, floorPath = 0, contactSpeed = 0, contacts = 0, footSteps = 0;
  let heading = headingAt(0), turn = 0;
  const firstHeading = heading;
  for (let f = 0; f + 1 < c.frames; f++) {
    let stepPeak = 0;
    for (let i = 0; i < c.n; i++) {
      if (i === pelvis) continue;
      let d2 = 0;
      for (let k = 0; k < 3; k++) {
        const d = at(c, f + 1, i, k) - at(c, f + 1, pelvis, k) - (at(c, f, i, k) - at(c, f, pelvis, k));
        d2 += d * d;
      }
      stepPeak = Math.max(stepPeak, Math.sqrt(d2) / dt / H);
    }
    if (stepPeak > FastLimit) fast++;
    if (stepPeak > peak) {
      peak = stepPeak;
      peakFrame = f;
    }
    floorPath += Math.hypot(at(c, f + 1, pelvis, 0) - at(c, f, pelvis, 0), at(c, f + 1, pelvis, 2) - at(c, f, pelvis, 2));
    for (const i of feet) {
      footSteps++;
      const h0 = (at(c, f, i, 1) - ground) / H, h1 = (at(c, f + 1, i, 1) - ground) / H;
      const v = Math.hypot(at(c, f + 1, i, 0) - at(c, f, i, 0), at(c, f + 1, i, 2) - at(c, f, i, 2)) / dt / H;
      if (h0 < ContactHeight && h1 < ContactHeight && v < ContactSpeed) {
        contacts++;
        contactSpeed += v;
      }
    }
    const next = headingAt(f + 1);
    turn += next - heading - 360 * Math.round((next - heading) / 360);
    heading = next;
  }
  const duration = Math.max(1, c.frames - 1) * dt;
  return {
    frames: c.frames, frameTime: dt, height: figureHeight(c) / H, fast, peak, peakFrame,
    speed: floorPath / duration / H, turn, firstHeading,
    skate: contacts ? contactSpeed / contacts : 0, contactShare: footSteps ? contacts / footSteps : 0,
  };
}

// The five checks of a result r against its inputs a and b.
function judge(pair, a, b, r, feet) {
  const lo = Math.min, hi = Math.max;
  const within = (x, range) => x >= range[0] && x <= range[1];
  const fastLimit = hi(a.fast, b.fast);
  const heightRange = [(1 - HeightMargin) * lo(a.height, b.height), (1 + HeightMargin) * hi(a.height, b.height)];
  const speedRange = [SpeedBand[0] * lo(a.speed, b.speed), SpeedBand[1] * hi(a.speed, b.speed)];
  const turnRange = [lo(a.turn, b.turn) - TurnMargin, hi(a.turn, b.turn) + TurnMargin];
  const skateLimit = feet === 'off' ? hi(a.skate, b.skate) : lo(a.skate, b.skate);
  // A result whose feet hardly touch the ground has little skate to measure: it fails.
  const grounded = r.contactShare >= ContactShareFloor * lo(a.contactShare, b.contactShare);
  const figure = key => ({ result: r[key], first: a[key], second: b[key] });
  const checks = {
    fast: { pass: r.fast <= fastLimit, ...figure('fast'), limit: fastLimit },
    height: { pass: within(r.height, heightRange), ...figure('height'), range: heightRange },
    speed: { pass: pair.sanity ? null : within(r.speed, speedRange), ...figure('speed'), range: speedRange },
    turn: { pass: within(r.turn, turnRange), ...figure('turn'), range: turnRange },
    skate: {
      pass: grounded && r.skate <= skateLimit, ...figure('skate'), limit: skateLimit, feet, grounded,
      contactShare: figure('contactShare'),
    },
  };
  return { checks, all: Object.values(checks).every(c => c.pass !== false) };
}

// ---------- command line ----------
function parseArguments(argv) {
  const args = [...argv];
  const o = { mode: 'rc', json: false, pairSet: 'all', only: null, withDefault: true, keepDir: null };
  const value = name => {
    args.shift();
    if (!args.length) throw new TUsageError(`${name} needs a value`);
    return args[0];
  };
  while (args.length) {
    const a = args[0];
    if (a === 'rc' || a === 'li') o.mode = a;
    else if (a === '--json') o.json = true;
    else if (a === '--pairs') o.pairSet = value(a);
    else if (a === '--only') o.only = value(a);
    else if (a === '--no-default') o.withDefault = false;
    else if (a === '--keep') o.keepDir = path.resolve(value(a));
    else if (a === '--') {
      args.shift();
      break;
    } else break;
    args.shift();
  }
  if (!['dev', 'bundled', 'all'].includes(o.pairSet)) throw new TUsageError(`--pairs takes dev, bundled or all, not '${o.pairSet}'`);
  o.optionSets = o.withDefault ? [[]] : [];
  let current = [];
  for (const a of args) {
    if (a !== ',') current.push(a);
    else if (current.length) {
      o.optionSets.push(current);
      current = [];
    }
  }
  if (current.length) o.optionSets.push(current);
  if (!o.optionSets.length) o.optionSets.push([]);
  return o;
}

function findFolder(candidates, probe) {
  return candidates.find(c => c && existsSync(path.join(c, probe))) ?? null;
}

// The development pairs (the "Pairs and what they exercise" table of their SOURCES.md) and two
// bundled pairs.
function choosePairs(o) {
  const devDir = findFolder([process.env.DEV_CLIPS, path.join(root, '../shared/data/bvh/dev'),
    '/work/shared/data/bvh/dev'], 'bandai1_walk_normal_001.bvh');
  const bundledDir = findFolder([process.env.BUNDLED_CLIPS, path.join(root, 'tests/data'),
    path.join(root, 'data'), path.join(root, '../shared/data/bvh')], '131_03.bvh');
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
  let pairs = o.pairSet === 'dev' ? devPairs : o.pairSet === 'bundled' ? bundledPairs : [...devPairs, ...bundledPairs];
  if (o.only) pairs = pairs.filter(p => `${p.first} x ${p.second}`.includes(o.only));
  if (!pairs.length) throw new TUsageError(`no pair matches '${o.only}'`);
  for (const p of pairs) {
    if (!p.dir) throw new TUsageError(`no folder holds ${p.first}.bvh (set ${p.group === 'dev' ? 'DEV_CLIPS' : 'BUNDLED_CLIPS'})`);
  }
  return pairs;
}

// ---------- running the tool ----------
function run(tool, argv) {
  return new Promise(resolve => {
    execFile(tool, argv, { maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      resolve({ code: error ? (typeof error.code === 'number' ? error.code : 1) : 0, stdout, stderr });
    });
  });
}

// Runs jobs with at most `limit` at once, results in the jobs' order.
async function pool(jobs, limit) {
  const results = new Array(jobs.length);
  let next = 0;
  await Promise.all(Array.from({ length: Math.min(limit, jobs.length) }, async () => {
    while (next < jobs.length) {
      const i = next++;
      results[i] = await jobs[i]();
    }
  }));
  return results;
}

async function runChecks(o) {
  const pairs = choosePairs(o);
  const tool = process.env.MOTIONBLEND ? path.resolve(process.env.MOTIONBLEND) : path.join(root, 'build/release/app/motionblend');
  if (!existsSync(tool)) throw new TUsageError(`no motionblend at ${tool} (build it, or set MOTIONBLEND)`);
  if (o.keepDir) mkdirSync(o.keepDir, { recursive: true });
  const workDir = mkdtempSync(path.join(tmpdir(), 'trust-checks-'));
  let runCount = 0;

  // Blends a pair, raising the area threshold from `start` until the grid has a path.
  const blend = async (pair, options, start) => {
    const first = path.join(pair.dir, `${pair.first}.bvh`), second = path.join(pair.dir, `${pair.second}.bvh`);
    for (let threshold = start; ; threshold += ThresholdStep) {
      const out = path.join(workDir, `run${runCount++}`);
      const thresholdOption = o.mode === 'rc' ? ['--threshold', String(threshold)] : [];
      const r = await run(tool, [o.mode, first, second, '--json', '-o', out, ...thresholdOption, ...options]);
      if (o.mode === 'rc' && r.code === ExitNoPath && threshold + ThresholdStep <= ThresholdMax) continue;
      const used = o.mode === 'rc' ? threshold : null;
      if (r.code !== 0) {
        const message = r.stderr.split('\n').map(l => l.trim()).filter(l => l && !l.startsWith('Run with --help'));
        return { error: `${message[0] ?? 'no message'} (exit ${r.code})`, threshold: used };
      }
      return { summary: JSON.parse(r.stdout), threshold: used };
    }
  };

  const inputs = new Map();
  const inputClip = file => {
    if (!inputs.has(file)) inputs.set(file, loadClip(file));
    return inputs.get(file);
  };
  const jobs = pairs.map(pair => async () => {
    const rows = [];
    const base = { pair: `${pair.first} x ${pair.second}`, group: pair.group, sanity: !!pair.sanity, mode: o.mode };
    let a, b, H;
    try {
      const firstClip = inputClip(path.join(pair.dir, `${pair.first}.bvh`));
      const secondClip = inputClip(path.join(pair.dir, `${pair.second}.bvh`));
      H = (figureHeight(firstClip) + figureHeight(secondClip)) / 2;
      a = figuresOf(firstClip, H);
      b = figuresOf(secondClip, H);
    } catch (error) {
      return o.optionSets.map(options => ({ ...base, options: options.join(' ') || 'default', error: error.message }));
    }
    let threshold = ThresholdStart;
    for (const [set, options] of o.optionSets.entries()) {
      const row = { ...base, options: options.join(' ') || 'default', H };
      try {
        const res = await blend(pair, options, threshold);
        row.threshold = res.threshold;
        if (res.error) throw new Error(res.error);
        if (res.threshold !== null) threshold = res.threshold;
        const resultFile = res.summary.result.file;
        const r = figuresOf(loadClip(resultFile), H);
        const feet = res.summary.result.feet ?? (options.join(' ').includes('--feet off') ? 'off' : 'lock');
        if (o.keepDir) {
          row.kept = path.join(o.keepDir, `${o.mode}-${pair.first}-x-${pair.second}-set${set}.bvh`);
          copyFileSync(resultFile, row.kept);
        }
        rmSync(path.dirname(resultFile), { recursive: true, force: true });
        rows.push({ ...row, feet, figures: { first: a, second: b, result: r }, ...judge(pair, a, b, r, feet) });
      } catch (error) {
        rows.push({ ...row, error: error.message });
      }
    }
    return rows;
  });
  const started = Date.now();
  let rows;
  try {
    rows = (await pool(jobs, Number(process.env.JOBS ?? 4))).flat();
  } finally {
    rmSync(workDir, { recursive: true, force: true });
  }
  const seconds = (Date.now() - started) / 1000;
  const setNames = o.optionSets.map(s => s.join(' ') || 'default');
  if (o.json) {
    const definitions = { FastLimit, ContactHeight, ContactSpeed, GroundPercentile, ContactShareFloor, HeightMargin, SpeedBand, TurnMargin };
    process.stdout.write(`${JSON.stringify({ mode: o.mode, tool, optionSets: setNames, definitions, rows, seconds }, null, 1)}\n`);
  } else {
    printTable(o.mode, rows, setNames, runCount, seconds);
  }
  return rows.some(r => r.error) ? 1 : 0;
}

// ---------- report ----------
function printTable(mode, rows, setNames, runCount, seconds) {
  const short = name => name.replace(/^bandai1_/, '').replace(/^xia_/, '').replace(/_normal_001|_happy_001|_0\d\d$/g, '');
  const mark = p => (p === null ? 'n/a' : p ? 'ok' : 'FAIL');
  const f2 = x => x.toFixed(2), f3 = x => x.toFixed(3), f0 = x => (Math.abs(x) < 0.5 ? 0 : x).toFixed(0);
  const header = ['pair', 'options', 'thr', 'fast', 'r (a b)', 'height', 'r (a b) H', 'speed', 'r (a b) H/s',
    'turn', 'r (a b) deg', 'skate', 'r (a b) H/s', 'feet', 'all'];
  const table = [header];
  for (const row of rows) {
    const [first, second] = row.pair.split(' x ');
    const head = [`${short(first)} x ${short(second)}`, row.options, row.threshold ?? '-'];
    if (row.error) {
      table.push([...head, `error: ${row.error}`]);
      continue;
    }
    const c = row.checks;
    const cell = (check, format) => [mark(check.pass), `${format(check.result)} (${format(check.first)} ${format(check.second)})`];
    table.push([...head, ...cell(c.fast, String), ...cell(c.height, f2), ...cell(c.speed, f2), ...cell(c.turn, f0),
      mark(c.skate.pass), `${cell(c.skate, f3)[1]}${c.skate.grounded ? '' : ' off the ground'}`,
      c.skate.feet, row.all ? 'yes' : 'no']);
  }
  // Widths from the rows that fill every column (an error row runs on past them).
  const full = table.filter(r => r.length === header.length);
  const widths = header.map((_, i) => Math.max(...full.map(r => String(r[i]).length)));
  const lines = [
    `motionblend ${mode}: five checks with poses from three.js's BVHLoader; lengths in H, the inputs' mean figure height`,
    'fast: steps over 15 H/s; height: mean figure height; speed: pelvis floor speed; turn: pelvis heading change;',
    'skate: feet in contact; r: the result, a and b: the first and second input; thr: the area threshold used',
  ];
  if (ContactHeight !== DefaultContactHeight || ContactSpeed !== DefaultContactSpeed) {
    lines.push(`foot contact: within ${ContactHeight} H of the ground, slower than ${ContactSpeed} H/s`);
  }
  for (const cells of table) {
    lines.push(cells.map((c, i) => (i + 1 < cells.length ? String(c).padEnd(widths[i]) : String(c))).join(' ').trimEnd());
  }
  for (const name of setNames) {
    const dev = rows.filter(r => r.group === 'dev' && r.options === name);
    if (!dev.length) continue;
    const count = check => dev.filter(r => !r.error && r.checks[check].pass !== false).length;
    lines.push(`${name}: all five on ${dev.filter(r => r.all).length} of ${dev.length} development pairs` +
      ` (${['fast', 'height', 'speed', 'turn', 'skate'].map(k => `${k} ${count(k)}`).join(', ')})`);
  }
  lines.push(`(${runCount} tool runs in ${seconds.toFixed(1)} s)`);
  process.stdout.write(`${lines.join('\n')}\n`);
}

// ---------- main ----------
try {
  const argv = process.argv.slice(2);
  if (!(ContactHeight > 0) || !(ContactSpeed > 0)) throw new TUsageError('CONTACT_HEIGHT and CONTACT_SPEED must be positive numbers');
  if (argv[0] === '--pose') {
    // --pose FILE FRAME: that frame's world positions, one node a line.
    const c = loadClip(path.resolve(argv[1] ?? ''));
    const f = Number(argv[2] ?? 0);
    if (!(Number.isInteger(f) && f >= 0 && f < c.frames)) throw new TUsageError(`frame ${argv[2]} is not one of 0..${c.frames - 1}`);
    const lines = c.names.map((name, i) => `${name} ${at(c, f, i, 0)} ${at(c, f, i, 1)} ${at(c, f, i, 2)}`);
    process.stdout.write(`${lines.join('\n')}\n`);
  } else {
    process.exitCode = await runChecks(parseArguments(argv));
  }
} catch (error) {
  process.stderr.write(`trust_checks: ${error.message}\n`);
  process.exitCode = error instanceof TUsageError ? 2 : 1;
}
