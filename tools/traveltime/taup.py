"""Ray-parameter travel times in a spherically symmetric Earth.

The velocity model is linear in depth between its nodes (the way layered model
files are read). Every model layer is cut into thin shells in which the
velocity follows a power law of the radius, v = a r^b (a Bullen-law shell).
For such a shell the epicentral distance and the travel time of a ray of
parameter p are closed-form:

    eta = r / v = A r^B,   B = ln(eta_top / eta_bot) / ln(r_top / r_bot)
    dtheta = (acos(p / eta_top) - acos(p / eta_bot)) / B
    dt     = (sqrt(eta_top^2 - p^2) - sqrt(eta_bot^2 - p^2)) / B

so the only approximation is the power law in place of the straight line
inside a shell 1-10 km thick (well below a millisecond).

A ray is traced for many ray parameters; between two neighbouring rays of one
branch the time is a cubic Hermite curve in distance with the exact slopes
dT/dX = p. Rays reflected at a first-order discontinuity are not part of any
branch. The first arrival at a distance is the least time over all branches.
"""

import ctypes
import math
import os

import numpy as np

EARTH_RADIUS_KM = 6371.0

MANTLE, OUTER_CORE, INNER_CORE = 0, 1, 2

_CHUNK = 256


# Tracing allocates and frees temporary arrays of a few megabytes over and over;
# glibc hands the top of the heap back to the kernel each time and the next array
# faults it in again, which takes more time than the arithmetic. Growing the heap
# with this much to spare keeps those pages. Only the speed changes.
HEAP_TOP_PAD = 64 << 20


def keep_heap_for_reuse():
    """Sets the heap padding in this process (and the workers it forks)."""
    m_top_pad = -2
    try:
        ctypes.CDLL(None).mallopt(m_top_pad, HEAP_TOP_PAD)
    except (OSError, AttributeError):
        pass  # not glibc: keep its defaults


def heap_for_reuse_environment():
    """The environment of a child Python that should pad its heap the same way."""
    return dict(os.environ, MALLOC_TOP_PAD_=str(HEAP_TOP_PAD))


def read_model(path):
    """Reads a layered model as (depth, vp, vs) arrays.

    Understands the two-line-header "depth vp vs density" form and the form
    whose named lines ("mantle", "outer-core", "inner-core") mark boundaries.
    """
    with open(path, encoding="ascii") as handle:
        lines = handle.read().splitlines()
    rows = []
    for line in lines:
        fields = line.split()
        if len(fields) < 3:
            continue
        try:
            values = [float(field) for field in fields[:3]]
        except ValueError:
            continue
        rows.append(values)
    table = np.array(rows, dtype=float)
    return table[:, 0], table[:, 1], table[:, 2]


