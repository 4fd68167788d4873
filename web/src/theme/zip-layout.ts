// The parts of the ZIP format a theme package uses, as one layout table:
// offsets and sizes of every little-endian field this program reads. The
// reader below never reads a field outside these records.

export const ZIP = {
  endOfCentralDirectory: {
    signature: 0x06054b50,
    size: 22,
    // The record plus the longest comment its 16-bit length can describe.
    maxSearch: 22 + 0xffff,
    fields: {
      disk: [4, 2],
      centralDirectoryDisk: [6, 2],
      entriesOnDisk: [8, 2],
      entriesTotal: [10, 2],
      centralDirectorySize: [12, 4],
      centralDirectoryOffset: [16, 4],
      commentLength: [20, 2],
    },
  },
  centralEntry: {
    signature: 0x02014b50,
    size: 46,
    fields: {
      flags: [8, 2],
      method: [10, 2],
      crc32: [16, 4],
      compressedSize: [20, 4],
      uncompressedSize: [24, 4],
      nameLength: [28, 2],
      extraLength: [30, 2],
      commentLength: [32, 2],
      diskStart: [34, 2],
      externalAttributes: [38, 4],
      localHeaderOffset: [42, 4],
    },
  },
  localHeader: {
    signature: 0x04034b50,
    size: 30,
    fields: {
      flags: [6, 2],
      method: [8, 2],
      crc32: [14, 4],
      compressedSize: [18, 4],
      uncompressedSize: [22, 4],
      nameLength: [26, 2],
      extraLength: [28, 2],
    },
  },
} as const;

type Field = readonly [offset: number, size: 2 | 4];

// Reads `field` of the record at `base`; the caller has checked the record lies inside `bytes`.
export function readField(bytes: DataView, base: number, field: Field): number {
  const [offset, size] = field;
  return size === 2 ? bytes.getUint16(base + offset, true) : bytes.getUint32(base + offset, true);
}

export function hasSignature(bytes: DataView, base: number, signature: number): boolean {
  return base >= 0 && base + 4 <= bytes.byteLength && bytes.getUint32(base, true) === signature;
}

// General-purpose flags a theme entry may carry: 1 and 2 (deflate options),
// 3 (sizes in a data descriptor) and 11 (UTF-8 names).
export const ALLOWED_FLAGS = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 11);
export const DATA_DESCRIPTOR_FLAG = 1 << 3;
export const METHOD_STORED = 0;
export const METHOD_DEFLATE = 8;
// Unix file type bits in the upper half of the external attributes.
export const UNIX_TYPE_MASK = 0o170000;
export const UNIX_SYMLINK = 0o120000;

// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF).
const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes: Uint8Array): number {
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i += 1) crc = CRC_TABLE[(crc ^ bytes[i]!) & 0xff]! ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}
