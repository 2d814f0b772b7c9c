#!/usr/bin/env bash
# Includes run downward only. Each folder names the folders its code may include; a test
# (*_test.cpp) may include testing/ as well. Prints every include that runs the wrong way.
set -u
cd "${1:-$(dirname "$0")/..}" || exit 2

declare -A allowed=(
  [records]="records"
  [platform]="platform"
  [shareio]="shareio platform"
  [util]="util shareio platform"
  [datafiles]="datafiles util shareio platform records"
  [config]="config datafiles util shareio platform records"
  [userdb]="userdb datafiles util shareio platform records"
  [messages]="messages datafiles util shareio platform records"
  [tool]="tool config userdb messages datafiles util shareio platform records"
  [bbsdata]="bbsdata tool config userdb messages datafiles util shareio platform records"
  [testing]="testing config userdb messages datafiles util shareio platform records"
)

faults=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS=: read -r file line text; do
    target=${text#*\"}
    target=${target%%/*}
    ok=" ${allowed[$folder]} "
    case "$file" in *_test.cpp) ok+="testing " ;; esac
    if [[ "$ok" != *" $target "* ]]; then
      echo "$file:$line: $folder/ may not include $target/: $text"
      faults=$((faults + 1))
    fi
  done < <(grep -n -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' \
             "$folder"/*.cpp "$folder"/*.hpp "$folder"/*.h 2>/dev/null)
done
if [ "$faults" -gt 0 ]; then
  echo "$faults include(s) run the wrong way"
  exit 1
fi
echo "includes run downward only"