class Model:
    """A velocity model as thin Bullen-law shells for one wave type.

    `wave` is "P" or "S". S waves turn into P waves in the fluid outer core
    (the K leg) and stay P in the inner core (the I leg).
    """

    def __init__(self, depth, vp, vs, wave, node_depths=(), max_depth=None,
                 shell_km=10.0, shallow_shell_km=1.0, shallow_km=120.0):
        self.wave = wave
        depth = np.asarray(depth, dtype=float)
        vp = np.asarray(vp, dtype=float)
        vs = np.asarray(vs, dtype=float)
        if max_depth is not None:
            keep = depth <= max_depth + 1e-9
            depth, vp, vs = depth[keep], vp[keep], vs[keep]
        self.bottom_depth = depth[-1]
        # The fluid core: the depth range where the S speed is zero.
        fluid = np.nonzero(vs <= 0.0)[0]
        self.cmb_depth = depth[fluid[0]] if fluid.size else math.inf
        self.icb_depth = depth[fluid[-1]] if fluid.size else math.inf
        wanted = sorted(set(float(d) for d in node_depths))

        tops, bots, vtops, vbots, regions = [], [], [], [], []
        for i in range(len(depth) - 1):
            d0, d1 = depth[i], depth[i + 1]
            if d1 <= d0:
                continue
            if wave == "P" or vs[i] <= 0.0 or vs[i + 1] <= 0.0 or d0 >= self.icb_depth:
                v0, v1 = vp[i], vp[i + 1]
            else:
                v0, v1 = vs[i], vs[i + 1]
            if d0 >= self.icb_depth:
                region = INNER_CORE
            elif d0 >= self.cmb_depth:
                region = OUTER_CORE
            else:
                region = MANTLE
            step = shallow_shell_km if d0 < shallow_km else shell_km
            cuts = np.linspace(d0, d1, max(1, int(math.ceil((d1 - d0) / step))) + 1)
            cuts = np.union1d(cuts, [w for w in wanted if d0 < w < d1])
            speeds = v0 + (v1 - v0) * (cuts - d0) / (d1 - d0)
            tops.extend(cuts[:-1])
            bots.extend(cuts[1:])
            vtops.extend(speeds[:-1])
            vbots.extend(speeds[1:])
            regions.extend([region] * (len(cuts) - 1))
        self.depth_top = np.array(tops)
        self.depth_bot = np.array(bots)
        # The last shell reaches the centre: stop it a metre short so that
        # every ray parameter above zero turns inside it.
        self.reaches_centre = self.depth_bot[-1] >= EARTH_RADIUS_KM - 1e-9
        if self.reaches_centre:
            self.depth_bot[-1] = EARTH_RADIUS_KM - 1e-3
        self.r_top = EARTH_RADIUS_KM - self.depth_top
        self.r_bot = EARTH_RADIUS_KM - self.depth_bot
        self.v_top = np.array(vtops)
        self.v_bot = np.array(vbots)
        self.region = np.array(regions)
        self.eta_top = self.r_top / self.v_top
        self.eta_bot = self.r_bot / self.v_bot
        log_r = np.log(self.r_top / self.r_bot)
        log_eta = np.log(self.eta_top / self.eta_bot)
        self.flat = np.abs(log_eta) < 1e-12
        self.b = np.where(self.flat, 1.0, log_eta / log_r)
        self.log_r = log_r
        self.eta_min = np.minimum(self.eta_top, self.eta_bot)
        # A first-order discontinuity lies below shell i when its bottom speed
        # differs from the next shell's top speed.
        jump = np.zeros(len(tops), dtype=bool)
        jump[:-1] = np.abs(self.v_bot[:-1] - self.v_top[1:]) > 1e-12
        self.jump_below = jump
        self.count = len(tops)

    def source_index(self, depth_km):
        """Index of the first shell below a source at a shell boundary."""
        if depth_km == 0.0:
            return 0
        hits = np.nonzero(np.abs(self.depth_top - depth_km) < 1e-9)[0]
        if not hits.size:
            raise ValueError(f"source depth {depth_km} km is not a shell boundary")
        return int(hits[0])

    def vertical_time(self, depth_km):
        """Time straight up from a source to the surface: the integral of dr/v."""
        s = self.source_index(depth_km)
        return float(np.sum(self._full(np.zeros(1), 0, s)[1]))

    def _full(self, p, first, last):
        """Distance and time through shells first..last-1 for every p (rows)."""
        sl = slice(first, last)
        et, eb = self.eta_top[sl], self.eta_bot[sl]
        b, flat, log_r = self.b[sl], self.flat[sl], self.log_r[sl]
        p = p[:, None]
        ok = p <= self.eta_min[sl][None, :]
        pc = np.where(ok, p, 0.0)
        st = np.sqrt(np.maximum(et * et - pc * pc, 0.0))
        sb = np.sqrt(np.maximum(eb * eb - pc * pc, 0.0))
        with np.errstate(divide="ignore", invalid="ignore"):
            dx = (np.arccos(np.minimum(pc / et, 1.0)) - np.arccos(np.minimum(pc / eb, 1.0))) / b
            dt = (st - sb) / b
            dx_flat = pc * log_r / st
            dt_flat = et * et * log_r / st
        dx = np.where(flat, dx_flat, dx)
        dt = np.where(flat, dt_flat, dt)
        dx = np.where(ok, dx, 0.0)
        dt = np.where(ok, dt, 0.0)
        return dx, dt, ok

    def _full_sum(self, p, first, last):
        dx, dt, _ = self._full(p, first, last)
        return dx.sum(axis=1), dt.sum(axis=1)

    def _turn(self, p, k):
        """Distance and time from the top of shell k down to the turning point."""
        et = self.eta_top[k]
        b = self.b[k]
        return np.arccos(np.minimum(p / et, 1.0)) / b, np.sqrt(np.maximum(et * et - p * p, 0.0)) / b

    def up_rays(self, s, p):
        """Rays leaving a source at shell boundary s upward: (valid, X, T)."""
        if s == 0:
            zero = np.zeros_like(p)
            return np.ones_like(p, dtype=bool), zero, zero
        x = np.zeros_like(p)
        t = np.zeros_like(p)
        valid = p <= np.min(self.eta_min[:s])
        for start in range(0, len(p), _CHUNK):
            part = slice(start, start + _CHUNK)
            dx, dt, _ = self._full(p[part], 0, s)
            x[part] = dx.sum(axis=1)
            t[part] = dt.sum(axis=1)
        return valid, x, t

    def down_rays(self, s, p):
        """Rays leaving a source at shell boundary s downward.

        Returns (valid, X, T, turning shell). A ray is valid when it turns
        inside a continuous shell; one that meets a discontinuity it cannot
        cross is a reflection and is not valid.
        """
        run_min = np.minimum.accumulate(self.eta_min[s:])
        # Shells fully crossed: run_min >= p. run_min is non-increasing.
        crossed = np.searchsorted(-run_min, -p, side="right")
        k = s + crossed
        inside = k < self.count
        kk = np.minimum(k, self.count - 1)
        valid = inside & (self.eta_top[kk] >= p) & (self.eta_bot[kk] < p)
        if s < self.count:
            # p equal to the source's own value is the horizontal ray, which
            # joins the downgoing rays to the upgoing ones.
            valid &= p <= self.eta_top[s]
        up_valid, up_x, up_t = self.up_rays(s, p)
        valid &= up_valid
        x = np.zeros_like(p)
        t = np.zeros_like(p)
        for start in range(0, len(p), _CHUNK):
            part = slice(start, start + _CHUNK)
            kmax = int(kk[part].max()) if np.any(valid[part]) else s
            dx, dt, _ = self._full(p[part], s, kmax)
            below = (np.arange(s, kmax)[None, :] < kk[part][:, None])
            x[part] = (dx * below).sum(axis=1)
            t[part] = (dt * below).sum(axis=1)
        tx, tt = self._turn(p, kk)
        # A ray that crosses every shell passes the last metre of the radius
        # as a straight chord through the centre.
        centre = ~inside & self.reaches_centre
        if np.any(centre):
            eta_c = self.eta_bot[-1]
            valid |= centre & (p <= eta_c) & up_valid & (p < self.eta_top[s])
            x_all, t_all = self._full_sum(p[centre], s, self.count)
            tx[centre] = np.arccos(np.minimum(p[centre] / eta_c, 1.0)) + x_all - x[centre]
            tt[centre] = np.sqrt(np.maximum(eta_c ** 2 - p[centre] ** 2, 0.0)) + t_all - t[centre]
        x = up_x + 2.0 * (x + tx)
        t = up_t + 2.0 * (t + tt)
        return valid, x, t, kk

    def grazing_ray(self, s, shell):
        """The ray that runs along the bottom of `shell` (for diffraction)."""
        p = np.array([self.eta_bot[shell]])
        _, up_x, up_t = self.up_rays(s, p)
        dx, dt, _ = self._full(p, s, shell + 1)
        return float(p[0]), float(up_x[0] + 2 * dx.sum()), float(up_t[0] + 2 * dt.sum())


