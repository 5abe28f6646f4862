#!/bin/sh
# /init of the test guest: loads the timing unit drivers on the test bed and
# checks them from user space. Prints "PASS name" / "FAIL name: why" lines
# and a closing line, then powers the guest off. With kv8.mode=shell on the
# kernel command line it loads the modules and opens a shell instead.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mount -t debugfs debugfs /sys/kernel/debug
mkdir -p /tmp
mount -t tmpfs tmp /tmp

M=/lib/kv8
DBG=/sys/kernel/debug/kv8_tu_testbed
CFG=/sys/bus/platform/devices/kv8_tu_cfg
IRQATTR=/sys/class/tu_timerirq/tu_timerirq/tick_wakeup_count
pass=0
fail=0

ok() { echo "PASS $1"; pass=$((pass + 1)); }
bad() { echo "FAIL $1: $2"; fail=$((fail + 1)); }
expect() { # name want got
  if [ "$3" = "$2" ]; then ok "$1"; else bad "$1" "want '$2', got '$3'"; fi
}
truthy() { # name why command...
  n=$1 w=$2
  shift 2
  if "$@"; then ok "$n"; else bad "$n" "$w"; fi
}
probe() {
  /bin/kv8probe "$@" >/tmp/probe.out 2>&1
  cat /tmp/probe.out
  pass=$((pass + $(grep -c '^PASS' /tmp/probe.out)))
  fail=$((fail + $(grep -c '^FAIL' /tmp/probe.out)))
}
load() { # testbed parameters...
  insmod $M/kv8_tu_testbed.ko "$@" &&
    insmod $M/kv8_tu_cfg.ko && insmod $M/kv8_tu_ipc.ko && insmod $M/kv8_tu_timerirq.ko
}
unload() {
  for m in kv8_tu_timerirq kv8_tu_ipc kv8_tu_cfg kv8_tu_testbed; do
    grep -q "^$m " /proc/modules && rmmod $m
  done
  true
}
num() { echo $(($(cat "$1"))); }
# Jiffies as milliseconds, at the guest kernel's tick rate.
HZ=$(sed -n 's/.*kv8\.hz=\([0-9]*\).*/\1/p' /proc/cmdline)
jms() { if [ -n "$HZ" ]; then echo $(($1 * 1000 / HZ)); else echo -1; fi; }
bound() { [ -e "/sys/bus/platform/devices/$1/driver" ]; }
logged() { dmesg | grep -q "$1"; }
logged2() { dmesg | grep "$1" | grep -q "$2"; }
until_ok() { # TENTHS command...: until the command succeeds, at most TENTHS/10 s
  t=$1
  shift
  while ! "$@"; do
    [ "$t" -gt 0 ] || return 1
    sleep 0.1
    t=$((t - 1))
  done
}
# The kernel's jiffies (/proc/schedstat's "timestamp"): the drivers' timers
# run by them, and on a starved virtual CPU they lag behind the clock.
jiffies() { sed -n 's/^timestamp //p' /proc/schedstat; }
passed() { [ "$(jiffies)" -ge "$1" ]; }
after_ms() { # MS: until MS of the kernel's own time have passed, at most 60 s
  until_ok 600 passed $(($(jiffies) + $1 * ${HZ:-1000} / 1000 + 1))
}
has_open() { ls -l /proc/$1/fd 2>/dev/null | grep -q "$2"; }
at_least() { [ "$(num "$1")" -ge "$2" ]; }
rings_empty() { [ "$(cat $DBG/ring_bytes)" = "0 0" ]; }

truthy kernel-time-readable "HZ=$HZ, timestamp=$(jiffies)" test -n "$HZ" -a -n "$(jiffies)"

# The guest kernel's HDLC line discipline: it hands the tty a 0-byte write.
insmod $M/n_hdlc.ko

if grep -q 'kv8.mode=bench' /proc/cmdline; then
  load
  /bin/kv8probe bench $DBG $(sed -n 's/.*kv8.size=\([0-9]*\).*/\1/p' /proc/cmdline)
  echo KV8-GUEST-DONE
  poweroff -f
fi
if grep -q 'kv8.mode=shell' /proc/cmdline; then
  load
  echo "Modules loaded. Attributes: $CFG/config, $CFG/status; devices /dev/ticks,"
  echo "/dev/ledmem, /dev/ttyTU0, /dev/tu_timerirq; test bed knobs: $DBG."
  echo "Try: cat $CFG/status/version; cat /dev/ttyTU0 & echo -n frame > $DBG/inject"
  echo "Leave with: poweroff -f"
  exec setsid cttyhack sh
fi

echo "== load, unload, reload"
truthy load "insmod failed" load
for d in ticks ledmem ttyTU0 tu_timerirq; do
  truthy "node-$d" "no /dev/$d" test -c /dev/$d
