"""Small raw HTTP client helpers for the integration tests."""
import socket


def read_head(sock, buffered=b""):
    """Returns (head text lines, rest bytes) for one response header section."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed inside a header: %r" % data)
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1").split("\r\n"), rest


def header(lines, name):
    for line in lines[1:]:
        if line.lower().startswith(name.lower() + ":"):
            return line.split(":", 1)[1].strip()
    return None


def read_response(sock, head_request=False, buffered=b""):
    """One response: (status line, header lines, body, rest bytes)."""
    lines, rest = read_head(sock, buffered)
    length = header(lines, "Content-Length")
    body = b""
    if length is not None and not head_request:
        n = int(length)
        while len(rest) < n:
            chunk = sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed inside a body")
            rest += chunk
        body, rest = rest[:n], rest[n:]
    return lines[0], lines, body, rest


def exchange(port, request, head_request=False, timeout=10):
    """Sends one request on a new connection and reads one response."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request if isinstance(request, bytes) else request.encode())
        status, lines, body, _ = read_response(s, head_request)
        return status, lines, body
