#!/usr/bin/env bash
# A GlusterFS rig on this one machine, for nodes on several machines:
#
#   testing/gluster/rig.sh COMMAND [ARG...]
#
# sets up one Gluster server in a network namespace of its own and two client
# namespaces joined to it by veth pairs, runs COMMAND with the mounts named in its
# environment, takes everything down again (also when COMMAND fails or the rig is
# interrupted) and exits with COMMAND's status:
#
#   KORVA_SHARE_MOUNT1, KORVA_SHARE_MOUNT2      a volume with the settings nodes need
#       (the client-side performance translators off, performance.strict-o-direct on),
#       mounted with direct-io-mode=enable, once from each client namespace
#   KORVA_CACHING_MOUNT1, KORVA_CACHING_MOUNT2  a volume with Gluster's default
#       settings, mounted with the default options, once from each client namespace
#
# Each mount is its own FUSE client process with its own connection and its own
# caches, as on two machines. The addresses (10.213.47.0/24) exist only inside the
# namespaces the rig makes; the server runs in a private mount and PID namespace, so
# that its state, logs and sockets stay in the rig's directory and every process of
# it ends with the namespace. The Gluster packages are installed when missing.
#
# Exit status 77, with the reason on standard error, where this machine cannot run
# the rig: not root, no /dev/fuse, or no network namespaces.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

