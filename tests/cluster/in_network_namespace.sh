#!/bin/sh
# Runs a command in a network namespace of its own with only its loopback up, so that
# the cluster tests' ports and firewall rules meet nothing else on the machine. As a
# user other than root it maps that user to root in a user namespace of its own.
# Usage: in_network_namespace.sh COMMAND [ARG...]
set -e
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' in_network_namespace "$@"
fi
exec unshare --net --map-root-user sh -c 'ip link set lo up && exec "$@"' in_network_namespace "$@"
