// The frame loop: steps the chains, the ripple field and the effect layers
// while the lens is active and its window shown, and renders one frame.

import { impactChance, impactStrength } from "./impacts";
import { level, rippleChance, rippleStrength, stepChains } from "./rain-chains";
import { currentFieldTexture, dropRipple, stepField } from "./lens-ripple";
import { writeChains } from "./lens-layers";
import { tuned, type Lens } from "./lens-state";

// A chain's head crossed the water: a ripple and an impact, as their budgets allow.
function crossed(lens: Lens, i: number): void {
  const { chains, impacts } = lens;
  const d = chains.downpour[i]!;
  if (lens.budget.trySpend(rippleChance(d, chains.role[i]!), lens.rippleRandom())) {
    const s = rippleStrength(chains.level[i]!, d);
    dropRipple(lens.ripple, chains.x[i]!, chains.z[i]!, tuned(lens, "ripple.dropRain") * (0.6 + s), 3 + s * 3);
  }
  if (impacts?.object.visible && lens.impactRandom() < impactChance(d, chains.role[i]!) && lens.impactBudget.trySpend()) {
    impacts.spawn(chains.x[i]!, chains.z[i]!, impactStrength(chains.level[i]!, d), lens.impactRandom);
  }
}

export function render(lens: Lens): void {
  const { elapsed } = lens;
  lens.chainUniforms.uTime.value = elapsed;
  lens.pearlMaterial.uniforms.uTime!.value = elapsed;
  lens.lineMaterial.uniforms.uTime!.value = elapsed;
  lens.mistMaterial.uniforms.uTime!.value = elapsed;
  lens.waterfall?.setTime(elapsed);
  stepField(lens.ripple, lens.renderer);
  lens.waterMaterial.uniforms.uField!.value = currentFieldTexture(lens.ripple);
  lens.controls.update();
  lens.renderer.render(lens.scene, lens.camera);
  lens.drawn += 1;
}

function advance(lens: Lens, dt: number): void {
  const { chains, glints, impacts } = lens;
  lens.elapsed += dt;
  lens.budget.grow(dt);
  if (impacts?.object.visible) lens.impactBudget.grow(dt);
  if (chains.count > 0) {
    stepChains(chains, lens.context, dt, lens.burst, (i) => crossed(lens, i));
    writeChains(lens);
  }
  if (glints?.object.visible) glints.step(dt);
  if (impacts?.object.visible) impacts.step(dt);
  if (lens.hovering) {
    lens.hoverDropClock += dt;
    if (lens.hoverDropClock >= 0.18) {
      lens.hoverDropClock = 0;
      dropRipple(lens.ripple, lens.hoverPoint.x, 0.9, tuned(lens, "ripple.dropClick") * (0.6 + 0.34 + 0.28 * level(lens.field, lens.hoverHour)), 5);
    }
  }
}

function tick(lens: Lens, now: number): void {
  lens.frame = 0;
  if (!lens.active || document.hidden) return;
  const dt = lens.last === 0 ? 1 / 60 : Math.min(0.04, (now - lens.last) / 1000);
  lens.last = now;
  lens.burst = Math.max(0, lens.burst - 1.1 * dt);
  if (lens.reducedMotion.matches) lens.elapsed = 6.2;
  else advance(lens, dt);
  render(lens);
  lens.frame = requestAnimationFrame((time) => tick(lens, time));
}

export function requestDraw(lens: Lens): void {
  if (!lens.frame && lens.active && !document.hidden) lens.frame = requestAnimationFrame((time) => tick(lens, time));
  else if (!lens.active) render(lens);
}

// Starts or stops the loop as the lens's activity and the window's visibility say.
export function run(lens: Lens): void {
  const running = lens.active && !document.hidden;
  if (running && !lens.frame) {
    lens.last = 0;
    lens.frame = requestAnimationFrame((time) => tick(lens, time));
  } else if (!running && lens.frame) {
    cancelAnimationFrame(lens.frame);
    lens.frame = 0;
  }
  lens.sound.visibility(running);
}