skip() {
  echo "rig.sh: skipped: $*" >&2
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the rig needs root (network namespaces, FUSE mounts)"
[ -c /dev/fuse ] || skip "no /dev/fuse: the machine cannot mount a FUSE file system"
command -v ip >/dev/null || skip "no ip command (iproute2): no network namespaces"
command -v nsenter >/dev/null && command -v unshare >/dev/null || skip "no nsenter or unshare (util-linux)"

if ! command -v glusterd >/dev/null || ! command -v glusterfs >/dev/null; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends glusterfs-server glusterfs-client
fi

start=$(date +%s%N)
tag="korva-rig-$$"
server="$tag-server"
clients=("$tag-client1" "$tag-client2")
subnet=10.213.47
address="$subnet.1"
dir=$(mktemp -d "${TMPDIR:-/tmp}/korva-rig.XXXXXX")
server_pid=""   # unshare, in this PID namespace
server_init=""  # the first process of the server's PID namespace
client_pids=()
mounts=()

teardown() {
  local status=$?
  trap - EXIT INT TERM HUP
  set +e
  for m in "${mounts[@]}"; do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
  done
  for p in "${client_pids[@]}"; do
    kill "$p" 2>/dev/null
  done
  # Killing the first process of the server's PID namespace ends every process in it
  # (only SIGKILL reaches it from outside); unshare then ends by itself.
  if [ -n "$server_init" ]; then
    kill -KILL "$server_init" 2>/dev/null
  elif [ -n "$server_pid" ]; then
    kill -KILL "$server_pid" 2>/dev/null  # before it forked: its child, if any, has SIGKILL on its death
  fi
  wait 2>/dev/null
  for ns in "$server" "${clients[@]}"; do
    ip netns delete "$ns" 2>/dev/null
  done
  if [ -n "${KORVA_RIG_KEEP_LOGS:-}" ]; then
    echo "rig.sh: the logs are in $dir/log" >&2
    find "$dir" -mindepth 1 -maxdepth 1 ! -name log -exec rm -rf {} +
  else
    rm -rf "$dir"
  fi
  exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
  echo "rig.sh: $*" >&2
  for log in "$dir"/log/*.log "$dir"/log/bricks/*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

# The network: a bridge in the server's namespace, one veth pair to each client.
ip netns add "$server" || skip "no network namespaces (ip netns add failed)"
ip -n "$server" link set lo up
ip -n "$server" link add rig0 type bridge
ip -n "$server" addr add "$address/24" dev rig0
ip -n "$server" link set rig0 up
for i in 0 1; do
  ns=${clients[$i]}
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip link add name eth0 netns "$ns" type veth peer name "client$((i + 1))" netns "$server"
  ip -n "$server" link set "client$((i + 1))" master rig0 up
  ip -n "$ns" addr add "$subnet.$((i + 2))/24" dev eth0
  ip -n "$ns" link set eth0 up
done

# The server: glusterd in the server's network namespace, in a private mount and PID
# namespace whose /var/lib/glusterd, /var/log/glusterfs and /var/run/gluster are the
# rig's own directories.
mkdir -p "$dir/lib" "$dir/log" "$dir/run" "$dir/bricks/share" "$dir/bricks/caching"
cat >"$dir/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory /var/lib/glusterd
    option transport-type socket
    option transport.address-family inet
    option transport.socket.listen-port 24007
    option glusterd-sockfile /var/run/gluster/glusterd.socket
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
nsenter --net="/run/netns/$server" \
  unshare --mount --propagation private --pid --fork --mount-proc --kill-child \
  bash -c '
    set -e
    mkdir -p /var/lib/glusterd /var/log/glusterfs /var/run/gluster
    mount --bind "$1/lib" /var/lib/glusterd
    mount --bind "$1/log" /var/log/glusterfs
    mount --bind "$1/run" /var/run/gluster
    glusterd -N -f "$1/glusterd.vol" -l /var/log/glusterfs/glusterd.log &
    wait
  ' rig-server "$dir" 2>"$dir/log/server.log" &
server_pid=$!
for _ in $(seq 200); do
  server_init=$(cat "/proc/$server_pid/task/$server_pid/children" 2>/dev/null || true)
  server_init=${server_init%% *}
  [ -n "$server_init" ] && break
  sleep 0.05
done
[ -n "$server_init" ] || fail "the server's namespace did not start"

# The server's own /proc and sockets are seen only from inside its namespaces.
in_server() { nsenter --target "$server_init" --mount --net --pid "$@"; }
cli() { in_server gluster --mode=script --glusterd-sock=/var/run/gluster/glusterd.socket \
          --log-file=/var/log/glusterfs/cli.log "$@"; }

for _ in $(seq 200); do
  cli volume list >/dev/null 2>&1 && break
  kill -0 "$server_init" 2>/dev/null || fail "glusterd ended at its start"
  sleep 0.05
done
cli volume list >/dev/null 2>&1 || fail "glusterd did not answer within 10 s"

cli volume create share "$address:$dir/bricks/share" force >/dev/null
for translator in write-behind flush-behind open-behind quick-read stat-prefetch read-ahead io-cache \
                  readdir-ahead; do
  cli volume set share "performance.$translator" off >/dev/null
done
cli volume set share performance.strict-o-direct on >/dev/null
cli volume start share >/dev/null
cli volume create caching "$address:$dir/bricks/caching" force >/dev/null
cli volume start caching >/dev/null

# The clients: one FUSE process per mount, each in the network namespace of its client.
mount_volume() {  # client-index volume mount-point [glusterfs options]
  local ns=${clients[$1]} volume=$2 point=$3
  shift 3
  mkdir -p "$point"
  nsenter --net="/run/netns/$ns" glusterfs -N --volfile-server="$address" --volfile-id="$volume" \
    --log-file="$dir/log/$(basename "$point").log" "$@" "$point" &
  client_pids+=($!)
  mounts+=("$point")
}
mount_volume 0 share "$dir/share1" --direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0
mount_volume 1 share "$dir/share2" --direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0
mount_volume 0 caching "$dir/caching1"
mount_volume 1 caching "$dir/caching2"
for m in "${mounts[@]}"; do
  for _ in $(seq 200); do
    mountpoint -q "$m" && ls "$m" >/dev/null 2>&1 && break
    sleep 0.05
  done
  mountpoint -q "$m" && ls "$m" >/dev/null || fail "$m was not mounted within 10 s"
done

export KORVA_SHARE_MOUNT1="$dir/share1" KORVA_SHARE_MOUNT2="$dir/share2"
export KORVA_CACHING_MOUNT1="$dir/caching1" KORVA_CACHING_MOUNT2="$dir/caching2"
echo "rig.sh: up in $((($(date +%s%N) - start) / 1000000)) ms:" \
     "$KORVA_SHARE_MOUNT1 and $KORVA_SHARE_MOUNT2, caching: $KORVA_CACHING_MOUNT1 and $KORVA_CACHING_MOUNT2" >&2

set +e
"$@"
status=$?
set -e
exit "$status"
