#!/usr/bin/python3
"""Throwaway certificates for the TLS tests, made fresh for every run.

`make_certificates(folder)` writes, as PEM:
  ca.pem                 the CA the tests trust (the CA file a client is given)
  other-ca.pem           a CA nobody trusts
  <kind>.pem             a server certificate followed by its private key, for
                         each kind of SERVER_KINDS

and gives {kind: path}. Run as a program it writes them into the folder named
on its command line and prints the paths.
"""

import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

# Every server certificate names these, but the kinds of KIND_NAMES.
SERVER_NAMES = ("localhost", "127.0.0.1", "::1")

# kind: what is wrong with it, as the client should see it.
SERVER_KINDS = {
    "good": "nothing: made for localhost by the trusted CA",
    "expired": "its validity ended yesterday",
    "wrong-name": "names another host only",
    "client-only": "its extended key usage allows client authentication only",
    "no-tls-key-usage": "its key usage allows neither signing nor key exchange",
    "untrusted": "issued by a CA nobody trusts",
    "not-yet-valid": "its validity begins tomorrow",
    "address-only": "names 127.0.0.1 and ::1 as address entries only, none in its common name",
    "address-in-common-name": "has 127.0.0.1 as its common name, a DNS entry localhost only",
    "address-as-dns-name": "has 127.0.0.1 as a DNS entry, no address entry",
    "single-label-wildcard": "names *.test (DNS entry and common name)",
    "wildcard": "names *.quendo.test",
    "common-name-only": "has no alternative names, localhost as its common name",
}

# The kinds whose names are not SERVER_NAMES: (common name, alternative names
# or None for no such extension).
KIND_NAMES = {
    "wrong-name": ("wrong.example.invalid", ("wrong.example.invalid",)),
    "address-only": ("quendo address test", ("127.0.0.1", "::1")),
    "address-in-common-name": ("127.0.0.1", ("localhost",)),
    "address-as-dns-name": ("quendo address test", (x509.DNSName("127.0.0.1"),)),
    "single-label-wildcard": ("*.test", ("*.test",)),
    "wildcard": ("*.quendo.test", ("*.quendo.test",)),
    "common-name-only": ("localhost", None),
}


def _now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


def _key():
    # P-256: made in a millisecond, spoken by OpenSSL and by Wine's GnuTLS.
    return ec.generate_private_key(ec.SECP256R1())


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _subject_names(names):
    entries = []
    for name in names:
        if isinstance(name, x509.GeneralName):
            entries.append(name)
            continue
        try:
            entries.append(x509.IPAddress(ipaddress.ip_address(name)))
        except ValueError:
            entries.append(x509.DNSName(name))
    return x509.SubjectAlternativeName(entries)


def _make_ca(common_name):
    key = _key()
    now = _now()
    certificate = (
        x509.CertificateBuilder()
        .subject_name(_name(common_name))
        .issuer_name(_name(common_name))
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .add_extension(
            x509.KeyUsage(digital_signature=False, content_commitment=False,
                          key_encipherment=False, data_encipherment=False, key_agreement=False,
                          key_cert_sign=True, crl_sign=True, encipher_only=False,
                          decipher_only=False),
            critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                       critical=False))
    return _signed(certificate, key), key


# Wine's certificate chain engine rejects an ECDSA signature whose r or s is
# shorter than the curve's 32 bytes (chain status "signature not valid"),
# which a random signature is about once in 128: signed again until both are
# whole, so the Windows runs never fail on the luck of the draw.
def _signed(builder, key):
    while True:
        certificate = builder.sign(key, hashes.SHA256())
        r, s = decode_dss_signature(certificate.signature)
        if min(r.bit_length(), s.bit_length()) > 248:
            return certificate


def _tls_key_usage(allowed):
    return x509.KeyUsage(digital_signature=allowed, content_commitment=False,
                         key_encipherment=allowed, data_encipherment=False,
                         key_agreement=False, key_cert_sign=False, crl_sign=not allowed,
                         encipher_only=False, decipher_only=False)


def _make_server(kind, ca_certificate, ca_key):
    key = _key()
    now = _now()
    if kind == "expired":
        not_before, not_after = now - datetime.timedelta(days=30), now - datetime.timedelta(days=1)
    elif kind == "not-yet-valid":
        not_before, not_after = now + datetime.timedelta(days=1), now + datetime.timedelta(days=30)
    else:
        not_before, not_after = now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)
    common_name, names = KIND_NAMES.get(kind, (SERVER_NAMES[0], SERVER_NAMES))
    usage = ExtendedKeyUsageOID.CLIENT_AUTH if kind == "client-only" else \
        ExtendedKeyUsageOID.SERVER_AUTH
    certificate = (
        x509.CertificateBuilder()
        .subject_name(_name(common_name))
        .issuer_name(ca_certificate.subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(not_before)
        .not_valid_after(not_after)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(_tls_key_usage(kind != "no-tls-key-usage"), critical=True)
        .add_extension(x509.ExtendedKeyUsage([usage]), critical=False)
        .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()),
                       critical=False))
    if names is not None:
        certificate = certificate.add_extension(_subject_names(names), critical=False)
    return _signed(certificate, ca_key), key


def _pem(certificate, key=None):
    text = certificate.public_bytes(serialization.Encoding.PEM)
    if key is not None:
        text += key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption())
    return text


def _write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def make_certificates(folder):
    """Writes the CAs and one certificate-and-key file per server kind."""
    trusted, trusted_key = _make_ca("quendo test CA")
    other, other_key = _make_ca("quendo untrusted test CA")
    paths = {"ca": os.path.join(folder, "ca.pem"),
             "other-ca": os.path.join(folder, "other-ca.pem")}
    _write(paths["ca"], _pem(trusted))
    _write(paths["other-ca"], _pem(other))
    for kind in SERVER_KINDS:
        issuer, issuer_key = (other, other_key) if kind == "untrusted" else (trusted, trusted_key)
        certificate, key = _make_server(kind, issuer, issuer_key)
        paths[kind] = os.path.join(folder, kind + ".pem")
        _write(paths[kind], _pem(certificate, key))
    return paths


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: tls_test_certs.py FOLDER")
    for kind, path in make_certificates(sys.argv[1]).items():
        print(kind, path)
