// Writes the world position of every node of a BVH file at every frame, as three.js's
// BVHLoader reads it, as JSON: {"names": [...], "positions": [[[x, y, z], ...], ...]}.
// End sites, which BVHLoader names "ENDSITE", are named after their parent plus "End".
//
//   node three_positions.mjs BVH OUT.json
import fs from 'node:fs';
import * as THREE from 'three';
import { BVHLoader } from 'three/examples/jsm/loaders/BVHLoader.js';

const [bvhFile, outFile] = process.argv.slice(2);
const bvh = new BVHLoader().parse(fs.readFileSync(bvhFile, 'latin1'));
const holder = new THREE.Object3D();
holder.skeleton = bvh.skeleton; // lets the mixer bind the clip's ".bones[NAME]" tracks
holder.add(bvh.skeleton.bones[0]);
const mixer = new THREE.AnimationMixer(holder);
const action = mixer.clipAction(bvh.clip);
action.setLoop(THREE.LoopOnce);
action.clampWhenFinished = true;
action.play();

const times = bvh.clip.tracks[0].times;
const names = [];
holder.traverse((node) => {
  if (node.isBone) names.push(node.name === 'ENDSITE' ? node.parent.name + 'End' : node.name);
});
const positions = [];
for (const t of times) {
  mixer.setTime(t);
  holder.updateMatrixWorld(true);
  const frame = [];
  holder.traverse((node) => {
    if (node.isBone) frame.push(new THREE.Vector3().setFromMatrixPosition(node.matrixWorld).toArray());
  });
  positions.push(frame);
}
fs.writeFileSync(outFile, JSON.stringify({ names, positions }));
