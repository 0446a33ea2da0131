"""The hosts of the filter tests: one small program, run inside a network namespace with
`ip netns exec NS python3 netns_agent.py COMMAND ...`, that serves or tries one kind of traffic.

Servers print "ready" once they listen and then run until killed:
  serve-tcp PORT...        on IPv4 and IPv6, greets every connection with "peer ADDRESS", then
                           answers each line "echo LINE", and "mss N" (its segment size) to
                           the line "mss"
  serve-udp PORT           answers every datagram with "peer ADDRESS PORT"
  ftp-serve DIR            an anonymous, read-only FTP server of DIR on port 21, that greets
                           with "peer ADDRESS"
  irc-serve                port 6667: answers each line "got LINE"; on a DCC SEND offer it first
                           tries to connect to the offered address and port, and answers
                           "got LINE / dcc open|dcc closed"
Clients print one result line; exit status 0 when the traffic went through, 1 when it did not:
  connect HOST PORT [--source ADDRESS] [--timeout S]    "open GREETING", "timeout", "refused"
  udp HOST PORT [--source-port N] [--timeout S]          the answer, or "timeout"
  ping HOST [--timeout S]                                "reply from ADDRESS", or "timeout"
  ping-burst HOST COUNT [--timeout S]    COUNT echo requests at once: "replies N" (answers seen
                                         within S seconds)
  ftp-get HOST NAME active|passive [--timeout S]  "GREETING content TEXT", or "error REASON"
  dcc-offer HOST [--timeout S]       offers a DCC SEND to the irc-serve at HOST from a port of its
                                     own; prints the server's answer, then "dcc reached" or
                                     "dcc not reached"
  hold HOST PORT [--source ADDRESS]  opens one connection and keeps it: prints the greeting, then
                                     for each line read from standard input sends it and prints
                                     the answer ("closed" when the connection is gone)
"""

import argparse
import ftplib
import os
import select
import socket
import struct
import sys
import threading
import time


def say(text):
    print(text, flush=True)


def read_line(sock, deadline):
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no complete line")
        sock.settimeout(left)
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("connection closed")
        data += chunk
    return data.decode().rstrip("\r\n")


def serve_tcp(args):
    def talk(conn, peer):
        with conn:
            conn.sendall(f"peer {peer[0]}\n".encode())
            reader = conn.makefile("rb")
            for raw in reader:
                line = raw.decode().rstrip("\r\n")
                if line == "mss":
                    mss = conn.getsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG)
                    conn.sendall(f"mss {mss}\n".encode())
                else:
                    conn.sendall(f"echo {line}\n".encode())

    def accept_loop(listener):
        while True:
            conn, peer = listener.accept()
            threading.Thread(target=talk, args=(conn, peer), daemon=True).start()

    listeners = []
    for port in args.ports:
        for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
            listener = socket.socket(family, socket.SOCK_STREAM)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if family == socket.AF_INET6:
                listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            listener.bind((address, port))
            listener.listen(16)
            listeners.append(listener)
    for listener in listeners:
        threading.Thread(target=accept_loop, args=(listener,), daemon=True).start()
    say("ready")
    threading.Event().wait()


def serve_udp(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("0.0.0.0", args.port))
    say("ready")
    while True:
        _, peer = sock.recvfrom(2048)
        sock.sendto(f"peer {peer[0]} {peer[1]}".encode(), peer)


def ftp_serve(args):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    class Handler(FTPHandler):
        def handle(self):
            # The greeting names the address the session came from, so that a client can tell
            # whether it was masqueraded.
            self.banner = f"peer {self.remote_ip}"
            super().handle()

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.dir)
    handler = Handler
    handler.authorizer = authorizer
    # The default: a PORT command may only name the address the control connection came from,
    # so an address left unrewritten behind the masquerade is refused outright.
    handler.permit_foreign_addresses = False
    server = FTPServer(("0.0.0.0", 21), handler)
    say("ready")
    server.serve_forever()


def irc_serve(args):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", 6667))
    listener.listen(4)

    def talk(conn):
        with conn:
            for raw in conn.makefile("rb"):
                line = raw.decode(errors="replace").rstrip("\r\n")
                answer = f"got {line.replace(chr(1), '^A')}"
                offer = line.partition("\x01DCC SEND ")[2].rstrip("\x01").split()
                if len(offer) == 4:
                    address = socket.inet_ntoa(struct.pack("!I", int(offer[1])))
                    port = int(offer[2])
                    try:
                        socket.create_connection((address, port), timeout=5).close()
                        answer += " / dcc open"
                    except OSError:
                        answer += " / dcc closed"
                conn.sendall((answer + "\n").encode())

    say("ready")
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=talk, args=(conn,), daemon=True).start()


def connect(args):
    sock = socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET)
    if args.source:
        sock.bind((args.source, 0))
    sock.settimeout(args.timeout)
    try:
        sock.connect((args.host, args.port))
        say("open " + read_line(sock, time.monotonic() + 20))
        return 0
    except socket.timeout:
        say("timeout")
    except ConnectionRefusedError:
        say("refused")
    except OSError as error:
        say(f"error {error}")
    finally:
        sock.close()
    return 1


