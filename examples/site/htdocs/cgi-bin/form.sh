#!/bin/sh
# Answers a POST: the body (the form's fields, URL-encoded) comes on
# standard input. No PATH: commands are named by absolute path.
printf 'Content-Type: text/plain\r\n\r\n'
printf 'You sent: '
/bin/cat
printf '\n'
