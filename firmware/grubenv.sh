#!/usr/bin/env bash
# Prints a GRUB environment block (1024 bytes: the header, NAME=VALUE lines, '#' to the end):
#
#   grubenv.sh new                the firmware's first: slot A good, then B
#   grubenv.sh NAME=VALUE...      these variables alone
set -euo pipefail
if [ "${1:-}" = new ]; then set -- "ORDER=A B" A_OK=1 B_OK=0 A_TRY=0 B_TRY=0; fi
block="# GRUB Environment Block"$'\n'
for assignment in "$@"; do
  case $assignment in
    *=*) block+="$assignment"$'\n' ;;
    *) echo "grubenv: $assignment is not NAME=VALUE" >&2; exit 2 ;;
  esac
done
if [ ${#block} -gt 1024 ]; then echo "grubenv: more than 1024 bytes" >&2; exit 1; fi
printf '%s' "$block"
head -c $((1024 - ${#block})) /dev/zero | tr '\0' '#'
