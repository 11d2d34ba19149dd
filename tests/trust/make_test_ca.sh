#!/usr/bin/env bash
# Writes a test CA and server certificates into $1:
#   ca.pem                     the CA certificate (the trust store of the tests)
#   server.pem/.key            issued by the CA for localhost and 127.0.0.1
#   other.pem/.key             issued by the CA for other.test only
#   self.pem/.key              self-signed for localhost and 127.0.0.1
set -euo pipefail
cd "$1"
quiet() { "$@" 2>/dev/null; }
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Test Root" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout ca.key -out ca.pem
issue() {  # name subjectAltName
  quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" -keyout "$1.key" -out "$1.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
  quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem"
}
issue server "DNS:localhost,IP:127.0.0.1"
issue other "DNS:other.test"
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=localhost" \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout self.key -out self.pem
