#!/usr/bin/env python3
"""The game's WebSocket endpoint against an independent client.

Starts the real server executable on a free loopback port with a throw-away
data directory and talks to it with Python's websockets library: mostly
through its Sans-I/O protocol object, which does the handshake, framing,
masking and the closing handshake while this file chooses every frame
(fragments, pings between them, bytes that are not UTF-8 sent as text), and
once through its asyncio client as an application would use it.

Environment: QUORLANE_SERVER_BIN, the server executable. Exit status 77
means skipped; the reason is printed.
"""

import asyncio
import errno
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

SKIP = 77

try:
    import websockets
    from websockets.client import ClientConnection
    from websockets.connection import CLOSED
    from websockets.frames import OP_CLOSE, OP_PONG, OP_TEXT
    from websockets.http11 import Response
    from websockets.uri import parse_uri
except ImportError as e:
    print(f"SKIPPED: Python's websockets library is missing (Debian package python3-websockets): {e}")
    sys.exit(SKIP)

HEARTBEAT = b'{"type":"heartbeat"}'
ACK = b'{"type":"heartbeat_ack"}'
MESSAGE_BOUND = 64 * 1024
TIMEOUT = 20  # seconds for any one socket operation; the server may be a sanitizer build


def padded_heartbeat(size):
    """A heartbeat of exactly `size` bytes: answered if the server reads it at all."""
    head = b'{"type":"heartbeat","payload":{"pad":"'
    tail = b'"}}'
    return head + b"x" * (size - len(head) - len(tail)) + tail


