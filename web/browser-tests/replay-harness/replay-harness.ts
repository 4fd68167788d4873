// A page for the browser tests and benchmarks only (never part of the build
// the program carries): the replay package, timeline, buffer and scenario
// modules with the synthetic package builder, handed to the test.

import * as builder from "@/replay/testing/qwr-builder";
import * as fixtures from "@/replay/testing/replay-fixtures";
import * as gif from "@/replay/testing/gif-encoder";
import * as pkg from "@/replay/qwr-package";
import * as importer from "@/replay/qwr-import";
import * as pool from "@/replay/qwr-verify-pool";
import * as replay from "@/replay/qwr-replay";
import * as buffer from "@/replay/qwr-buffer";
import * as scenarios from "@/replay/qwr-scenarios";
import * as colors from "@/seismic/nied-color-scale";

Object.assign(window, { __replay: { builder, fixtures, gif, pkg, importer, pool, replay, buffer, scenarios, colors } });
document.body.dataset.ready = "true";