def _hermite(xa, xb, ta, tb, pa, pb, x):
    h = xb - xa
    u = (x - xa) / h
    h00 = (1 + 2 * u) * (1 - u) ** 2
    h10 = u * (1 - u) ** 2
    h01 = u * u * (3 - 2 * u)
    h11 = u * u * (u - 1)
    return h00 * ta + h10 * h * pa + h01 * tb + h11 * h * pb


class Branches:
    """Sampled rays of one source, grouped into connected pieces."""

    def __init__(self):
        self.pieces = []  # (p, x, t) arrays of connected samples

    def add(self, p, x, t):
        if len(p) >= 2:
            self.pieces.append((p, x, t))

    def first_arrival(self, targets):
        """Least time over all pieces at each target distance (radians)."""
        best = np.full(len(targets), np.inf)
        # A ray that travels past the antipode arrives at 2 pi - X.
        wrapped = 2 * np.pi - targets
        for p, x, t in self.pieces:
            if np.max(x) > np.pi:
                over = self._least(p, x, t, wrapped)
                best = np.minimum(best, over)
            best = np.minimum(best, self._least(p, x, t, targets))
        return best

    @staticmethod
    def _least(p, x, t, targets):
        best = np.full(len(targets), np.inf)
        xa, xb = x[:-1], x[1:]
        lo, hi = np.minimum(xa, xb), np.maximum(xa, xb)
        for j, target in enumerate(targets):
            hit = np.nonzero((lo <= target) & (target <= hi) & (hi > lo))[0]
            if hit.size:
                times = _hermite(xa[hit], xb[hit], t[:-1][hit], t[1:][hit],
                                 p[:-1][hit], p[1:][hit], target)
                best[j] = min(best[j], float(times.min()))
        return best


