#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_credential_mask into the folder given: a proxy password on
the first line, then log lines, some holding credentials in every form the masker knows and
some only looking like them."""

import os
import sys

LINES = [
    "[ 4 : CUploadThread ] [ CTransfer.cpp : 377 : CTransfer::upload ] uploaded Bericht.pdf",
    "> Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.x",
    "Proxy-Authorization: Basic dXNlcjpwYXNz",
    "login user=anna password=hunter2 proxyPassword=p DB_PASSWORD=q X-Auth-Token: t",
    '{"access_token": "a\\"b", "refresh_token":\'r\', "apikey": 5, "token_count": 3}',
    "GET https://anna:pa55@dav.example/cb?code=1&client_secret=s&api_key=k 200",
    "-----BEGIN RSA PRIVATE KEY-----",
    "MIIEpAIBAAKCAQEA",
    "-----END RSA PRIVATE KEY-----",
    '"pem": "-----BEGIN PRIVATE KEY-----\\nMIIE\\n-----END PRIVATE KEY-----\\n"',
    "password policy changed; mail anna.pass@example.com; read token.json",
    "sent Wint3r! and V2ludDNyIQ== password=[masked] [masked]",
]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_credential_mask.py <folder>")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "all_forms": b"Wint3r!\n" + "\n".join(LINES).encode(),
        "crlf": b"mask\n" + "\r\n".join(LINES).encode() + b"\r\n",
        "no_password": b"\n" + "\n".join(LINES[:6]).encode(),
        "open_key_block": b"\n-----BEGIN EC PRIVATE KEY-----\nabc\n",
        "not_utf8": b"\xff\xfe\xfd\xfc\ntoken=\xe4\xf6 \xff\xfe\xfd\xfc Authorization: \xff",
    }
    for name, content in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(content)


if __name__ == "__main__":
    main()
