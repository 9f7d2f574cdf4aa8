#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in and the command-line host, installs
# TessarinGEQ.so into ~/.vst and has the command-line host measure each factory preset's gain at the
# seven band frequencies: a steady -12 dBFS sine at each, its level on the first output once settled (dB).
#   JOBS=<n> ./run.sh    build with n jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")"

. tools/packages.sh
qor_install_packages

jobs=${JOBS:-$(nproc)}
# No debug information, as test.sh builds (the same objects serve both; see docs/build-cost.md).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_DEBUG_INFO=none >/dev/null
cmake --build build -j "$jobs" --target TessarinGEQ vsthost

vst_dir="$HOME/.vst"
mkdir -p "$vst_dir"
install -m 0755 build/plugin/TessarinGEQ.so "$vst_dir/TessarinGEQ.so"
plugin="$vst_dir/TessarinGEQ.so"
host=build/tools/vsthost/vsthost
echo "Installed $plugin"
echo

# The centres of the seven bands (the description's "geq-freqs" defaults).
bands=(64 150 350 1000 2000 6000 12000)
band_list=$(IFS=,; echo "${bands[*]}")
rate=44100

info=$("$host" "$plugin" --info)
count=$(sed -n 's/^programs: \([0-9]*\).*/\1/p' <<<"$info")
if [ -z "$count" ] || [ "$count" -lt 1 ]; then
  echo "run.sh: the plug-in reports no programs" >&2
  exit 1
fi
# The program lines follow "programs:": "  <number> <name>".
mapfile -t names < <(sed -n '/^programs:/,$ s/^  [0-9][0-9]* //p' <<<"$info")

printf 'Gain in dB of a steady -12 dBFS sine at each band frequency, first output, at %d Hz\n' "$rate"
printf '%-22s' "Preset"
for f in "${bands[@]}"; do printf '%9s' "${f} Hz"; done
printf '\n'
for ((p = 0; p < count; p++)); do
  out=$("$host" "$plugin" --program "$p" --rate "$rate" --gain "$band_list")
  printf '%-22s' "${names[$p]:-program $p}"
  for f in "${bands[@]}"; do
    g=$(awk -v f="$f" '$1 == "gain" && $2 == f { print $4 }' <<<"$out")
    printf '%9.2f' "${g:-nan}"
  done
  printf '\n'
done
