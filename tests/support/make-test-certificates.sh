#!/usr/bin/env bash
# Generates the certificates of the HTTPS stand-in service into the directory
# given as the only argument:
#   ca.pem, ca-key.pem                 the test CA clients under test trust
#   server.pem, server-key.pem         issued by it for 127.0.0.1 and localhost
#   other-ca.pem, other-ca-key.pem     an unrelated CA nobody trusts
#   other-server.pem, other-server-key.pem
#                                      issued by the unrelated CA for the same
#                                      names, to check that it is refused
#   wrong-host-server.pem, wrong-host-server-key.pem
#                                      issued by the test CA for elsewhere.example
#                                      only, which a client of 127.0.0.1 must refuse
#   expired-server.pem, expired-server-key.pem
#                                      issued by the test CA for 127.0.0.1 and
#                                      localhost, valid only in January 2020
# Keys are EC P-256; everything else is valid for ten years. The files are generated
# per build directory and never committed. The openssl command used is $OPENSSL,
# or the one on the PATH.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 <output-directory>" >&2
    exit 2
fi

out="$1"
openssl() { command "${OPENSSL:-openssl}" "$@"; }
days=3650
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/ca.ext" <<'EOF'
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF

cat >"$work/server.ext" <<'EOF'
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

cat >"$work/wrong-host.ext" <<'EOF'
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:elsewhere.example
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

# "openssl x509 -req" cannot date a certificate in the past; "openssl ca" can,
# given a configuration and an index of its own.
mkdir -p "$work/issued"
: >"$work/index.txt"
openssl rand -hex 16 >"$work/serial"
cat >"$work/ca.cnf" <<EOF
[ ca ]
default_ca = test_ca

[ test_ca ]
database = $work/index.txt
new_certs_dir = $work/issued
serial = $work/serial
default_md = sha256
policy = any_name
unique_subject = no

[ any_name ]
organizationName = optional
commonName = supplied
EOF

new_key() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

serial() {
    echo "0x$(openssl rand -hex 16)"
}

# make_ca <name> <common name>
make_ca() {
    new_key "$work/$1-key.pem"
    openssl req -new -key "$work/$1-key.pem" -subj "/O=TallivoMenu tests/CN=$2" -out "$work/$1.csr"
    openssl x509 -req -in "$work/$1.csr" -signkey "$work/$1-key.pem" -days "$days" -sha256 \
        -set_serial "$(serial)" -extfile "$work/ca.ext" -out "$work/$1.pem" 2>/dev/null
}

# make_server <name> <issuing CA name> [<extensions file name> <common name>]
make_server() {
    local extensions="${3:-server}" common_name="${4:-127.0.0.1}"
    new_key "$work/$1-key.pem"
    openssl req -new -key "$work/$1-key.pem" -subj "/O=TallivoMenu tests/CN=$common_name" -out "$work/$1.csr"
    openssl x509 -req -in "$work/$1.csr" -CA "$work/$2.pem" -CAkey "$work/$2-key.pem" -days "$days" \
        -sha256 -set_serial "$(serial)" -extfile "$work/$extensions.ext" -out "$work/$1.pem" 2>/dev/null
    openssl verify -CAfile "$work/$2.pem" "$work/$1.pem" >/dev/null
}

# make_expired_server <name> <issuing CA name>: for the usual names, valid only
# in January 2020.
make_expired_server() {
    new_key "$work/$1-key.pem"
    openssl req -new -key "$work/$1-key.pem" -subj "/O=TallivoMenu tests/CN=127.0.0.1" -out "$work/$1.csr"
    openssl ca -batch -notext -config "$work/ca.cnf" -cert "$work/$2.pem" -keyfile "$work/$2-key.pem" \
        -startdate 20200101000000Z -enddate 20200131000000Z -extfile "$work/server.ext" \
        -in "$work/$1.csr" -out "$work/$1.pem" 2>/dev/null
    # Sound but for its dates: it checks out when times are not looked at, and not otherwise.
    openssl verify -no_check_time -CAfile "$work/$2.pem" "$work/$1.pem" >/dev/null
    if openssl verify -CAfile "$work/$2.pem" "$work/$1.pem" >/dev/null 2>&1; then
        echo "$1.pem did not come out expired" >&2
        exit 1
    fi
}

make_ca ca "TallivoMenu test CA"
make_server server ca
make_ca other-ca "Unrelated test CA"
make_server other-server other-ca
make_server wrong-host-server ca wrong-host elsewhere.example
make_expired_server expired-server ca

for name in ca server other-ca other-server wrong-host-server expired-server; do
    cp "$work/$name.pem" "$out/$name.pem"
    install -m 600 "$work/$name-key.pem" "$out/$name-key.pem"
done
