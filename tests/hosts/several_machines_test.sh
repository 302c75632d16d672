#!/usr/bin/env bash
# The README's "Searching on several machines" recipes, run on two local hosts that this test
# starts itself: each host is a throwaway user with its own sshd, listening on a free port of
# 127.0.0.1 only. GNU parallel spreads the searches over both; every recipe's output must equal a
# run of mirelund-grep on one machine, byte for byte and in order, also when one host is killed in
# the middle of a run (its jobs are retried on the other: nothing lost, nothing twice).
# The sshds are started and stopped by their pids; the users, their homes and the keys are removed
# on every exit. Bounded in time: each parallel run gets at most 120 s, the whole test 300 s.
# Needs root (useradd, sshd), openssh-server, parallel and rsync; exits 77 (skipped) without them.
# Usage: tests/hosts/several_machines_test.sh BUILD_DIR
set -euo pipefail
# The whole test stops by itself: after 300 s timeout ends it with TERM, and the EXIT trap cleans up.
if [ -z "${SEVERAL_MACHINES_UNDER_TIMEOUT:-}" ]; then
  SEVERAL_MACHINES_UNDER_TIMEOUT=1 exec timeout 300 "$0" "$@"
fi
trap 'exit 143' TERM INT
build=$(cd "$1" && pwd)
for tool in /usr/sbin/sshd parallel rsync ssh ssh-keygen useradd python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to add the hosts' users and run their sshd"; exit 77; }

work=$(mktemp -d /tmp/mirelund-hosts-XXXXXX)
chmod 755 "$work"
tag="mgh$$"
users=("${tag}a" "${tag}b")
sshd_pids=()
cleanup() {
  for pid in "${sshd_pids[@]}"; do stop_host_by_pid "$pid"; done
  for user in "${users[@]}"; do id "$user" >/dev/null 2>&1 && userdel "$user" 2>/dev/null || true; done
  rm -rf "$work"
}
# Stops an sshd and the sessions it forked, each by its pid (children first found from /proc).
stop_host_by_pid() {
  local pid=$1 child
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do stop_host_by_pid "$child"; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 0
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

mkdir -p /run/sshd "$work/keys"
ssh-keygen -q -t ed25519 -N '' -f "$work/keys/client"
ssh-keygen -q -t ed25519 -N '' -f "$work/keys/host"
: > "$work/ssh_config"
hosts=()
for n in 0 1; do
  user=${users[$n]}
  home="$work/home-$n"
  # An account without a password, not a locked one: sshd without PAM refuses locked accounts.
  useradd --home-dir "$home" --create-home --shell /bin/bash --password "*" "$user"
  install -d -m 700 -o "$user" "$home/.ssh"
  install -m 600 -o "$user" "$work/keys/client.pub" "$home/.ssh/authorized_keys"
  port=$(free_port)
  cat > "$work/sshd_config-$n" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/keys/host
PidFile $work/sshd-$n.pid
AllowUsers $user
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
LogLevel ERROR
MaxStartups 100
MaxSessions 100
EOF
  /usr/sbin/sshd -D -f "$work/sshd_config-$n" -E "$work/sshd-$n.log" &
  sshd_pids+=($!)
  disown $!  # its end by SIGKILL below is the test's own doing: no "Killed" notice
  cat >> "$work/ssh_config" <<EOF
Host host$n
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $work/keys/client
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
  ConnectTimeout 5
EOF
  hosts+=("host$n")
done
ssh_command="ssh -F $work/ssh_config"
for host in "${hosts[@]}"; do
  for try in $(seq 50); do $ssh_command "$host" true 2>/dev/null && break; sleep 0.1; done
done

# A corpus of files (some without a hit) and one large file, on this machine.
mkdir -p "$work/here/corpus"
cd "$work/here"
for f in $(seq 1 12); do
  for i in $(seq 1 4000); do
    if [ $((i % (f + 3))) -eq 0 ] && [ "$f" -ne 7 ]; then echo "ramjet $f.$i"; else echo "line $f.$i"; fi
  done > "corpus/part-$(printf %02d "$f").txt"
done
for i in $(seq 1 200000); do
  if [ $((i % 97)) -eq 0 ]; then echo "a ramjet in line $i"; else echo "plain line $i"; fi
done > big.txt

# Each host gets the programs and, for the recipes that search files in place, the data.
for host in "${hosts[@]}"; do
  rsync -a -e "$ssh_command" "$build/Mirelund" "$build/Mirelund_MONAD" "$build/mirelund-grep" "$host:bin/"
  rsync -a -e "$ssh_command" corpus big.txt "$host:"
done

failures=0
expect_same() {  # label, the one-machine output, the spread output
  if cmp -s "$2" "$3"; then
    echo "ok: $1 ($(wc -l < "$2") lines)"
  else
    echo "FAILED: $1: $(wc -l < "$3") lines, one machine $(wc -l < "$2")"
    diff "$2" "$3" | head -5
    failures=$((failures + 1))
  fi
}
# Each host's temporary directories go to its home, which goes with the test.
spread() { timeout 120 parallel --ssh "$ssh_command" -S "2/host0,2/host1" "$@"; }


# 1. Files on the hosts: each job searches one file where it lies; -k keeps the files' order.
"$build/mirelund-grep" -H ramjet corpus/*.txt > one-files.txt
spread -k 'TMPDIR=$HOME bin/mirelund-grep --no-match-status 0 -H ramjet {}' ::: corpus/*.txt > spread-files.txt
expect_same "files on the hosts" one-files.txt spread-files.txt

# 2. Files shipped per job: --transferfile sends each file, --cleanup removes it afterwards.
spread -k --transferfile {} --cleanup 'TMPDIR=$HOME bin/mirelund-grep --no-match-status 0 -H ramjet {}' ::: corpus/*.txt \
  > spread-shipped.txt
expect_same "files shipped per job" one-files.txt spread-shipped.txt

# 3. One large file by --split: the parts' outputs put together in order are the whole file's.
"$build/mirelund-grep" ramjet big.txt > one-big.txt
parts=16
seq 1 $parts | spread -k "TMPDIR=\$HOME bin/mirelund-grep --no-match-status 0 --split {}/$parts ramjet big.txt" > spread-big.txt
expect_same "one large file by --split" one-big.txt spread-big.txt

# 4. A host killed in the middle of the run: its jobs fail (ssh ends with 255) and --retries runs
#    them again on the other host; -k prints each part once, from its successful run.
( sleep 1.5 && ps -o pid= --ppid "${sshd_pids[1]}" | wc -l > sessions-killed && stop_host_by_pid "${sshd_pids[1]}" ) &
killer=$!
status=0
seq 1 $parts | spread -k --retries 3 \
  "TMPDIR=\$HOME bin/mirelund-grep --no-match-status 0 --split {}/$parts ramjet big.txt" > spread-killed.txt || status=$?
wait "$killer" || true
sshd_pids=("${sshd_pids[0]}")
[ "$status" -eq 0 ] || { echo "FAILED: parallel exited $status with a host killed"; failures=$((failures + 1)); }
expect_same "one large file, a host killed mid-run" one-big.txt spread-killed.txt
# The kill must have hit: the host had sessions (jobs) running when it was killed.
if [ "$(cat sessions-killed)" -eq 0 ]; then
  echo "FAILED: the killed host ran no job at the time (the kill tested nothing)"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "all recipes gave the one-machine output"