done
for m in kv8_tu_cfg kv8_tu_ipc kv8_tu_timerirq; do
  truthy "bound-$m" "not bound" bound $m
  truthy "no-unbind-file-$m" "unbind offered" test ! -e /sys/bus/platform/drivers/$m/unbind
done
rmmod kv8_tu_cfg
expect cfg-attrs-go-before-channels 0 "$(num $DBG/attrs_at_free)"
truthy unload "rmmod failed" unload
truthy nodes-gone "/dev/ticks still there" test ! -e /dev/ticks
truthy reload "insmod failed" load

echo "== attribute table"
while read -r kind name group mode off type code; do
  [ "$kind" = attr ] || continue
  f=$CFG/$group/$name
  expect "attr-mode-$name" "${mode#0}" "$(stat -c %a "$f" 2>&1)"
done </lib/kv8/attributes.tsv
for g in config status; do
  expect "attr-files-$g" "$(grep "^attr [^ ]* $g " /lib/kv8/attributes.tsv | cut -d' ' -f2 | sort | tr '\n' ' ')" \
    "$(ls $CFG/$g | sort | tr '\n' ' ')"
done
while read -r kind name text result; do
  [ "$kind" = write ] || continue
  line=$(grep "^attr $name " /lib/kv8/attributes.tsv)
  group=$(echo "$line" | cut -d' ' -f3)
  code=$(echo "$line" | cut -d' ' -f7)
  f=$CFG/$group/$name
  before=$(num $DBG/req_count)
  got=$(/bin/kv8probe write "$f" "$text")
  case $result in
  EINVAL | ERANGE)
    expect "write-$name-$text" "$result" "$got"
    expect "write-$name-$text-sends-nothing" "$before" "$(num $DBG/req_count)"
    ;;
  *)
    expect "write-$name-$text" ok "$got"
    expect "write-$name-$text-code" $((code)) "$(num $DBG/last_req)"
    [ "$result" = ok ] || expect "write-$name-$text-reads" "$result" "$(cat $f)"
    ;;
  esac
done </lib/kv8/attributes.tsv
echo 5 >$DBG/timinp_lines
echo 7 >$DBG/led_over_current_cnt
expect status-version tb-1.0.0 "$(cat $CFG/status/version)"
expect status-version-code 1 "$(num $DBG/last_req)"
expect status-ready 1 "$(cat $CFG/status/ready)"
expect status-timinp_lines 5 "$(cat $CFG/status/timinp_lines)"
expect status-led_over_current_cnt 7 "$(cat $CFG/status/led_over_current_cnt)"
expect status-led_over_current_cnt-code 2048 "$(num $DBG/last_req)"
# A version answer without its NUL: the line ends after 255 characters.
echo 300 >$DBG/version_len
expect status-version-without-nul "$(awk 'BEGIN { for (i = 0; i < 255; i++) printf "%c", 97 + i % 26 }')" \
  "$(cat $CFG/status/version)"
echo 0 >$DBG/version_len
expect status-version-terminated-again tb-1.0.0 "$(cat $CFG/status/version)"

echo "== silent firmware"
echo 5 >$CFG/config/op_mask
echo 2 >$DBG/ack_mode
set -- $(/bin/kv8probe timedread $CFG/status/version)
expect version-times-out ETIMEDOUT "$1"
truthy version-times-out-after-100ms "took $(jms $3) ms in jiffies" test "$(jms $3)" -ge 90 -a "$2" -le 3000
expect op_mask-still-reads 5 "$(cat $CFG/config/op_mask)"
expect config-write-times-out ETIMEDOUT "$(/bin/kv8probe write $CFG/config/op_mask 6)"
expect config-write-value-stays 6 "$(cat $CFG/config/op_mask)"
# Kept as it is: without a sequence number a late acknowledgement is taken
# for the next request's. The bed holds each answer 1 s, or until the next
# request comes: the first write times out, the one right after it gets the
# first's answer at once, whatever a busy machine does to the timers.
echo 1000 >$DBG/ack_delay_ms
echo 1 >$DBG/ack_mode
acks=$(num $DBG/late_acks)
expect late-ack-satisfies-next "ETIMEDOUT ok" "$(/bin/kv8probe writes $CFG/config/op_mask 7 8)"
# The second write's own late answer is sent before anything goes on.
until_ok 300 at_least $DBG/late_acks $((acks + 2))
truthy late-acks-all-sent "$(($(num $DBG/late_acks) - acks)) of 2 sent" at_least $DBG/late_acks $((acks + 2))
echo 0 >$DBG/ack_mode
echo 2 >$DBG/tick_ack_mode
set -- $(/bin/kv8probe timedread /dev/ticks 5)
expect ticks-time-out ETIMEDOUT "$1"
truthy ticks-wait-a-whole-jiffy "took $(jms $3) ms in jiffies" test "$(jms $3)" -ge 10
echo 0 >$DBG/tick_ack_mode
# That acknowledgement is lost: the next read may fail too, then they work.
/bin/kv8probe timedread /dev/ticks >/dev/null
set -- $(/bin/kv8probe timedread /dev/ticks)
expect ticks-after-a-lost-ack ok "$1"

