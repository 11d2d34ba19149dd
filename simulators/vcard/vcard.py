#!/usr/bin/python3
"""A virtual smart card behind a reader of the vpcd driver.

Connecting to the reader's port inserts the card; closing the socket removes it. Every command APDU is
appended to the log file as one line of upper-case hex. Rules in a JSON file take precedence over the
built-in card: a list of {"match": HEXPREFIX, "replies": [HEX, ...]}; a rule gives its replies in turn
and then repeats its last one. The file is read again whenever it changes.
"""

import argparse
import hashlib
import json
import os
import signal
import socket
import struct
import sys
import time

POWER_OFF, POWER_ON, RESET, GET_ATR = 0, 1, 2, 4
STX_HEADER = bytes.fromhex("F195F7E4")


class Rules:
    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.rules = []
        self.used = []

    def reply(self, command_hex):
        if not self.path:
            return None
        self._reload()
        for index, rule in enumerate(self.rules):
            if command_hex.startswith(rule["match"].upper()):
                replies = rule["replies"]
                answer = replies[min(self.used[index], len(replies) - 1)]
                self.used[index] += 1
                return bytes.fromhex(answer)
        return None

    def _reload(self):
        try:
            stat = os.stat(self.path)
        except FileNotFoundError:
            self.rules, self.used, self.stamp = [], [], None
            return
        stamp = (stat.st_mtime_ns, stat.st_size)
        if stamp != self.stamp:
            with open(self.path) as source:
                self.rules = json.load(source)
            self.used = [0] * len(self.rules)
            self.stamp = stamp


class Card:
    def __init__(self, args):
        self.secure_code = bytes.fromhex(args.secure_code)
        self.additional = bytes.fromhex(args.additional_data) if args.additional_data else b""
        self.methods = bytes.fromhex(args.stx_methods)
        self.response_parts = max(1, args.stx_response_parts)
        self.rules = Rules(args.rules)
        self.reset()

    def reset(self):
        self.structure = None
        self.pending = []

    def answer(self, apdu):
        scripted = self.rules.reply(apdu.hex().upper())
        if scripted is not None:
            return scripted
        if apdu[:2] == b"\x80\x12" and len(apdu) >= 5 and 2 <= apdu[2] <= 6:
            reply = b"\xC1" + bytes([len(self.secure_code)]) + self.secure_code
            if self.additional:
                reply += b"\xCA" + bytes([len(self.additional)]) + self.additional
            return reply + b"\x90\x00"
        if apdu[:4] == STX_HEADER and len(apdu) >= 6:
            return self.secure_transfer(apdu[5:])
        return b"\x6D\x00"

    def secure_transfer(self, data):
        kind, body = data[0], data[1:]
        if kind == 0xFF:
            return b"\xFF" + self.methods + b"\x90\x00"
        if kind == 0xFE:
            return b"\xFE\x01\x02" + body + b"\x90\x00"
        if kind == 0x10:
            if not self.pending:
                return b"\x69\x85"
            part = self.pending.pop(0)
            return (b"\x03" if self.pending else b"\x02") + part + b"\x90\x00"
        if kind in (0x00, 0x01):
            self.structure = bytearray(body)
        elif kind in (0x02, 0x03):
            if self.structure is None:
                return b"\x69\x85"
            self.structure += body
        else:
            return b"\x6A\x80"
        if kind in (0x01, 0x03):
            return b"\x10\x90\x00"
        response = hashlib.sha256(bytes(self.structure)).digest()
        self.structure = None
        size = -(-len(response) // self.response_parts)
        parts = [response[i:i + size] for i in range(0, len(response), size)]
        self.pending = parts[1:]
        return (b"\x01" if self.pending else b"\x00") + parts[0] + b"\x90\x00"


def receive(sock, count):
    data = b""
    while len(data) < count:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("reader closed")
        data += chunk
    return data


def send(sock, payload):
    sock.sendall(struct.pack(">H", len(payload)) + payload)


def connect(port, attempts=200):
    for _ in range(attempts):
        try:
            sock = socket.create_connection(("127.0.0.1", port))
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return sock
        except OSError:
            time.sleep(0.05)
    sys.exit("vcard: no reader listens on port %d" % port)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--atr", default="3B0456434152")
    parser.add_argument("--log")
    parser.add_argument("--rules")
    parser.add_argument("--secure-code", default="0000012345")
    parser.add_argument("--additional-data", default="")
    parser.add_argument("--stx-methods", default="01020304")
    parser.add_argument("--stx-response-parts", type=int, default=1)
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    card = Card(args)
    atr = bytes.fromhex(args.atr)
    log = open(args.log, "a", buffering=1) if args.log else None
    sock = connect(args.port)
    try:
        while True:
            (length,) = struct.unpack(">H", receive(sock, 2))
            payload = receive(sock, length)
            if length == 1:
                if payload[0] == GET_ATR:
                    send(sock, atr)
                elif payload[0] in (POWER_OFF, POWER_ON, RESET):
                    card.reset()
                continue
            if log:
                log.write(payload.hex().upper() + "\n")
            send(sock, card.answer(payload))
    except (ConnectionError, OSError):
        pass
    finally:
        sock.close()


if __name__ == "__main__":
    main()