def udp(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("0.0.0.0", args.source_port))
    sock.settimeout(args.timeout)
    sock.sendto(b"hello", (args.host, args.port))
    try:
        data, _ = sock.recvfrom(2048)
        say(data.decode())
        return 0
    except socket.timeout:
        say("timeout")
        return 1


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def ping(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    ident = os.getpid() & 0xFFFF
    deadline = time.monotonic() + args.timeout
    sequence = 0
    next_send = 0.0
    while time.monotonic() < deadline:
        if time.monotonic() >= next_send:
            sequence += 1
            header = struct.pack("!BBHHH", 8, 0, 0, ident, sequence)
            payload = b"fwconfig filter test"
            packet = struct.pack("!BBHHH", 8, 0, checksum(header + payload), ident, sequence)
            sock.sendto(packet + payload, (args.host, 0))
            next_send = time.monotonic() + 1.0
        wait = max(0.0, min(next_send, deadline) - time.monotonic())
        ready, _, _ = select.select([sock], [], [], wait)
        if not ready:
            continue
        data, peer = sock.recvfrom(2048)
        icmp = data[(data[0] & 0x0F) * 4:]
        kind, _, _, their_ident, _ = struct.unpack("!BBHHH", icmp[:8])
        if kind == 0 and their_ident == ident and peer[0] == args.host:
            say(f"reply from {peer[0]}")
            return 0
    say("timeout")
    return 1


def ping_burst(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    ident = os.getpid() & 0xFFFF
    for sequence in range(1, args.count + 1):
        header = struct.pack("!BBHHH", 8, 0, 0, ident, sequence)
        sock.sendto(struct.pack("!BBHHH", 8, 0, checksum(header), ident, sequence), (args.host, 0))
    answered = set()
    deadline = time.monotonic() + args.timeout
    while (left := deadline - time.monotonic()) > 0:
        ready, _, _ = select.select([sock], [], [], left)
        if not ready:
            break
        data, peer = sock.recvfrom(2048)
        icmp = data[(data[0] & 0x0F) * 4:]
        kind, _, _, their_ident, sequence = struct.unpack("!BBHHH", icmp[:8])
        if kind == 0 and their_ident == ident and peer[0] == args.host:
            answered.add(sequence)
    say(f"replies {len(answered)}")
    return 0 if answered else 1


def ftp_get(args):
    try:
        with ftplib.FTP(args.host, timeout=args.timeout) as ftp:
            ftp.login()
            ftp.set_pasv(args.mode == "passive")
            chunks = []
            ftp.retrbinary(f"RETR {args.name}", chunks.append)
            say(ftp.getwelcome().removeprefix("220 ") + " content " + b"".join(chunks).decode())
            return 0
    except (OSError, ftplib.Error, EOFError) as error:
        say(f"error {error}")
        return 1


def dcc_offer(args):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("0.0.0.0", 0))
    listener.listen(1)
    with socket.create_connection((args.host, 6667), timeout=args.timeout) as sock:
        own = sock.getsockname()[0]
        number = struct.unpack("!I", socket.inet_aton(own))[0]
        port = listener.getsockname()[1]
        sock.sendall(f"PRIVMSG peer :\x01DCC SEND notes.txt {number} {port} 42\x01\r\n".encode())
        say(read_line(sock, time.monotonic() + args.timeout))
    # The server tried to connect before it answered: a connection it made is queued by now.
    listener.setblocking(False)
    try:
        listener.accept()[0].close()
        say("dcc reached")
        return 0
    except BlockingIOError:
        say("dcc not reached")
        return 1


def hold(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if args.source:
        sock.bind((args.source, 0))
    sock.settimeout(20)
    sock.connect((args.host, args.port))
    say(read_line(sock, time.monotonic() + 20))
    for line in sys.stdin:
        try:
            sock.sendall(line.encode())
            say(read_line(sock, time.monotonic() + 20))
        except (OSError, TimeoutError, ConnectionError):
            say("closed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("serve-tcp")
    p.add_argument("ports", type=int, nargs="+")
    p.set_defaults(run=serve_tcp)
    p = commands.add_parser("serve-udp")
    p.add_argument("port", type=int)
    p.set_defaults(run=serve_udp)
    p = commands.add_parser("ftp-serve")
    p.add_argument("dir")
    p.set_defaults(run=ftp_serve)
    p = commands.add_parser("irc-serve")
    p.set_defaults(run=irc_serve)
    p = commands.add_parser("connect")
    p.add_argument("host")
    p.add_argument("port", type=int)
    p.add_argument("--source")
    p.add_argument("--timeout", type=float, default=3.0)
    p.set_defaults(run=connect)
    p = commands.add_parser("udp")
    p.add_argument("host")
    p.add_argument("port", type=int)
    p.add_argument("--source-port", type=int, default=0)
    p.add_argument("--timeout", type=float, default=3.0)
    p.set_defaults(run=udp)
    p = commands.add_parser("ping")
    p.add_argument("host")
    p.add_argument("--timeout", type=float, default=3.0)
    p.set_defaults(run=ping)
    p = commands.add_parser("ping-burst")
    p.add_argument("host")
    p.add_argument("count", type=int)
    p.add_argument("--timeout", type=float, default=3.0)
    p.set_defaults(run=ping_burst)
    p = commands.add_parser("ftp-get")
    p.add_argument("host")
    p.add_argument("name")
    p.add_argument("mode", choices=["active", "passive"])
    p.add_argument("--timeout", type=float, default=20.0)
    p.set_defaults(run=ftp_get)
    p = commands.add_parser("dcc-offer")
    p.add_argument("host")
    p.add_argument("--timeout", type=float, default=20.0)
    p.set_defaults(run=dcc_offer)
    p = commands.add_parser("hold")
    p.add_argument("host")
    p.add_argument("port", type=int)
    p.add_argument("--source")
    p.set_defaults(run=hold)
    args = parser.parse_args()
    sys.exit(args.run(args) or 0)


if __name__ == "__main__":
    main()
