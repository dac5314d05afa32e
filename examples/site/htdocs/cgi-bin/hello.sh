#!/bin/sh
# A CGI program: no shell runs it for the server, and its environment holds
# only the request's variables (no PATH), so commands use absolute paths.
printf 'Content-Type: text/plain\r\n\r\n'
printf 'Hello from a CGI program.\n'
printf 'QUERY_STRING=%s\n' "$QUERY_STRING"
printf 'REQUEST_METHOD=%s\n' "$REQUEST_METHOD"
printf 'REMOTE_HOST=%s\n' "$REMOTE_HOST"