def _refine(evaluate, joins, p, tolerance_s, max_step_rad, rounds=16):
    """Adds ray parameters until cubic interpolation between neighbours holds.

    `evaluate(p)` gives (valid, x, t, k) with k the turning shell;
    `joins(ka, kb)` says whether neighbouring rays lie on one continuous branch.
    Only new ray parameters are traced in each round.
    """
    p = np.unique(p)[::-1]
    valid, x, t, k = evaluate(p)
    for _ in range(rounds):
        joined = valid[:-1] & valid[1:] & joins(k[:-1], k[1:])
        mid = 0.5 * (p[:-1] + p[1:])
        edge = (valid[:-1] != valid[1:]) & (np.abs(p[:-1] - p[1:]) > 1e-10 * np.maximum(p[:-1], 1.0))
        # Valid neighbours on shells too far apart to join: bisect until
        # they join or the gap proves real (a shadow behind a slow layer).
        apart = valid[:-1] & valid[1:] & ~joined & \
            (np.abs(p[:-1] - p[1:]) > 1e-10 * np.maximum(p[:-1], 1.0))
        # Neighbours on different shells of one branch, or far apart, or
        # whose midpoint misses the cubic: all get their midpoint.
        check = joined | edge | apart
        if not np.any(check):
            break
        idx = np.nonzero(check)[0]
        mv, mx, mt, mk = evaluate(mid[idx])
        xa, xb = x[idx], x[idx + 1]
        predicted = _hermite(xa, xb, t[idx], t[idx + 1], p[idx], p[idx + 1], mx)
        good = joined[idx] & mv & (np.abs(xb - xa) > 0) & (np.abs(xb - xa) <= max_step_rad) & \
            (np.abs(predicted - mt) <= tolerance_s) & ((mx - xa) * (mx - xb) <= 0)
        add = ~good
        if not np.any(add):
            break
        order_p = np.concatenate([p, mid[idx][add]])
        order = np.argsort(-order_p, kind="stable")
        p = order_p[order]
        valid = np.concatenate([valid, mv[add]])[order]
        x = np.concatenate([x, mx[add]])[order]
        t = np.concatenate([t, mt[add]])[order]
        k = np.concatenate([k, mk[add]])[order]
    return p, valid, x, t, joins(k[:-1], k[1:])


