// Plays the browser extension against the local API's passkey routes and hands the vault's
// answers to two independent relying-party verifiers; or signs with an independent P-256
// implementation for comparison. Usage: node webauthn_peer.mjs '<json plan>'
//   {"mode":"flow","url":"http://127.0.0.1:PORT","token":"...","rp":"example.com",
//    "origin":"https://example.com","accounts":["alice","bob"]}
//   {"mode":"sign","cases":[{"d":"<hex scalar>","msg":"<hex message>"}]}
// Prints one JSON report; {"fatal": "..."} and exit status 1 on any failure.
import {
  generateAuthenticationOptions,
  generateRegistrationOptions,
  verifyAuthenticationResponse,
  verifyRegistrationResponse,
} from "@simplewebauthn/server";
import { Fido2Lib } from "fido2-lib";
import { p256 } from "@noble/curves/nist.js";
import cbor from "cbor";

const plan = JSON.parse(process.argv[2]);

const b64url = (bytes) => Buffer.from(bytes).toString("base64url");
const fromB64url = (text) => Buffer.from(text, "base64url");
const arrayBuffer = (buf) => buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength);

async function call(path, body) {
  const r = await fetch(plan.url + path, {
    method: "POST",
    headers: { Authorization: `Bearer ${plan.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const text = await r.text();
  if (r.status !== 200) throw new Error(`${path}: ${r.status} ${text}`);
  return JSON.parse(text);
}

function mapKeys(value) {
  return [...value.keys()];
}

async function flow() {
  const report = { accounts: [] };
  const f2l = new Fido2Lib({
    timeout: 60000,
    rpId: plan.rp,
    rpName: "Relying party",
    challengeSize: 32,
    attestation: "none",
    cryptoParams: [-7],
    authenticatorUserVerification: "preferred",
  });
  for (const account of plan.accounts) {
    const entry = { account };
    // Registration: the verifier's options give the challenge and the user handle.
    const options = await generateRegistrationOptions({
      rpName: "Relying party",
      rpID: plan.rp,
      userName: account,
      attestationType: "none",
    });
    const reg = await call(`/api/passkeys/${encodeURIComponent(plan.rp)}/register`, {
      origin: plan.origin,
      rp: { id: plan.rp, name: "Relying party" },
      user: { id: options.user.id, name: account, display_name: account.toUpperCase() },
      challenge: options.challenge,
      pub_key_cred_params: options.pubKeyCredParams.map((p) => p.alg),
    });
    const registration = await verifyRegistrationResponse({
      response: {
        id: reg.credential_id,
        rawId: reg.credential_id,
        type: "public-key",
        response: {
          clientDataJSON: reg.client_data_json,
          attestationObject: reg.attestation_object,
          authenticatorData: reg.authenticator_data,
          publicKey: reg.public_key,
          publicKeyAlgorithm: reg.public_key_algorithm,
          transports: [],
        },
        clientExtensionResults: {},
      },
      expectedChallenge: options.challenge,
      expectedOrigin: plan.origin,
      expectedRPID: plan.rp,
      requireUserVerification: true,
    });
    entry.registration_verified = registration.verified;
    entry.fmt = registration.registrationInfo.fmt;
    // The CBOR as a third reader sees it: key order of the attestation object and COSE key.
    const attestation = cbor.decodeFirstSync(fromB64url(reg.attestation_object), { preferMap: true });
    entry.attestation_keys = mapKeys(attestation);
    const authData = attestation.get("authData");
    const idLength = authData.readUInt16BE(53);
    const cose = cbor.decodeFirstSync(authData.subarray(55 + idLength), { preferMap: true });
    entry.cose_keys = mapKeys(cose);

    // fido2-lib reads the same registration.
    const f2lReg = await f2l.attestationOptions();
    const f2lRegChallenge = b64url(Buffer.from(f2lReg.challenge));
    const reg2 = await call(`/api/passkeys/${encodeURIComponent(plan.rp)}/register`, {
      origin: plan.origin,
      rp: { id: plan.rp },
      user: { id: b64url(Buffer.from(account + "-2")), name: account + "-2" },
      challenge: f2lRegChallenge,
    });
    const attested = await f2l.attestationResult(
      {
        id: arrayBuffer(fromB64url(reg2.credential_id)),
        rawId: arrayBuffer(fromB64url(reg2.credential_id)),
        response: {
          clientDataJSON: reg2.client_data_json,
          attestationObject: reg2.attestation_object,
        },
      },
      { challenge: f2lRegChallenge, origin: plan.origin, factor: "either" },
    );
    const pem = attested.authnrData.get("credentialPublicKeyPem");
    entry.fido2_registration = typeof pem === "string" && pem.includes("PUBLIC KEY");

    // Sign-in with the first credential through the first verifier.
    const auth = await generateAuthenticationOptions({ rpID: plan.rp });
    const assertion = await call(`/api/passkeys/${encodeURIComponent(plan.rp)}/authenticate`, {
      rp_id: plan.rp,
      challenge: auth.challenge,
      origin: plan.origin,
      allow_credentials: [reg.credential_id],
    });
    const verified = await verifyAuthenticationResponse({
      response: {
        id: assertion.credential_id,
        rawId: assertion.credential_id,
        type: "public-key",
        response: {
          clientDataJSON: assertion.client_data_json,
          authenticatorData: assertion.authenticator_data,
          signature: assertion.signature,
          userHandle: assertion.user_handle,
        },
        clientExtensionResults: {},
      },
      expectedChallenge: auth.challenge,
      expectedOrigin: plan.origin,
      expectedRPID: plan.rp,
      credential: {
        id: registration.registrationInfo.credential.id,
        publicKey: registration.registrationInfo.credential.publicKey,
        counter: 0,
      },
      requireUserVerification: true,
    });
    entry.authentication_verified = verified.verified;
    entry.user_handle_matches = assertion.user_handle === options.user.id;

    // And with the second credential through fido2-lib.
    const f2lAuth = await f2l.assertionOptions();
    const f2lAuthChallenge = b64url(Buffer.from(f2lAuth.challenge));
    const assertion2 = await call(`/api/passkeys/${encodeURIComponent(plan.rp)}/authenticate`, {
      rp_id: plan.rp,
      challenge: f2lAuthChallenge,
      origin: plan.origin,
      allow_credentials: [reg2.credential_id],
    });
    await f2l.assertionResult(
      {
        id: arrayBuffer(fromB64url(assertion2.credential_id)),
        rawId: arrayBuffer(fromB64url(assertion2.credential_id)),
        response: {
          clientDataJSON: assertion2.client_data_json,
          authenticatorData: arrayBuffer(fromB64url(assertion2.authenticator_data)),
          signature: assertion2.signature,
          userHandle: assertion2.user_handle,
        },
      },
      {
        challenge: f2lAuthChallenge,
        origin: plan.origin,
        factor: "either",
        publicKey: pem,
        prevCounter: 0,
        userHandle: assertion2.user_handle,
      },
    );
    entry.fido2_authentication = true;
    report.accounts.push(entry);
  }
  return report;
}

function sign() {
  const sigs = plan.cases.map((c) => {
    const sig = p256.sign(Buffer.from(c.msg, "hex"), Buffer.from(c.d, "hex"), {
      lowS: false,
      prehash: true,
      format: "der",
    });
    return Buffer.from(sig).toString("hex");
  });
  return { sigs };
}

try {
  const report = plan.mode === "sign" ? sign() : await flow();
  process.stdout.write(JSON.stringify(report) + "\n");
} catch (e) {
  process.stdout.write(JSON.stringify({ fatal: String(e && e.stack ? e.stack : e) }) + "\n");
  process.exit(1);
}
