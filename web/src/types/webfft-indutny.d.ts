// The radix-4 transform that webfft ships (its "indutny" kernel), used
// directly for real input. It ships no types of its own for this path.
declare module "webfft/lib/indutny/fft.js" {
  type Numbers = { [index: number]: number; readonly length: number };
  export default class FFT_indutny {
    constructor(size: number);
    readonly size: number;
    // `out`: 2 × size interleaved re/im; fills bins 0 … size/2 from `size` real samples.
    realTransform(out: Numbers, data: Numbers): void;
    completeSpectrum(spectrum: Numbers): void;
    // `out`, `data`: 2 × size interleaved re/im.
    transform(out: Numbers, data: Numbers): void;
  }
}
