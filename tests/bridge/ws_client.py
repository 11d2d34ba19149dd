"""Opens one WebSocket, sends the given texts and prints every text it receives, one a line.

Usage: ws_client.py URL COUNT [--origin O] [--cafile F] [--insecure] [--timed] [TEXT...]

Prints the greeting and then the answers until COUNT messages have arrived in all or no
message came for two seconds. With --timed the texts are sent after the greeting and each
line after it starts with the milliseconds from that send to the message. Exits 2 when the
connection cannot be made.
"""
import argparse
import asyncio
import ssl
import sys
import time

import websockets


async def run(args):
    context = None
    if args.url.startswith("wss:"):
        context = ssl.create_default_context(cafile=args.cafile)
        if args.insecure:
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
    try:
        extra = {"server_hostname": args.hostname} if args.hostname else {}
        socket = await websockets.connect(args.url, origin=args.origin, ssl=context, open_timeout=5, **extra)
    except Exception as error:  # noqa: BLE001 - any failure to connect is reported the same way
        print("connect failed: %s" % error, file=sys.stderr)
        return 2
    try:
        received = 0
        if args.timed:
            print(await asyncio.wait_for(socket.recv(), 2), flush=True)
            received += 1
        sent = time.monotonic()
        for text in args.texts:
            await socket.send(text)
        while received < args.count:
            try:
                message = await asyncio.wait_for(socket.recv(), 2)
            except (asyncio.TimeoutError, websockets.ConnectionClosed):
                break
            if args.timed:
                message = "%d %s" % ((time.monotonic() - sent) * 1000, message)
            print(message, flush=True)
            received += 1
    finally:
        await socket.close()
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("count", type=int)
    parser.add_argument("--origin")
    parser.add_argument("--cafile")
    parser.add_argument("--hostname")
    parser.add_argument("--insecure", action="store_true")
    parser.add_argument("--timed", action="store_true")
    parser.add_argument("texts", nargs="*")
    sys.exit(asyncio.run(run(parser.parse_intermixed_args())))


if __name__ == "__main__":
    main()
