// Framing: the camera preset of the device class, pulled back until the chart
// fits, and the orbit's limits around it.

import * as THREE from "three";
import { deviceClass, isSmallLandscapePhone, pixelRatio } from "./lens-format";
import { AXIS_TOP, CHART_Z, hourX, WATER_Y } from "./rain-chains";
import { requestDraw } from "./lens-loop";
import { tuned, type Lens } from "./lens-state";
import { delay } from "@/platform/timers";

// The nearest distance along `direction` at which every corner projects inside the view.
function fittingDistance(camera: THREE.PerspectiveCamera, target: THREE.Vector3, direction: THREE.Vector3, bottom: number, top: number): number {
  const corners: THREE.Vector3[] = [];
  for (const x of [hourX(0) - 1.1, hourX(24) + 0.5]) for (const y of [bottom, top]) for (const z of [CHART_Z, -0.3]) corners.push(new THREE.Vector3(x, y, z));
  const fits = (distance: number) => {
    camera.position.copy(target).addScaledVector(direction, distance);
    camera.lookAt(target);
    camera.updateProjectionMatrix();
    camera.updateMatrixWorld(true);
    return corners.every((corner) => {
      const p = corner.clone().project(camera);
      return Math.abs(p.x) <= 0.96 && Math.abs(p.y) <= 0.96 && p.z < 1;
    });
  };
  let low = 1;
  let high = 120;
  for (let k = 0; k < 40; k += 1) {
    const middle = (low + high) / 2;
    if (fits(middle)) high = middle;
    else low = middle;
  }
  return high;
}

function limitOrbit(lens: Lens, target: THREE.Vector3): void {
  const { controls } = lens;
  controls.target.copy(target);
  controls.minDistance = tuned(lens, "orbit.minDistance");
  controls.maxDistance = Math.max(tuned(lens, "orbit.maxDistance"), 1.25 * lens.fitted);
  const azimuth = THREE.MathUtils.degToRad(tuned(lens, "orbit.azimuthDeg"));
  controls.minAzimuthAngle = -azimuth;
  controls.maxAzimuthAngle = azimuth;
  controls.minPolarAngle = THREE.MathUtils.degToRad(tuned(lens, "orbit.minPolarDeg"));
  controls.maxPolarAngle = THREE.MathUtils.degToRad(tuned(lens, "orbit.maxPolarDeg"));
  controls.update();
}

export function framing(lens: Lens): void {
  const { renderer, camera } = lens;
  const width = Math.max(1, lens.elements.stage.clientWidth || innerWidth);
  const height = Math.max(1, lens.elements.stage.clientHeight || innerHeight);
  renderer.setPixelRatio(pixelRatio(devicePixelRatio, width, height, lens.coarse));
  renderer.setSize(width, height, false);
  const device = deviceClass(width, height);
  const small = isSmallLandscapePhone(width, height);
  const preset = (part: string) =>
    new THREE.Vector3(tuned(lens, `camera.${device}.${part}.x`), tuned(lens, `camera.${device}.${part}.y`), tuned(lens, `camera.${device}.${part}.z`));
  const position = preset("position");
  const target = preset("target");
  target.y += tuned(lens, "camera.frameTargetYOffset");
  const bottom = WATER_Y - 0.62;
  const top = AXIS_TOP + 0.5;
  if (small) target.set(0, (bottom + top) / 2, target.z);
  camera.fov = tuned(lens, `camera.${device}.fov`);
  camera.aspect = width / height;
  const direction = position.clone().sub(target).normalize();
  const presetDistance = position.distanceTo(target);
  lens.fitted = fittingDistance(camera, target, direction, bottom, top);
  const distance = small ? lens.fitted : Math.max(presetDistance, lens.fitted);
  camera.position.copy(target).addScaledVector(direction, distance);
  camera.lookAt(target);
  camera.updateProjectionMatrix();
  limitOrbit(lens, target);
  lens.pointScale = (height * renderer.getPixelRatio()) / (2 * Math.tan(THREE.MathUtils.degToRad(camera.fov) / 2)) / 10;
  lens.pearlMaterial.uniforms.uScale!.value = lens.pointScale;
  lens.glints?.setScale(lens.pointScale);
  lens.impacts?.setScale(lens.pointScale);
  requestDraw(lens);
}

// Frames now, on the next frame and once more when a resize has settled.
export function requestFit(lens: Lens): void {
  const token = ++lens.refitToken;
  framing(lens);
  requestAnimationFrame(() => token === lens.refitToken && framing(lens));
  void delay(240).then(() => token === lens.refitToken && framing(lens));
}