def _split(p, valid, x, t, joined):
    pieces = []
    start = None
    for i in range(len(p)):
        if not valid[i]:
            start = None
            continue
        if start is None:
            start = i
        if i + 1 >= len(p) or not (valid[i + 1] and joined[i]):
            pieces.append((p[start:i + 1], x[start:i + 1], t[start:i + 1]))
            start = None
    return pieces


def trace_source(model, depth_km, regions, diffraction_deg=0.0,
                 tolerance_s=2e-5, max_step_deg=0.1):
    """Samples every direct and refracted ray of one source.

    `regions` is the set of turning regions whose rays count (MANTLE for the
    direct waves, OUTER_CORE and INNER_CORE for the core phases). With
    `diffraction_deg` above zero, the ray grazing the core adds a diffracted
    branch of that length in distance.
    """
    s = model.source_index(depth_km)
    branches = Branches()
    eta_source = model.eta_top[s] if s < model.count else 0.0
    max_step = math.radians(max_step_deg)

    # Upgoing rays.
    if s > 0:
        def evaluate_up(p):
            valid, x, t = model.up_rays(s, p)
            return valid, x, t, np.zeros(len(p), dtype=int)

        p0 = eta_source * (1 - np.geomspace(1, 1e-9, 60))
        p0 = np.concatenate([p0, np.linspace(0, eta_source, 200)])
        p, valid, x, t, joined = _refine(evaluate_up, lambda a, b: np.ones(len(a), dtype=bool),
                                         p0, tolerance_s, max_step)
        for piece in _split(p, valid, x, t, joined):
            branches.add(*piece)
    else:
        branches.add(np.array([0.0, 0.0]), np.array([0.0, 0.0]), np.array([0.0, 0.0]))

    # Downgoing rays.
    region_ok = np.array([model.region[i] in regions for i in range(model.count)])

    def evaluate_down(p):
        valid, x, t, k = model.down_rays(s, p)
        return valid & region_ok[k], x, t, k

    def joins(ka, kb):
        step = (np.abs(kb - ka) == 1) & ~model.jump_below[np.minimum(ka, kb)]
        return (ka == kb) | step

    below = np.arange(s, model.count)
    boundary_eta = np.concatenate([model.eta_top[below], model.eta_bot[below]])
    boundary_eta = boundary_eta[boundary_eta < eta_source]
    p0 = np.concatenate([
        np.linspace(0, eta_source, 400)[:-1],
        boundary_eta * (1 - 1e-10),
        eta_source * (1 - np.geomspace(1, 1e-9, 60)),
    ])
    p0 = np.concatenate([p0[(p0 >= 0) & (p0 < eta_source)], [eta_source]])
    p, valid, x, t, joined = _refine(evaluate_down, joins, p0, tolerance_s, max_step)
    for piece in _split(p, valid, x, t, joined):
        branches.add(*piece)

    if diffraction_deg > 0 and model.cmb_depth < math.inf:
        shell = int(np.nonzero(model.depth_bot <= model.cmb_depth + 1e-9)[0][-1])
        pg, xg, tg = model.grazing_ray(s, shell)
        xe = xg + math.radians(diffraction_deg)
        branches.add(np.array([pg, pg]), np.array([xg, xe]),
                     np.array([tg, tg + pg * (xe - xg)]))
    return branches


def first_arrivals(model, depth_km, distances_deg, regions=(MANTLE,), diffraction_deg=0.0):
    """First-arrival times (s) at the given distances (degrees); inf where none."""
    branches = trace_source(model, depth_km, set(regions), diffraction_deg)
    targets = np.radians(np.asarray(distances_deg, dtype=float))
    times = branches.first_arrival(targets)
    if depth_km == 0.0:
        times[np.asarray(distances_deg) == 0.0] = 0.0
    return times