class Peer:
    """One connection driven frame by frame.

    The library's protocol object keeps the connection's state and answers
    what the protocol requires (a ping from the server, the server's close
    frame); this class only moves bytes between it and a blocking socket.
    """

    def __init__(self, port, receive_buffer=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            # Set before connecting, so that the window is small from the start.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(TIMEOUT)
        self.sock.connect(("127.0.0.1", port))
        self.proto = ClientConnection(parse_uri(f"ws://127.0.0.1:{port}/ws"), max_size=None)
        self.events = []
        # Set when the server reset the connection instead of closing it.
        self.reset = False
        self.proto.send_request(self.proto.connect())
        self._flush()
        response = self._next_event()
        assert isinstance(response, Response) and response.status_code == 101, response

    def send_text(self, data, fin=True):
        self.proto.send_text(data, fin)
        self._flush()

    def send_continuation(self, data, fin):
        self.proto.send_continuation(data, fin)
        self._flush()

    def send_binary(self, data):
        self.proto.send_binary(data)
        self._flush()

    def send_ping(self, data):
        self.proto.send_ping(data)
        self._flush()

    def send_close(self, code):
        self.proto.send_close(code)
        self._flush()

    def frames(self, count):
        """The next `count` frames; fails if the connection ends first."""
        out = []
        for _ in range(count):
            event = self._next_event()
            assert event is not None, "the connection ended after " + repr([(f.opcode.name, f.data[:60]) for f in out])
            out.append(event)
        return out

    def to_end(self):
        """Every frame until the server ends the connection."""
        out = []
        while (event := self._next_event()) is not None:
            out.append(event)
        return out

    def close_code(self):
        """The code of the server's close frame, once the connection has ended."""
        assert self.proto.close_rcvd is not None, "the server sent no close frame"
        return self.proto.close_rcvd.code

    def _flush(self):
        for chunk in self.proto.data_to_send():
            try:
                if chunk:
                    self.sock.sendall(chunk)
                else:
                    self.sock.shutdown(socket.SHUT_WR)
            except OSError as e:
                if e.errno not in (errno.EPIPE, errno.ECONNRESET, errno.ENOTCONN):
                    raise
                # What the server wrote before its reset can still be read.
                self.reset = True
                return

    def _next_event(self):
        """The next frame, or None when the connection has ended."""
        while not self.events:
            if self.proto.state is CLOSED:
                return None
            try:
                data = self.sock.recv(1 << 16)
            except ConnectionResetError:
                self.reset = True
                data = b""
            if data:
                self.proto.receive_data(data)
            else:
                self.proto.receive_eof()
            self.events += self.proto.events_received()
            self._flush()
            if not data:
                self.sock.close()
                return self.events.pop(0) if self.events else None
        return self.events.pop(0)


class Server:
    """The server executable on a free loopback port, with its own data directory."""

    def __init__(self, binary):
        self.data_dir = tempfile.mkdtemp(prefix="quorlane-interop-")
        self.log = open(os.path.join(self.data_dir, "server.log"), "w+b")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        env = dict(os.environ, QUORLANE_LISTEN=f"127.0.0.1:{self.port}", QUORLANE_DATA_DIR=self.data_dir,
                   QUORLANE_MESSAGE_RATE="0", QUORLANE_MAX_CONNECTIONS_PER_ADDRESS="0")
        self.process = subprocess.Popen([binary], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"the server exited with {self.process.returncode}:\n{self.output()}")
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/", timeout=1):
                    return
            except OSError:
                if time.monotonic() > deadline:
                    self.process.kill()
                    raise RuntimeError(f"the server did not start:\n{self.output()}")
                time.sleep(0.1)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.log.close()
        shutil.rmtree(self.data_dir, ignore_errors=True)


server = None


def setUpModule():
    global server
    binary = os.environ.get("QUORLANE_SERVER_BIN", "")
    if not os.path.isfile(binary):
        raise unittest.SkipTest(f'no server executable at "{binary}"')
    server = Server(binary)


class WebSocketInteropTest(unittest.TestCase):
    def tearDown(self):
        # A sanitizer fault or a crash on any path ends the server, and with
        # it every later case: say so where it happened.
        self.assertIsNone(server.process.poll(), f"the server exited:\n{server.output()}")

    def peer(self):
        peer = Peer(server.port)
        self.addCleanup(peer.sock.close)
        return peer

    def assert_heartbeat_answered(self, peer):
        peer.send_text(HEARTBEAT)
        (frame,) = peer.frames(1)
        self.assertEqual((frame.opcode, frame.fin, frame.data), (OP_TEXT, True, ACK))

    def test_heartbeat_is_answered_however_it_is_framed(self):
        # Each case: the frames sent, then the pongs expected besides the
        # acknowledgement (in any order with it).
        pong_payload = bytes(range(125))  # the longest a control frame may carry, not text
        cases = [
            ("one frame", [("text", HEARTBEAT, True)], []),
            ("a ping before it", [("ping", pong_payload, None), ("text", HEARTBEAT, True)],
             [pong_payload]),
            # A character of three bytes split across two fragments is valid
            # text: only the whole message must be UTF-8.
            ("fragments with a ping between and a character split across two",
             [("text", b'{"type":"hea', False), ("ping", b"between fragments", None),
              ("cont", b'rtbeat","payload":{"note":"\xe4\xb8', False), ("cont", b'\xad"}', False),
              ("cont", b"}", True)],
             [b"between fragments"]),
            ("an empty first fragment", [("text", b"", False), ("cont", HEARTBEAT, True)], []),
        ]
        for name, steps, pongs in cases:
            with self.subTest(name):
                peer = self.peer()
                for kind, data, fin in steps:
                    if kind == "text":
                        peer.send_text(data, fin)
                    elif kind == "cont":
                        peer.send_continuation(data, fin)
                    else:
                        peer.send_ping(data)
                expected = [(OP_PONG, p) for p in pongs] + [(OP_TEXT, ACK)]
                got = [(f.opcode, f.data) for f in peer.frames(len(expected))]
                self.assertCountEqual(got, expected)
                # Nothing else: the next answer is the next heartbeat's.
                self.assert_heartbeat_answered(peer)

    def test_close_from_the_client_is_answered_with_its_code(self):
        for code in (1000, 4000):
            with self.subTest(code=code):
                peer = self.peer()
                self.assert_heartbeat_answered(peer)
                peer.send_close(code)
                frames = peer.to_end()
                self.assertEqual([f.opcode for f in frames], [OP_CLOSE])
                self.assertEqual(peer.close_code(), code)
                # Ended cleanly: the server closed the connection after the
                # closing handshake, and reset nothing.
                self.assertIs(peer.proto.state, CLOSED)
                self.assertFalse(peer.reset, "the server reset the connection")

    def test_oversized_text_closes_with_1009(self):
        bystander = self.peer()
        for size in (MESSAGE_BOUND, MESSAGE_BOUND + 1, 16 * 1024 * 1024):
            with self.subTest(size=size):
                peer = self.peer()
                peer.send_text(padded_heartbeat(size))
                if size <= MESSAGE_BOUND:
                    # The bound itself is allowed.
                    (frame,) = peer.frames(1)
                    self.assertEqual((frame.opcode, frame.data), (OP_TEXT, ACK))
                    continue
                frames = peer.to_end()
                self.assertEqual([f.opcode for f in frames], [OP_CLOSE], "answered before the close")
                self.assertEqual(peer.close_code(), 1009)
        # The limit is per connection: one opened before and one opened
        # after are served.
        self.assert_heartbeat_answered(bystander)
        self.assert_heartbeat_answered(self.peer())

    def test_invalid_utf8_closes_with_1007(self):
        bystander = self.peer()
        cases = {
            "a byte that never occurs": b'{"type":"heartbeat","payload":{"x":"\xff"}}',
            "a lone continuation byte": b'{"type":"heartbeat","payload":{"x":"\x80"}}',
            "an overlong encoding of /": b'{"type":"heartbeat","payload":{"x":"\xc0\xaf"}}',
            "a surrogate": b'{"type":"heartbeat","payload":{"x":"\xed\xa0\x80"}}',
            "beyond U+10FFFF": b'{"type":"heartbeat","payload":{"x":"\xf4\x90\x80\x80"}}',
            "a character cut off at the end": b'{"type":"heartbeat"}\xe4\xb8',
        }
        for name, message in cases.items():
            with self.subTest(name):
                peer = self.peer()
                peer.send_text(message)
                frames = peer.to_end()
                self.assertEqual([f.opcode for f in frames], [OP_CLOSE], "answered before the close")
                self.assertEqual(peer.close_code(), 1007)
        self.assert_heartbeat_answered(bystander)

    def test_voice_frame_outside_a_room_is_dropped(self):
        peer = self.peer()
        peer.send_binary(bytes(range(256)) * 4)
        # The connection stays open and nothing comes back for the frame:
        # the next frame is the heartbeat's answer.
        self.assert_heartbeat_answered(peer)

    def test_pings_from_a_peer_that_does_not_read_leave_one_pong_waiting(self):
        # The peer pings far more than its small window takes and reads
        # nothing meanwhile: once the server's writes back up, only the
        # latest ping is still owed a pong, so the server holds one, not one
        # per ping.
        count = 100_000
        peer = Peer(server.port, receive_buffer=4096)
        pings = bytearray()
        for i in range(count):
            # Final ping, 125 bytes of payload, masked with a zero key.
            pings += b"\x89\xfd\x00\x00\x00\x00" + (b"%08d" % i).ljust(125, b".")
        peer.sock.sendall(pings)
        peer.send_text(HEARTBEAT)
        pongs = []
        while True:
            (frame,) = peer.frames(1)
            if frame.opcode == OP_TEXT:
                self.assertEqual(frame.data, ACK)
                break
            self.assertEqual(frame.opcode, OP_PONG)
            pongs.append(frame.data)
        self.assertLess(len(pongs), count // 2)
        self.assertEqual(pongs[-1], (b"%08d" % (count - 1)).ljust(125, b"."))

    def test_asyncio_client(self):
        # The library's own client as an application would use it. It offers
        # per-message compression, which the server does not take up.
        async def conversation():
            url = f"ws://127.0.0.1:{server.port}/ws"
            async with websockets.connect(url, open_timeout=TIMEOUT, close_timeout=TIMEOUT) as ws:
                self.assertEqual(ws.extensions, [])
                await ws.send(HEARTBEAT.decode())
                self.assertEqual(await asyncio.wait_for(ws.recv(), TIMEOUT), ACK.decode())
                await ws.send(["{\"type\":", "\"heartbeat\"", "}"])  # three frames
                self.assertEqual(await asyncio.wait_for(ws.recv(), TIMEOUT), ACK.decode())
                # Resolved only by a pong that carries the same bytes.
                pong = await ws.ping(b"\x00ping\xff")
                await asyncio.wait_for(pong, TIMEOUT)
                await ws.close(4000)
                return ws.close_code, ws.close_rcvd_then_sent

        # The server's close frame carried our code, and it came as the
        # answer to ours.
        self.assertEqual(asyncio.run(conversation()), (4000, False))


if __name__ == "__main__":
    program = unittest.main(exit=False, verbosity=2)
    result = program.result
    if server is not None:
        if not result.wasSuccessful():
            print("--- server log ---\n" + server.output())
        server.stop()
    if result.wasSuccessful() and len(result.skipped) >= max(result.testsRun, 1):
        sys.exit(SKIP)  # the reason is in the output above
    sys.exit(0 if result.wasSuccessful() else 1)
