#!/usr/bin/env bash
# Boots Debian's kernel (unpacked into the build tree, never installed) in
# qemu with an initramfs made here of busybox, the test-bed build of the
# drivers, the guest helper and the checks, and reports what the guest saw.
#   run-guest.sh GUEST_DIR MODULE_DIR KV8PROBE TABLE INIT [test|shell|bench [BYTES]]
# Exit 77 (skip) naming what is missing when the guest cannot be run.
set -euo pipefail
guest="$1" mods="$2" probe="$3" table="$4" init="$5" mode="${6:-test}" size="${7:-}"

missing=()
qemu="$(command -v qemu-system-x86_64 || true)"
[[ -n $qemu ]] || missing+=("qemu-system-x86_64 (package qemu-system-x86)")
kernel="$(ls "$guest"/root/boot/vmlinuz-* 2>/dev/null | head -n1 || true)"
[[ -n $kernel ]] || missing+=("guest kernel in $guest (scripts/fetch-guest-kernel)")
hdlc="$(find "$guest/root/lib" -name n_hdlc.ko 2>/dev/null | head -n1 || true)"
[[ -n $hdlc ]] || missing+=("n_hdlc.ko in $guest (scripts/fetch-guest-kernel)")
busybox=/bin/busybox
# A dynamic busybox would find no libraries in the guest.
if [[ ! -x $busybox ]] || ldd "$busybox" >/dev/null 2>&1; then
  missing+=("static busybox (package busybox-static)")
fi
for m in kv8_tu_testbed kv8_tu_cfg kv8_tu_ipc kv8_tu_timerirq; do
  [[ -n $(find "$mods" -name "$m.ko" 2>/dev/null) ]] || missing+=("module $m.ko")
done
[[ -x $probe ]] || missing+=("guest helper $probe")
if ((${#missing[@]})); then
  printf 'SKIP: cannot run the guest, missing:'
  printf ' %s;' "${missing[@]}"
  echo
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/kv8}
cp "$busybox" "$root/bin/busybox"
for app in $("$busybox" --list); do
  [[ $app == busybox ]] || ln -s busybox "$root/bin/$app"
done
cp "$probe" "$root/bin/kv8probe"
cp "$init" "$root/init"
chmod 755 "$root/init"
cp "$table" "$root/lib/kv8/attributes.tsv"
find "$mods" -name '*.ko' -exec cp {} "$root/lib/kv8/" \;
cp "$hdlc" "$root/lib/kv8/"
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$work/initrd.gz"

# KVM only where a guest really runs on it: inside some virtual machines
# /dev/kvm opens, yet a guest never gets past the boot stub. The kernel's
# first early line tells within seconds.
kvm_boots() {
  [[ -w /dev/kvm ]] || return 1
  local out="$work/kvm-probe.log" pid i
  "$qemu" -accel kvm -cpu host -m 128M -no-reboot -kernel "$kernel" \
    -append "console=ttyS0 earlyprintk=serial,ttyS0 panic=-1" -display none -monitor none -serial "file:$out" \
    </dev/null >/dev/null 2>&1 &
  pid=$!
  for ((i = 0; i < 100; ++i)); do
    grep -q 'Linux version' "$out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  grep -q 'Linux version' "$out" 2>/dev/null
}
if kvm_boots; then
  accel=(-accel kvm -cpu host) limit=300 kvm=yes
else
  [[ -w /dev/kvm ]] && echo "NOTE: /dev/kvm is there but a guest does not boot on it; emulating the CPU"
  accel=(-accel tcg) limit=900 kvm=no # emulated, slower
fi
# The guest's tick rate, for checks that measure waits in jiffies.
hz="$(sed -n 's/^CONFIG_HZ=//p' "$guest"/root/boot/config-"${kernel##*/vmlinuz-}" 2>/dev/null || true)"
# The test bed's memory: 1 MiB at 128 MiB, kept from the kernel's allocator.
# no_timer_check: on a starved emulated CPU the boot's timer interrupt check
# can miss its ticks and take a working timer for a broken one.
append="console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check memmap=1M\$0x8000000 kv8.mode=$mode kv8.size=$size kv8.hz=$hz"
qargs=(-m 512M -smp 2 -no-reboot -kernel "$kernel" -initrd "$work/initrd.gz" -append "$append")

if [[ $mode == shell ]]; then
  exec "$qemu" "${accel[@]}" "${qargs[@]}" -nographic
fi

log="$work/console.log"
set +e
timeout "$limit" "$qemu" "${accel[@]}" "${qargs[@]}" -display none -monitor none -serial stdio \
  </dev/null 2>&1 | tr -d '\r' | tee "$log"
set -e
if [[ $mode == bench ]]; then
  [[ $kvm == yes ]] || echo "NOTE: no working KVM, figures are from an emulated CPU"
  grep '^BENCH' "$log" || true
  exit 0
fi
if ! grep -q '^KV8-GUEST-DONE' "$log"; then
  echo "guest did not finish (time limit ${limit}s or a crash)" >&2
  exit 1
fi
if grep -q '^FAIL' "$log"; then
  echo "guest checks failed:" >&2
  grep '^FAIL' "$log" >&2
  exit 1
fi
exit 0
