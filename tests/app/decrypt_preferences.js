// Decrypts a preferences envelope with Node's own crypto, independently of the
// program's code: node decrypt_preferences.js <file> <key-hex> <associated-data>
// Prints the plaintext; exits 1 with a reason on stderr when anything is off.
'use strict';
const fs = require('fs');
const crypto = require('crypto');

function check(condition, reason) {
  if (!condition) {
    process.stderr.write(reason + '\n');
    process.exit(1);
  }
}

const [file, keyHex, associatedData] = process.argv.slice(2);
const text = fs.readFileSync(file, 'utf8');
const envelope = JSON.parse(text);
check(JSON.stringify(Object.keys(envelope)) ===
      JSON.stringify(['formatVersion', 'cipher', 'keyScope', 'nonce', 'ciphertext']), 'field order');
check(envelope.formatVersion === 1 && envelope.cipher === 'AES-256-GCM' &&
      envelope.keyScope === 'os-keyring-device', 'fixed fields');
const unpadded = /^[A-Za-z0-9+/]*$/;
check(unpadded.test(envelope.nonce) && unpadded.test(envelope.ciphertext), 'standard alphabet without padding');
check(envelope.nonce.length === 16, 'nonce length');

const nonce = Buffer.from(envelope.nonce, 'base64');
const sealed = Buffer.from(envelope.ciphertext, 'base64');
const tag = sealed.subarray(sealed.length - 16);
const decipher = crypto.createDecipheriv('aes-256-gcm', Buffer.from(keyHex, 'hex'), nonce);
decipher.setAAD(Buffer.from(associatedData, 'ascii'));
decipher.setAuthTag(tag);
const plaintext = Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
process.stdout.write(plaintext.toString('utf8'));