echo "== /dev/ticks and /dev/ledmem"
probe ticks $DBG
probe ticks-late $DBG
probe ledmem
expect ledmem-ioctl-code 256 "$(num $DBG/last_req)"

echo "== /dev/ttyTU0"
probe tty-echo 1048576
probe tty-echo 4194304 3000
probe tty-zero $DBG
probe tty-block $DBG
cat /dev/ttyTU0 >/tmp/rx &
reader=$!
until_ok 300 has_open $reader /dev/ttyTU0
printf 'frame-from-bed' >$DBG/inject
until_ok 300 grep -q frame-from-bed /tmp/rx
kill $reader
expect tty-receives-injected frame-from-bed "$(cat /tmp/rx)"
# Indexes the host owns, scribbled over in shared memory: masked, so every
# copy stays inside its ring and the kernel carries on.
cat /dev/ttyTU0 >/dev/null &
reader=$!
until_ok 300 has_open $reader /dev/ttyTU0
echo 0xFFFF1FF0 >$DBG/stray_rx_tail
echo 0x7FFFE000 >$DBG/stray_tx_head
printf 'after-stray-index' >/dev/ttyTU0
# The reader goes once both rings are empty: nothing of this reaches the next.
until_ok 300 rings_empty
expect stray-indexes-rings-drain "0 0" "$(cat $DBG/ring_bytes)"
kill $reader
truthy stray-indexes-no-oops "$(dmesg | grep -E 'BUG|Oops' | head -n1)" test -z "$(dmesg | grep -E 'BUG|Oops')"
probe tty-echo 65536
# Unloaded while the receive ring backs up with nobody reading: the retry
# timer and the receive tasklet keep starting each other until it stops both.
echo 2000000 >$DBG/rx_flood
i=0
while [ $i -lt 20 ]; do # until the tty's buffers are full and the ring stays so
  a=$(cat $DBG/rx_produced)
  sleep 0.3
  [ "$a" = "$(cat $DBG/rx_produced)" ] && break
  i=$((i + 1))
done
truthy ipc-backlog-builds "the bed's flood never stalled" test $i -lt 20
rmmod kv8_tu_ipc
echo 0 >$DBG/rx_flood
after_ms 300 # a timer or tasklet left behind has run by then
truthy ipc-unload-while-backed-up "$(dmesg | grep -m1 -E 'BUG|Oops')" test -z "$(dmesg | grep -E 'BUG|Oops')"
insmod $M/kv8_tu_ipc.ko
truthy ipc-reload-after-backlog "not bound" bound kv8_tu_ipc

echo "== /dev/tu_timerirq"
probe irq-bytes
expect wakeup-default 10 "$(cat $IRQATTR)"
probe irq-poll $DBG 2000 10
echo 25 >$IRQATTR
expect wakeup-25 25 "$(cat $IRQATTR)"
probe irq-poll $DBG 1000 25
echo -1 >$IRQATTR
expect wakeup-minus-1 4294967295 "$(cat $IRQATTR)"
expect wakeup-out-of-reach quiet "$(/bin/kv8probe irq-quiet 300)"
expect wakeup-refuses-text EINVAL "$(/bin/kv8probe write $IRQATTR abc)"
expect wakeup-unchanged 4294967295 "$(cat $IRQATTR)"
echo 0 >$IRQATTR
expect wakeup-0-accepted 0 "$(cat $IRQATTR)"
echo 10 >$IRQATTR
# The kernel's rate limit lets 10 messages through in a window of 5 s of
# jiffies that begins at the first one. The test bed logs, in jiffies, each
# message let through with the jiffy its window began at; the log's own time
# stamps part from jiffies on a starved virtual CPU. The ticks stay off until
# a second window has begun, so a window too short shows.
seen=$(dmesg | wc -l)
echo >$DBG/wdg_log
echo 0 >$DBG/ticks_on
i=0
while [ $i -lt 600 ] && [ "$(cut -d' ' -f1 $DBG/wdg_log | sort -u | wc -l)" -lt 2 ]; do
  sleep 0.1
  i=$((i + 1))
