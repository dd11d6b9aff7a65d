// Reads a BVH file with three.js's BVHLoader and a glTF file written from it with three.js's
// GLTFLoader, and compares the world position of every node at several frames. Prints one
// line per file pair and exits non-zero on the first difference beyond the tolerance.
//
//   node three_check.mjs TOLERANCE BVH GLTF SCALE [BVH GLTF SCALE ...]
//
// TOLERANCE is a share of the figure's height (the largest height span of the BVH's nodes).
import fs from 'node:fs';
import * as THREE from 'three';
import { BVHLoader } from 'three/examples/jsm/loaders/BVHLoader.js';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';

function sampleFrames(count) {
  const frames = new Set([0, 1, Math.floor(count / 3), Math.floor(count / 2), count - 2, count - 1]);
  return [...frames].filter((f) => f >= 0 && f < count).sort((a, b) => a - b);
}

// Poses every object under root at time t with the clip and returns name -> world position.
function posedPositions(root, clip, t, nameOf) {
  const mixer = new THREE.AnimationMixer(root);
  const action = mixer.clipAction(clip);
  action.setLoop(THREE.LoopOnce);
  action.clampWhenFinished = true;
  action.play();
  mixer.setTime(t);
  root.updateMatrixWorld(true);
  const positions = new Map();
  root.traverse((node) => {
    const name = nameOf(node);
    if (name) positions.set(name, new THREE.Vector3().setFromMatrixPosition(node.matrixWorld));
  });
  return positions;
}

async function check(tolerance, bvhFile, gltfFile, scale) {
  const bvh = new BVHLoader().parse(fs.readFileSync(bvhFile, 'latin1'));
  const holder = new THREE.Object3D();
  holder.skeleton = bvh.skeleton; // lets the mixer bind the BVH clip's ".bones[NAME]" tracks
  holder.add(bvh.skeleton.bones[0]);
  // BVHLoader names every end site "ENDSITE"; the tool names it after its parent plus "End".
  const bvhName = (node) => {
    if (!node.isBone) return null;
    return node.name === 'ENDSITE' ? node.parent.name + 'End' : node.name;
  };

  const data = fs.readFileSync(gltfFile);
  const input = gltfFile.endsWith('.glb')
    ? data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength)
    : data.toString('utf8');
  const gltf = await new Promise((resolve, reject) =>
    new GLTFLoader().parse(input, '', resolve, reject));
  const clip = gltf.animations[0];
  const gltfName = (node) => (node.isBone ? node.name : null);

  const frameCount = bvh.clip.tracks[0].times.length;
  const frameTime = bvh.clip.tracks[0].times[1] - bvh.clip.tracks[0].times[0];
  const keyTimes = clip.tracks[0].times;
  if (keyTimes.length !== frameCount) {
    throw new Error(`${gltfFile}: ${keyTimes.length} keys, the BVH has ${frameCount} frames`);
  }
  if (frameCount > 1 && Math.abs(keyTimes[1] - keyTimes[0] - frameTime) > 1e-6 * frameTime) {
    throw new Error(`${gltfFile}: key step ${keyTimes[1] - keyTimes[0]}, frame time ${frameTime}`);
  }

  // The figure height: the largest height span of the nodes over every frame.
  let height = 0;
  for (let f = 0; f < frameCount; ++f) {
    const positions = posedPositions(holder, bvh.clip, f * frameTime, bvhName);
    const ys = [...positions.values()].map((p) => p.y);
    height = Math.max(height, Math.max(...ys) - Math.min(...ys));
  }

  let worst = 0;
  let compared = 0;
  for (const f of sampleFrames(frameCount)) {
    const expected = posedPositions(holder, bvh.clip, f * frameTime, bvhName);
    const actual = posedPositions(gltf.scene, clip, keyTimes[f], gltfName);
    for (const [name, position] of expected) {
      const other = actual.get(name);
      if (!other) throw new Error(`${gltfFile}: no node ${name}`);
      const error = other.clone().divideScalar(scale).distanceTo(position) / height;
      worst = Math.max(worst, error);
      ++compared;
      if (error > tolerance) {
        throw new Error(`${gltfFile}: frame ${f}, ${name}: ${error} of the figure height`);
      }
    }
  }
  console.log(`${gltfFile}: ${compared} positions, worst ${worst.toExponential(2)} of the ` +
              `figure height ${height.toFixed(3)}, ${frameCount} frames`);
}

// three's file loader reports progress with the browser's ProgressEvent, which node lacks;
// it is used when the buffer of a .gltf text is read from its data URI.
globalThis.ProgressEvent ??= class extends Event {
  constructor(type, init = {}) {
    super(type);
    Object.assign(this, init);
  }
};

const [tolerance, ...files] = process.argv.slice(2);
for (let i = 0; i + 2 < files.length; i += 3) {
  await check(Number(tolerance), files[i], files[i + 1], Number(files[i + 2]));
}
