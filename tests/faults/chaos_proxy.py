#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that damages some of the connections it carries.

Usage: chaos_proxy.py PORT_FILE UPSTREAM_PORT REPORT_FILE [--seed N] [--window BYTES]
                      [--always]

Listens on a free port of 127.0.0.1 (written to PORT_FILE once it listens)
and relays every connection to 127.0.0.1:UPSTREAM_PORT. Each connection draws
one fate from a seeded random source:
  clean    relayed untouched;
  delay    every piece held back for up to 20 ms;
  split    every piece relayed one byte at a time, each its own segment;
  stall    relaying in one direction stops at a random byte, and what
           follows is swallowed until the client gives up;
  reset    both sides reset (RST) at a random byte of one direction;
  close    both sides closed (FIN) at a random byte of one direction.
With --always every connection is broken (stalled, reset or closed): meant
for kept connections, where each broken one is followed by a new one.
The random byte lies in the first --window bytes of its direction (2,000 by
default; a kept connection that carries many messages wants more), so a
fault can strike any step of a session: the greeting, EHLO, STARTTLS and its
handshake, the login, the envelope, the message text, the end of data, the
reply to it, QUIT. On SIGTERM it writes {"connections": n, "fates":
{fate: n}, "broken": n} to REPORT_FILE and exits, "broken" counting the
connections whose fault struck before their end (a connection that ends
within its random byte escapes its fate).
"""
import argparse
import asyncio
import json
import random
import signal
import socket
import struct

FATES = (("clean", 70), ("delay", 8), ("split", 8), ("stall", 4), ("reset", 5), ("close", 5))
BREAKING = ("stall", "reset", "close")
PIECE = 65536
# No session through the proxy lasts longer, whatever its fate.
SESSION_CAP_SECONDS = 120


class Fate:
    def __init__(self, rng, window, always):
        fates = [(name, weight) for name, weight in FATES if not always or name in BREAKING]
        names = [name for name, _ in fates]
        weights = [weight for _, weight in fates]
        self.name = rng.choices(names, weights)[0]
        # The direction the fault strikes: True for the client's bytes.
        self.upward = rng.random() < 0.5
        self.at_byte = rng.randrange(window)
        self.rng = rng
        self.struck = False


def abort_with_reset(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
    writer.transport.abort()


async def relay(reader, writer, fate, faulty, stalled):
    """Copies one direction until its end, or until the fate strikes it: a
    reset or close ends the relay; a stall swallows what follows."""
    passed = 0
    try:
        while True:
            piece = await reader.read(PIECE)
            if not piece:
                return "end"
            if stalled.is_set() and faulty:
                continue
            if faulty and fate.name in BREAKING and passed + len(piece) > fate.at_byte:
                fate.struck = True
                writer.write(piece[:fate.at_byte - passed])
                await writer.drain()
                if fate.name != "stall":
                    return fate.name
                stalled.set()
                continue
            passed += len(piece)
            if fate.name == "split":
                for i in range(len(piece)):
                    writer.write(piece[i:i + 1])
                    await writer.drain()
            else:
                if fate.name == "delay":
                    await asyncio.sleep(fate.rng.random() * 0.02)
                writer.write(piece)
                await writer.drain()
    except (ConnectionError, OSError):
        return "end"


class Proxy:
    def __init__(self, upstream_port, seed, window, always):
        self.upstream_port = upstream_port
        self.window = window
        self.always = always
        self.rng = random.Random(seed)
        self.connections = 0
        self.fates = {name: 0 for name, _ in FATES}
        self.broken = 0

    async def serve(self, client_reader, client_writer):
        fate = Fate(self.rng, self.window, self.always)
        self.connections += 1
        self.fates[fate.name] += 1
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.upstream_port)
        except OSError:
            client_writer.transport.abort()
            return
        for writer in (client_writer, server_writer):
            sock = writer.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        stalled = asyncio.Event()
        up = asyncio.ensure_future(relay(client_reader, server_writer, fate, fate.upward, stalled))
        down = asyncio.ensure_future(relay(server_reader, client_writer, fate, not fate.upward, stalled))
        done, _ = await asyncio.wait((up, down), return_when=asyncio.FIRST_COMPLETED,
                                     timeout=SESSION_CAP_SECONDS)
        outcome = next(iter(done)).result() if done else "end"
        self.broken += fate.struck
        for task in (up, down):
            task.cancel()
        for writer in (client_writer, server_writer):
            if outcome == "reset":
                abort_with_reset(writer)
            else:
                writer.transport.close()


async def main():
    parser = argparse.ArgumentParser(description="A TCP proxy that damages connections.")
    parser.add_argument("port_file")
    parser.add_argument("upstream_port", type=int)
    parser.add_argument("report_file")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--window", type=int, default=2000)
    parser.add_argument("--always", action="store_true")
    arguments = parser.parse_args()
    port_file, report_file = arguments.port_file, arguments.report_file
    proxy = Proxy(arguments.upstream_port, arguments.seed, arguments.window, arguments.always)
    server = await asyncio.start_server(proxy.serve, "127.0.0.1", 0)
    with open(port_file, "w") as out:
        out.write(str(server.sockets[0].getsockname()[1]))
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    server.close()
    with open(report_file, "w") as out:
        json.dump({"connections": proxy.connections, "fates": proxy.fates,
                   "broken": proxy.broken}, out)


if __name__ == "__main__":
    asyncio.run(main())
