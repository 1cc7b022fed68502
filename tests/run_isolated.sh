#!/bin/sh
# Runs a test in a network namespace of its own, with only the loopback up,
# so the fixed ports of the system never meet another test or a running
# installation. Unix sockets (PostgreSQL, job pipes) are files and still reach.
exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
