"""Talks to the echo server through an independent WebSocket client; prints "ok" when all checks pass."""
import asyncio
import ssl
import sys

import websockets


async def main(url, cafile):
    context = None
    if url.startswith("wss:"):
        context = ssl.create_default_context(cafile=cafile)
        context.check_hostname = False
    async with websockets.connect(url, ssl=context, compression=None, max_size=None,
                                  extra_headers={"Origin": "https://page.test"}) as ws:
        for size in (0, 5, 125, 126, 65535, 65536, 200000):
            text = "x" * size
            await ws.send(text)
            assert await ws.recv() == text, size
        await ws.send(["frag", "mented", " text"])
        assert await ws.recv() == "fragmented text"
        await ws.send(b"\x00\x01binary")
        assert await ws.recv() == "\x00\x01binary"
        pong = await ws.ping(b"beat")
        await asyncio.wait_for(pong, 5)
        await ws.close(1000, "done")
        assert ws.close_code == 1000 and ws.close_reason == "done", (ws.close_code, ws.close_reason)
    print("ok")


asyncio.run(main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None))