done
echo 1 >$DBG/ticks_on
cp $DBG/wdg_log /tmp/wdg
truthy watchdog-complains "no message" test "$(dmesg | tail -n +$((seen + 1)) | grep -c 'No periodic interrupt')" -ge 1
truthy watchdog-log-whole "$(grep -v '^-*[0-9]' /tmp/wdg)" test -z "$(grep -v '^-*[0-9]' /tmp/wdg)"
truthy watchdog-complains-again "no second window: $(cat /tmp/wdg | tr '\n' ' ')" \
  test "$(cut -d' ' -f1 /tmp/wdg | sort -u | wc -l)" -ge 2
# Windows in the order they began: each at least 5 s after the one before,
# at most 10 messages in each.
why=$(awk -v hz="$HZ" '
  $1 != b { if (n && $1 - b <= 5 * hz) { printf "a window began %d jiffies after the one before", $1 - b; exit }
            b = $1; c = 0; n++ }
  { if (++c > 10) { printf "%d messages in the window from jiffy %d", c, b; exit } }' /tmp/wdg)
truthy watchdog-rate-limited "$why" test -z "$why" -a -n "$HZ"
rm -f /tmp/wdg

echo "== open files hold the modules"
/bin/kv8probe hold /dev/ticks /tmp/held-ticks &
h1=$!
/bin/kv8probe hold /dev/ttyTU0 /tmp/held-tty &
h2=$!
until_ok 300 test -e /tmp/held-ticks -a -e /tmp/held-tty
truthy rmmod-cfg-refused-while-open "rmmod succeeded" test -n "$(rmmod kv8_tu_cfg 2>&1 || echo refused)"
truthy cfg-still-bound "gone" bound kv8_tu_cfg
truthy ipc-still-loaded "gone" grep -q '^kv8_tu_ipc ' /proc/modules
rmmod kv8_tu_ipc 2>/dev/null
truthy ipc-held-by-tty "rmmod succeeded" grep -q '^kv8_tu_ipc ' /proc/modules
rm -f /tmp/held-ticks /tmp/held-tty
wait $h1 $h2
truthy unload-after-close "rmmod failed" unload

echo "== a timer probe that fails after taking its channel"
# The bed holds the class, so the probe fails once "tick_1khz" is ticking.
load
rmmod kv8_tu_timerirq
echo tu_timerirq >$DBG/squat_class
dmesg -c >/dev/null
insmod $M/kv8_tu_timerirq.ko
truthy failed-timer-probe "bound" test ! -e /sys/bus/platform/devices/kv8_tu_timerirq/driver
truthy failed-timer-probe-eexist "no -17" logged2 kv8_tu_timerirq 'error -17'
after_ms 500 # five watchdog periods
truthy failed-timer-probe-no-watchdog "$(dmesg | grep -m1 'No periodic interrupt')" \
  test -z "$(dmesg | grep 'No periodic interrupt')"
rmmod kv8_tu_timerirq
echo >$DBG/squat_class
after_ms 300
truthy failed-timer-probe-no-oops "$(dmesg | grep -m1 -E 'BUG|Oops')" test -z "$(dmesg | grep -E 'BUG|Oops')"
insmod $M/kv8_tu_timerirq.ko
truthy timer-binds-once-class-free "not bound" bound kv8_tu_timerirq
unload

echo "== a withheld channel defers the probe"
dmesg -c >/dev/null
load withhold=tick_ack
# Asked once the probe has met the withheld channel.
until_ok 300 logged 'Failed to request'
truthy withheld-defers "bound" test ! -e $CFG/driver
w=$(dmesg | grep 'Failed to request')
truthy withheld-warning-names-it "$w" test -n "$w" -a -z "$(echo "$w" | grep -v 'tick_ack channel')"
echo tick_ack >$DBG/release
truthy released-binds "not bound" until_ok 300 bound kv8_tu_cfg
expect released-works tb-1.0.0 "$(cat $CFG/status/version)"
unload

echo "== short regions"
dmesg -c >/dev/null
load cfg_size=921
truthy cfg-921-refused "bound" test ! -e $CFG/driver
truthy cfg-921-logged "no message" logged 'too small to fit TU configuration'
truthy cfg-921-einval "no -22" logged2 kv8_tu_cfg 'error -22'
unload
dmesg -c >/dev/null
load tx_size=8203
truthy ipc-8203-refused "bound" test ! -e /sys/bus/platform/devices/kv8_tu_ipc/driver
truthy ipc-8203-logged "no message" logged 'too small to fit circular buffer'
truthy ipc-8203-einval "no -22" logged2 kv8_tu_ipc 'error -22'
unload

echo "== transmit channel only"
dmesg -c >/dev/null
load withhold=rx
truthy loopback-logged "no message" logged 'No rx channel, setting loopback'
probe tty-echo 65536
unload

echo "kv8 guest: $pass passed, $fail failed"
echo KV8-GUEST-DONE
poweroff -f
