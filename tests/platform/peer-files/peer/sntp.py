"""One SNTP query (RFC 4330): prints the server's leap indicator, stratum and transmit time
(seconds since 1970)."""

import socket
import struct
import sys

NTP_EPOCH = 2208988800
query = bytes([0x23]) + bytes(47)  # leap 0, version 4, mode 3 (client)
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    s.settimeout(5)
    for attempt in range(5):
        s.sendto(query, (sys.argv[1], 123))
        try:
            reply = s.recv(512)
            break
        except socket.timeout:
            continue
    else:
        sys.exit("no answer")
leap, stratum = reply[0] >> 6, reply[1]
seconds, fraction = struct.unpack("!II", reply[40:48])
print(f"leap={leap} stratum={stratum} time={seconds - NTP_EPOCH + fraction / 2**32:.3f}")
